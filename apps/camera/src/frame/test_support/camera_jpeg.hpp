#pragma once

// Frames as the capture pipeline makes them of a camera's JPEG, for the tests of their users.

#include <cstdint>
#include <memory>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "runtime/image/image.hpp"

namespace camera::test_frames {

// `picture` as a camera sends it (a JPEG), shown in a viewfinder at 1/denominator of its
// size (1 for the full size): the pixels decoded at that scale, the JPEG kept beside them.
inline Frame camera_jpeg_frame(const Frame& picture, std::uint32_t denominator) {
  const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(
      image::encode_jpeg(picture.pixels, picture.width, picture.height, 90).value());
  auto shown = image::decode_jpeg_scaled(*jpeg, (picture.width + denominator - 1) / denominator,
                                         (picture.height + denominator - 1) / denominator)
                   .value();
  Frame frame(std::move(shown.pixels), shown.width, shown.height);
  frame.jpeg = jpeg;
  if (denominator > 1) {
    frame.full_width = picture.width;
    frame.full_height = picture.height;
  }
  return frame;
}

}  // namespace camera::test_frames
