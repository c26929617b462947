#include "apps/camera/src/app/image_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace camera {
namespace {

// Far beyond any page a scanner or camera makes, small enough to hold in memory.
constexpr std::uintmax_t kMaxFileBytes = 512u * 1024 * 1024;

}  // namespace

std::expected<image::DecodedImage, ImageFileError> load_image_file(const std::filesystem::path& path,
                                                                   std::uint64_t max_pixels) {
  const auto unreadable = [&](const std::string& reason) {
    return std::unexpected(
        ImageFileError{ImageFileError::Kind::Unreadable, "could not read " + path.string() + ": " + reason});
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return unreadable(error ? error.message() : "not a regular file");
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) return unreadable(error.message());
  if (size > kMaxFileBytes) return unreadable("file too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable("cannot open the file");
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return unreadable("read error");

  const auto info = image::probe(bytes);
  if (!info) return unreadable(info.error());
  if (std::uint64_t{info->width} * info->height > max_pixels) {
    return std::unexpected(ImageFileError{ImageFileError::Kind::TooLarge,
                                          "could not read " + path.string() + ": image too large (" +
                                              std::to_string(info->width) + "x" + std::to_string(info->height) + ")"});
  }
  auto decoded = image::decode(bytes, max_pixels);
  if (!decoded) return unreadable(decoded.error());
  return std::move(*decoded);
}

}  // namespace camera
