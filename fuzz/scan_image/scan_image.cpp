// The code scanner's loader for a chosen picture: the file's bytes are the input. Whatever it
// loads is grey, one byte a pixel, within the box when a box is given, and never larger than
// the picture it came from.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "apps/camera/src/codes/scan_image.hpp"
#include "fuzz/check.hpp"
#include "runtime/image/image.hpp"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path path = [] {
    // Memory-backed where there is such a folder: every input is a file written and read.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / ("camera-scan-image-fuzz-" + std::to_string(::getpid()));
  }();
  return path;
}

void check_loaded(const std::expected<camera::ScanImage, std::string>& loaded, std::uint32_t box) {
  if (!loaded) {
    FUZZ_CHECK(!loaded.error().empty());
    return;
  }
  const image::GreyImage& luma = loaded->grey;
  FUZZ_CHECK(luma.width > 0 && luma.height > 0);
  FUZZ_CHECK(luma.pixels.size() == std::size_t{luma.width} * luma.height);
  FUZZ_CHECK(luma.width <= loaded->source_width && luma.height <= loaded->source_height);
  FUZZ_CHECK(std::uint64_t{loaded->source_width} * loaded->source_height <= camera::kMaxScanPixels);
  if (box > 0) FUZZ_CHECK(luma.width <= box && luma.height <= box);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Large enough for every header; the pixel work of large pictures is image_decode's job.
  if (size > 1 << 16) return 0;
  // A picture the loader would decode at more than a megapixel spends the run on pixel loops
  // that small ones exercise as well; larger than the limit, it is refused from the header and
  // stays in.
  if (const auto info = image::probe({data, size})) {
    const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
    if (pixels > (1 << 20) && pixels <= camera::kMaxScanPixels) return 0;
  }
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);

  // The last byte picks a small box, so that scaling is exercised on small pictures too.
  const std::uint32_t box = size > 0 ? data[size - 1] % 64 : 0;
  check_loaded(camera::load_scan_image(input_path(), box), box);
  check_loaded(camera::load_scan_image(input_path()), camera::kScanImageBox);
  std::remove(input_path().c_str());
  return 0;
}
