// The every-format reading of a grey image: the input becomes an image the decoder reads the
// way a picked file and a live frame are read. Even: a row of grey levels drawn as vertical
// bars across a frame over 500 pixels wide (where the library compares what its image pyramid
// found, and once aborted on a barcode); odd: a square tile of grey levels, enlarged. Nothing
// may crash, stall or abort; every payload is valid UTF-8 with finite corners, and a live
// frame reports at most one barcode.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "apps/camera/src/codes/decode.hpp"
#include "fuzz/check.hpp"
#include "runtime/text/utf8.hpp"

namespace {

image::GreyImage image_of(const std::uint8_t* data, std::size_t size) {
  const bool bars = (data[0] & 1) == 0;
  const std::uint8_t* grey = data + 1;
  const std::size_t count = size - 1;
  if (bars) {
    // Each level one to four pixels wide (by its low bits), the row repeated 120 times.
    std::vector<std::uint8_t> row;
    for (std::size_t i = 0; i < count && row.size() < 2000; ++i) row.insert(row.end(), 1u + (grey[i] & 3u), grey[i]);
    row.resize(std::max<std::size_t>(row.size(), 520), 255);
    const auto width = static_cast<std::uint32_t>(row.size());
    image::GreyImage frame{{}, width, 120};
    for (int y = 0; y < 120; ++y) frame.pixels.insert(frame.pixels.end(), row.begin(), row.end());
    return frame;
  }
  const auto side = static_cast<std::uint32_t>(std::max(1.0, std::floor(std::sqrt(static_cast<double>(count)))));
  constexpr std::uint32_t kScale = 4;
  image::GreyImage frame{std::vector<std::uint8_t>(std::size_t{side} * kScale * side * kScale, 255), side * kScale,
                         side * kScale};
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::size_t at = std::size_t{y / kScale} * side + x / kScale;
      if (at < count) frame.pixels[std::size_t{y} * frame.width + x] = grey[at];
    }
  }
  return frame;
}

void check(const std::vector<camera::DecodedCode>& codes) {
  FUZZ_CHECK(codes.size() <= 2 * camera::kMaxCodesPerImage);
  for (const camera::DecodedCode& code : codes) {
    FUZZ_CHECK(utf8::is_valid(code.text));
    FUZZ_CHECK(!camera::format_identifier(code.format).empty());
    for (const camera::CornerPoint& p : code.corners) FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const image::GreyImage frame = image_of(data, size);
  const auto all = camera::decode_luma(frame);
  check(all);
  const auto live = camera::decode_frame(frame, data[0] >> 1);
  check(live);
  FUZZ_CHECK(std::count_if(live.begin(), live.end(),
                           [](const camera::DecodedCode& c) { return camera::is_linear_format(c.format); }) <= 1);
  const auto hit = camera::choose_hit(all, frame.width, frame.height);
  FUZZ_CHECK(hit.has_value() == !all.empty());
  return 0;
}
