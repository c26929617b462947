#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/exif.hpp"
#include "apps/camera/src/state/values.hpp"

// The photo library: where captures are written, how they are named, and the
// photo writer.
namespace camera {

// The photo library directory: $CAMERA_DIR when set and non-empty (used as
// given); otherwise "Camera" inside the user's pictures directory, inside
// ~/Pictures when there is none, or inside the working directory when there is
// no home either. Not created here; each save creates it on demand.
std::filesystem::path library_dir();

// The same rule on given inputs. camera_dir is the value of CAMERA_DIR, none
// when it is unset.
std::filesystem::path library_dir(std::optional<std::string_view> camera_dir,
                                  const std::optional<std::filesystem::path>& pictures,
                                  const std::optional<std::filesystem::path>& home);

// prefix + UTC stamp + "." + extension, e.g. "IMG_20270315_142501_007.jpg".
// The stamp is YYYYMMDD_HHMMSS_mmm from the system clock in UTC, whatever the
// local time zone; times before 1970 count as 1970-01-01 00:00:00.000. Names
// repeat within one millisecond: writers number the later files (see save_photo).
std::string capture_file_name(std::string_view prefix, std::string_view extension);
std::string capture_file_name(std::string_view prefix, std::string_view extension,
                              std::chrono::system_clock::time_point now);

inline constexpr int kJpegPhotoQuality = 90;

// Writes the frame into dir as "IMG_<stamp>.jpg" or ".png", by the format, and returns the
// full path. The directory is created with its parents. An existing file is never
// replaced: when the name is taken the photo becomes "IMG_<stamp>_1.jpg",
// "_2", … JPEG photos drop alpha; PNG photos keep it. With details, the photo carries an
// EXIF block (JPEG APP1, PNG eXIf) and is named by the time it was taken; a block that
// cannot be built is left out rather than failing the photo.
//
// Fails with "invalid camera frame" for a frame of no size, more than 2^25
// pixels or a buffer that does not match its size, and otherwise with a
// sentence naming the path and the reason. A failed write leaves no file
// behind (image::write_new_file).
std::expected<std::filesystem::path, std::string> save_photo(const std::filesystem::path& dir, const Frame& frame,
                                                             PhotoFormat format,
                                                             const std::optional<PhotoDetails>& details = std::nullopt);

}  // namespace camera
