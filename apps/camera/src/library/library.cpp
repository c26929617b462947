/*
 * Picks where photos go, names them by a UTC stamp and writes them. save_photo checks the frame,
 * creates the directory, and names the file by the capture time when details are given, else by
 * the clock. It then builds the EXIF block and encodes the image. PNG gets the block through its
 * encoder options. The JPEG is written as three pieces around an APP1 segment, so the encoded
 * image is not copied. Writing goes through write_new_file, which does not replace an existing
 * file.
 */
#include "apps/camera/src/library/library.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "runtime/dirs/dirs.hpp"
#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"
#include "runtime/ui/paint/date.hpp"

namespace camera {

namespace fs = std::filesystem;

fs::path library_dir(std::optional<std::string_view> camera_dir, const std::optional<fs::path>& pictures,
                     const std::optional<fs::path>& home) {
  if (camera_dir && !camera_dir->empty()) return fs::path(*camera_dir);
  // A pictures directory wins over home, and with neither the path is relative to the working
  // directory.
  fs::path base = pictures ? *pictures : home ? *home / "Pictures" : fs::path(".");
  return base / "Camera";
}

fs::path library_dir() {
  std::optional<std::string_view> camera_dir;
  if (const char* value = std::getenv("CAMERA_DIR")) camera_dir = value;
  if (camera_dir && !camera_dir->empty()) return fs::path(*camera_dir);
  // The directory lookups run only when CAMERA_DIR gives no usable value.
  return library_dir(std::nullopt, dirs::picture_dir(), dirs::home());
}

std::string capture_file_name(std::string_view prefix, std::string_view extension,
                              std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Negative times are clamped to zero, so any time before 1970 names the file
  // 19700101_000000_000.
  const std::int64_t ns = std::max<std::int64_t>(0, duration_cast<nanoseconds>(now.time_since_epoch()).count());
  const std::int64_t seconds = ns / 1'000'000'000;
  // Milliseconds are truncated, not rounded: 7.999999 ms gives "007".
  const std::int64_t millis = (ns % 1'000'000'000) / 1'000'000;
  // ns is never negative, so integer division gives whole days since the epoch and the remainder
  // is the time of day.
  const ui::date::CivilDate date = ui::date::civil_from_days(seconds / 86'400);
  const std::int64_t in_day = seconds % 86'400;

  char stamp[64];
  // The buffer holds the 19-character stamp with room to spare.
  std::snprintf(stamp, sizeof stamp, "%04lld%02u%02u_%02lld%02lld%02lld_%03lld", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(in_day / 3'600),
                static_cast<long long>(in_day % 3'600 / 60), static_cast<long long>(in_day % 60),
                static_cast<long long>(millis));
  std::string name;
  name.reserve(prefix.size() + 32 + extension.size());
  name.append(prefix).append(stamp).append(".").append(extension);
  return name;
}

std::string capture_file_name(std::string_view prefix, std::string_view extension) {
  return capture_file_name(prefix, extension, std::chrono::system_clock::now());
}

std::expected<fs::path, std::string> save_photo(const fs::path& dir, const Frame& frame, PhotoFormat format,
                                                const std::optional<PhotoDetails>& details) {
  if (!is_encodable_photo(frame)) return std::unexpected("invalid camera frame");

  if (auto made = dirs::create_folders(dir); !made) {
    return std::unexpected("could not create directory " + dir.string() + ": " + made.error());
  }

  const bool png = format == PhotoFormat::Png;
  // With details the name follows the capture time, so the name and the EXIF date describe the
  // same moment.
  const fs::path path = dir / (details ? capture_file_name("IMG_", png ? "png" : "jpg", details->taken)
                                        : capture_file_name("IMG_", png ? "png" : "jpg"));
  // A block that cannot be built is nullopt, and the photo is then saved without metadata rather
  // than failing.
  const auto exif = details ? exif_block(*details, frame.width, frame.height, !png) : std::nullopt;
  image::PngOptions png_options;
  if (exif) png_options.exif = *exif;
  // JPEG is encoded without metadata; its block is spliced in below.
  auto encoded = png ? image::encode_png(frame.pixels, frame.width, frame.height, png_options)
                     : image::encode_jpeg(frame.pixels, frame.width, frame.height, kJpegPhotoQuality);
  if (!encoded) return std::unexpected("could not encode " + path.string() + ": " + encoded.error());
  // Never over an earlier photo: a name taken in the same millisecond gets "_1", "_2", …
  if (exif && !png) {
    // If the segment cannot be placed, control falls through and the plain JPEG is written.
    if (const auto segment = jpeg_exif_segment(*encoded, *exif)) {
      return image::write_new_file(path, segment->around(*encoded));
    }
  }
  return image::write_new_file(path, *encoded);
}

}  // namespace camera
