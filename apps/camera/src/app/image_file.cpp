/*
 * Loads an image file for the command line in three stages. It reads at most `kMaxFileBytes`
 * bytes, then probes the header for the size, and decodes only when width times height is within
 * `max_pixels`. Every failure becomes an `ImageFileError` whose message names the path.
 */
#include "apps/camera/src/app/image_file.hpp"

#include <vector>

#include "runtime/image/file_io.hpp"

namespace camera {
namespace {

// Far beyond any page a scanner or camera makes, small enough to hold in memory.
constexpr std::uint64_t kMaxFileBytes = 512u * 1024 * 1024;

}  // namespace

std::expected<image::RgbaImage, ImageFileError> load_image_file(const std::filesystem::path& path,
                                                                std::uint64_t max_pixels) {
  const auto unreadable = [&](const std::string& reason) {
    return std::unexpected(
        ImageFileError{ImageFileError::Kind::Unreadable, "could not read " + path.string() + ": " + reason});
  };
  auto read = image::read_file(path, kMaxFileBytes);
  if (!read) {
    // The two non-file kinds share one reason. Every other read failure becomes Unreadable.
    switch (read.error().kind) {
      case image::ReadFileError::Kind::Io: return unreadable(read.error().reason);
      case image::ReadFileError::Kind::Folder:
      case image::ReadFileError::Kind::NotRegular: return unreadable("not a regular file");
      case image::ReadFileError::Kind::TooLarge: return unreadable("file too large");
    }
  }
  const std::vector<std::uint8_t> bytes = std::move(*read);

  const auto info = image::probe(bytes);
  if (!info) return unreadable(info.error());
  // The width is widened before the multiply, so 70000×70000 gives 4.9e9 instead of wrapping in 32
  // bits.
  if (std::uint64_t{info->width} * info->height > max_pixels) {
    return std::unexpected(ImageFileError{ImageFileError::Kind::TooLarge,
                                          "could not read " + path.string() + ": image too large (" +
                                              std::to_string(info->width) + "x" + std::to_string(info->height) + ")"});
  }
  // The limit is passed again, so the decoder also bounds its own output.
  auto decoded = image::decode(bytes, max_pixels);
  if (!decoded) return unreadable(decoded.error());
  return std::move(*decoded);
}

}  // namespace camera
