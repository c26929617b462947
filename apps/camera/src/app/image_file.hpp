#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "runtime/image/image.hpp"

namespace camera {

struct ImageFileError {
  enum class Kind : std::uint8_t { Unreadable, TooLarge };
  Kind kind = Kind::Unreadable;
  std::string message;  // "could not read PATH: REASON"
};

// Reads an image file from the terminal's side of the program (--recognize): PNG, JPEG, WebP,
// GIF, TIFF or BMP. The size is taken from the header and checked against max_pixels before
// anything is decoded.
std::expected<image::RgbaImage, ImageFileError> load_image_file(const std::filesystem::path& path,
                                                                std::uint64_t max_pixels);

}  // namespace camera
