// Files handed to the running Camera by other programs (org.freedesktop.Application.Open).

#include <algorithm>
#include <array>
#include <cctype>

#include "apps/camera/src/app/camera_app.hpp"

namespace camera {
namespace {

constexpr std::array<std::string_view, 8> kImageExtensions = {".png", ".jpg", ".jpeg", ".webp",
                                                              ".gif", ".tif", ".tiff", ".bmp"};

}  // namespace

std::expected<void, std::string> CameraApp::scan_image_file(const std::filesystem::path& path,
                                                            std::optional<actions::InvocationId> invocation) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::ranges::find(kImageExtensions, extension) == kImageExtensions.end()) {
    return std::unexpected("Camera scans codes in PNG, JPEG, WebP, GIF, TIFF or BMP images; " +
                           path.filename().string() + " is not one");
  }
  if (codes_.pick_pending() || codes_.image_scan_pending()) {
    return std::unexpected(std::string("Another image is being scanned; try again when it is done"));
  }
  handle_command(command::ShowScreen{CameraScreen::Scanner});
  // How the scan ends (read, or why the file could not be) is reported under the invocation.
  actions_.image_open = invocation;
  codes_.scan_file(worker_, path, status_);
  return {};
}

}  // namespace camera
