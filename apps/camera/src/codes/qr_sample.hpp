#pragma once

// A sample frame with a real QR code on a card in its middle, read back at
// once so the caller also gets what a scanner would find in it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"

namespace camera {

// The Wi-Fi code that sample photos and the in-memory scanner show.
inline constexpr std::string_view kSampleWifiPayload = "WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;";

struct QrSample {
  Frame frame;
  // What decode_still finds in the frame; nullopt when nothing was found or
  // the payload could not be encoded (then the frame is the plain sample frame).
  std::optional<ScanHit> scan;
};

QrSample qr_sample_frame(std::uint8_t scene, std::uint32_t width, std::uint32_t height, std::string_view payload);

}  // namespace camera
