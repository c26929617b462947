#include "apps/camera/src/document/make_pdf.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "runtime/image/file_io.hpp"

namespace camera {
namespace {

// The file's bytes, or why not, in the words --make-pdf prints.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::filesystem::path& path) {
  auto data = image::read_file(path, kMaxImageFileBytes);
  if (data) return std::move(*data);
  switch (data.error().kind) {
    case image::ReadFileError::Kind::Io: return std::unexpected(data.error().reason);
    case image::ReadFileError::Kind::Folder: return std::unexpected(std::string("it is a folder"));
    case image::ReadFileError::Kind::NotRegular: return std::unexpected(std::string("it is not a regular file"));
    case image::ReadFileError::Kind::TooLarge: break;
  }
  return std::unexpected("it is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB");
}

}  // namespace

std::expected<image::DecodedImage, std::string> load_page_image(const std::filesystem::path& path) {
  const auto failed = [&](const std::string& reason) {
    return std::unexpected("could not read " + path.string() + ": " + reason);
  };
  const auto data = read_bounded(path);
  if (!data) return failed(data.error());
  auto decoded = image::decode(*data);
  if (!decoded) return failed(decoded.error());
  return std::move(*decoded);
}

std::expected<ExportPage, std::string> build_page(const std::filesystem::path& path, const PageRecognizer& recognize) {
  auto decoded = load_page_image(path);
  if (!decoded) return std::unexpected(decoded.error());
  DocumentPage page;
  page.crop = {0, 0, decoded->width, decoded->height};
  page.image = std::make_shared<const image::DecodedImage>(std::move(*decoded));
  if (recognize) {
    auto text = recognize(effective_image(page));
    if (!text) return std::unexpected("could not recognize " + path.string() + ": " + text.error());
    page.recognized = std::move(*text);
  }
  return export_page(page);
}

std::expected<std::size_t, std::string> make_pdf(const std::filesystem::path& output,
                                                 std::span<const std::filesystem::path> images,
                                                 const PageRecognizer& recognize, const PageProgress& progress) {
  if (images.empty()) return std::unexpected(std::string("no images to put into the document"));
  // A target that can never be written is refused before the pages are read.
  if (auto target = image::check_replaceable(output); !target)
    return std::unexpected("Could not save document: " + target.error());

  // Deflating a scanned page takes seconds and reading the next one little: pages are
  // deflated on their own threads, one a core up to four (each holds its raw pixels), and
  // laid out in order.
  // Where no thread can be started, a page is deflated when it is laid out.
  const std::size_t in_flight = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::deque<std::future<PreparedPage>> preparing;
  SearchablePdfWriter writer;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (progress) progress(i + 1, images.size(), images[i]);
    auto page = build_page(images[i], recognize);
    if (!page) return std::unexpected(page.error());  // waits for the pages under way
    if (preparing.size() == in_flight) {
      writer.add_page(preparing.front().get());
      preparing.pop_front();
    }
    preparing.push_back(std::async(std::launch::async | std::launch::deferred,
                                   [page = std::move(*page)] { return prepare_page(page); }));
  }
  for (auto& page : preparing) writer.add_page(page.get());
  const auto file = std::move(writer).finish();
  if (auto saved = save_pdf(output, file); !saved) return std::unexpected(saved.error());
  return images.size();
}

}  // namespace camera
