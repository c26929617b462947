#pragma once

// Webcams for machines without one. A USB webcam is not videotestsrc: it offers a
// short list of sizes, each at a fixed rate, raw (YUY2) only where USB 2 has the
// bandwidth and MJPEG (real JPEG bytes) for the rest. The element
// "camerawebcamsrc" behaves like one: it advertises exactly the modes of its model,
// delivers at the mode's rate as a live source, and paints a moving pattern with
// the frame number in it, so that a repeated or lost frame can be told apart.
//
// Properties besides "model" make it misbehave the way cameras do, for tests:
// "stall-after" (stops sending after that many frames), "corrupt-every" (every
// n-th JPEG is cut short), "resize-after" (its JPEGs come at half the size after
// that many frames, its caps unchanged) and "vanish-after" (fails like an unplugged device after that many frame
// periods, however many frames it managed to send). "flash-every" sends a white frame at each
// multiple of that many milliseconds of the monotonic clock.
//
// "camerabeepsrc" stands in for a microphone the same way: live mono sound at 48 kHz, silent
// but for a 30 ms beep at each multiple of "beep-every" milliseconds of the same clock. With
// both at one period, a clip's beeps fall on its white frames when sound and picture agree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camera {

inline constexpr const char* kWebcamStandInElement = "camerawebcamsrc";
inline constexpr const char* kMicrophoneStandInElement = "camerabeepsrc";

// Makes the element known to GStreamer (once per process; later calls do
// nothing). GStreamer must be initialised. False if registration failed.
bool register_webcam_stand_in();
bool register_microphone_stand_in();

// The models, with the modes a UVC camera of that kind advertises:
//   uvc-1080p: YUY2 640x480@30, 1280x720@10, 1920x1080@5;
//              MJPEG 640x480@30, 1280x720@30, 1920x1080@30.
//   uvc-4k:    YUY2 640x480@30, 1920x1080@5; MJPEG 1280x720@30, 1920x1080@30, 3840x2160@30.
//   dim:       YUY2 1280x720, 1920x1080, 3840x2160, all at 30 (see dim_room_luma).
// The caps of a model as GStreamer text; nothing for an unknown name.
std::optional<std::string> webcam_model_caps(std::string_view model);

// Model "dim" is a webcam in a dim room, held by hand: every frame shows one fixed scene moved
// by up to "shake" pixels each way (a seeded draw per frame) with Gaussian noise of standard
// deviation "noise" luma levels on every pixel (seeded too), and, with "moving-patch", a
// bright square that crosses the floor a tenth of the width each frame. The scene, in
// fractions of the frame's width and height, so that tests and benchmarks can measure it:
struct DimRect {
  double x0, y0, x1, y1;
};
struct DimOptions {
  double noise = 8.0;
  unsigned shake = 3;
  unsigned seed = 1;
  bool moving_patch = false;
};
inline constexpr struct {
  std::uint8_t dark = 36, mid = 110, bright = 200, stripe_dark = 60, stripe_bright = 170;
} kDimRoomLevels;
inline constexpr DimRect kDimRoomWindow{0.62, 0.08, 0.92, 0.42};    // bright, a dark bar at 0.765..0.775
inline constexpr DimRect kDimRoomWall{0.08, 0.55, 0.38, 0.90};      // mid grey
inline constexpr DimRect kDimRoomStripes{0.08, 0.08, 0.50, 0.42};   // vertical stripes, 1/32 of the width
// Flat patches inside those areas (and of the dark room), clear of their edges by more
// than any shake.
inline constexpr DimRect kDimRoomDarkPatch{0.44, 0.60, 0.56, 0.85};
inline constexpr DimRect kDimRoomMidPatch{0.12, 0.60, 0.34, 0.85};
inline constexpr DimRect kDimRoomBrightPatch{0.66, 0.12, 0.74, 0.38};

// The room's luma without noise or shake (chroma is neutral).
std::vector<std::uint8_t> dim_room_luma(std::uint32_t width, std::uint32_t height);

// "webcam:<model>" as a launch fragment ("camerawebcamsrc model=<model>"); nothing when
// the text is not of that form (it is then a launch fragment of its own). An unknown
// model fails when the pipeline is built, with GStreamer's sentence.
std::optional<std::string> webcam_fragment(std::string_view spec);

}  // namespace camera
