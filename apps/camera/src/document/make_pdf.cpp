/*
 * Turns a list of image files into a searchable PDF for the --make-pdf command line. make_pdf
 * refuses an empty list, then runs check_pdf_output, which tests the output's name, that it is
 * none of the inputs and that it holds a PDF or nothing, all before any image is read.
 * write_searchable_pdf then asks for each page by index, and each page comes from build_page.
 * build_page reads the file within kMaxImageFileBytes, keeps a grey or colour JPEG or a plain-rows
 * PNG as its own bytes, and decodes it otherwise or when recognition needs pixels. save_pdf runs
 * only after every page was made, so a failed page leaves no file.
 */
#include "apps/camera/src/document/make_pdf.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "runtime/image/file_io.hpp"

namespace camera {
namespace {

// The file's bytes, or why not, in the words --make-pdf prints.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::filesystem::path& path) {
  // Each ReadFileError kind becomes one sentence; Io passes on the system's own reason, such as
  // "No such file or directory", and TooLarge breaks out to the size message below the switch.
  auto data = image::read_file(path, kMaxImageFileBytes);
  if (data) return std::move(*data);
  switch (data.error().kind) {
    case image::ReadFileError::Kind::Io: return std::unexpected(data.error().reason);
    case image::ReadFileError::Kind::Folder: return std::unexpected(std::string("it is a folder"));
    case image::ReadFileError::Kind::NotRegular: return std::unexpected(std::string("it is not a regular file"));
    case image::ReadFileError::Kind::TooLarge: break;
  }
  // kMaxImageFileBytes is 64 << 20, so shifting it right by 20 gives 64 and the text reads "larger
  // than 64 MiB".
  return std::unexpected("it is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB");
}

// A grey or colour JPEG, as PDF readers decode it themselves; CMYK ones are decoded here.
bool embeds_as_is(const image::JpegInfo& info) {
  // Any other colour model, CMYK among them, answers false, so build_page decodes that JPEG
  // instead of embedding it.
  return info.colour == image::JpegColour::Grey || info.colour == image::JpegColour::YCbCr ||
         info.colour == image::JpegColour::Rgb;
}

bool has_pdf_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lower-casing makes "NEW.PDF" count as ".pdf"; the lambda takes unsigned char because tolower
  // is undefined for negative char values.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension == ".pdf";
}

// Readers find the header within the first 1024 bytes; an empty file holds nothing to lose.
std::expected<bool, std::string> holds_pdf_or_nothing(const std::filesystem::path& path) {
  std::error_code error;
  // A path that does not exist holds nothing to lose; the error_code overload also answers false
  // when the check itself fails, and that case counts as nothing too.
  if (!std::filesystem::exists(path, error)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("it cannot be read to check that it is a PDF"));
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // gcount shrinks the buffer to the bytes actually read, so a 10-byte file is searched as 10
  // bytes and a zero-byte file comes out empty and is allowed.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.empty() || head.find("%PDF-") != std::string::npos;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // equivalent catches the same existing file under two spellings or links; it fails when either
  // path is missing, so the normalised absolute spellings are compared as well, which matches
  // dir/./photo.pdf against dir/photo.pdf.
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::absolute(a, error).lexically_normal() ==
         std::filesystem::absolute(b, error).lexically_normal();
}

}  // namespace

// Every read failure is worded "could not read PATH: REASON" through failed; a recognition failure
// gets "could not recognize PATH: REASON" instead.
std::expected<ExportPage, std::string> build_page(const std::filesystem::path& path, const PageRecognizer& recognize) {
  const auto failed = [&](const std::string& reason) {
    return std::unexpected("could not read " + path.string() + ": " + reason);
  };
  auto data = read_bounded(path);
  if (!data) return failed(data.error());
  const auto info = image::probe(*data);
  if (!info) return failed(info.error());

  ExportPage page;
  if (info->format == image::Format::Jpeg) {
    const auto jpeg = image::check_jpeg(*data);
    if (!jpeg) return failed(jpeg.error());
    // The file's bytes move into page.jpeg here, which is why the decode below reads
    // page.jpeg->data rather than *data.
    if (embeds_as_is(*jpeg)) page.jpeg = EmbeddedJpeg{std::move(*data), *jpeg};
  }
  if (info->format == image::Format::Png) {
    // The PNG's file bytes are left empty for now; they are filled in only for a page that gets
    // straightened.
    if (auto rows = image::png_image_data(*data)) page.png = EmbeddedPng{{}, std::move(*rows)};
  }
  const bool as_is = page.jpeg || page.png;
  // Pixels are needed when nothing could be embedded as it is, and also whenever a recognizer must
  // see the page.
  if (!as_is || recognize) {
    auto decoded = image::decode(page.jpeg ? page.jpeg->data : *data);
    if (!decoded) return failed(decoded.error());
    page.image = std::move(*decoded);
  }
  if (recognize) {
    auto text = recognize(page.image);
    if (!text) return std::unexpected("could not recognize " + path.string() + ": " + text.error());
    page.text = {std::move(text->recognized.words), text->deskew_angle};
    // A page that embeds its own bytes drops the decoded pixels once they have been recognised,
    // because those bytes are what goes into the PDF.
    if (as_is) page.image = {};
  }
  // Only a page that is straightened needs its file again, to be decoded.
  if (page.png && page.text.deskew_angle) page.png->file = std::move(*data);
  return page;
}

std::expected<void, std::string> check_pdf_output(const std::filesystem::path& output,
                                                  std::span<const std::filesystem::path> images,
                                                  std::string_view usage) {
  // The extension is checked first, so a photo given in the output's place is refused before
  // anything about it is looked at.
  if (!has_pdf_extension(output)) {
    return std::unexpected("will not write " + output.string() + ": the PDF's name must end in .pdf (" +
                           std::string(usage) + ")");
  }
  // check_replaceable refuses, for example, a folder ("it is a folder") or a place without write
  // permission ("Permission denied").
  if (auto target = image::check_replaceable(output); !target)
    return std::unexpected("Could not save document: " + target.error());
  const auto refused = [&](const std::string& reason) {
    return std::unexpected("will not overwrite " + output.string() + ": " + reason);
  };
  if (std::ranges::any_of(images, [&](const std::filesystem::path& image) { return same_file(output, image); }))
    return refused("it is one of the images");
  const auto pdf = holds_pdf_or_nothing(output);
  if (!pdf) return refused(pdf.error());
  // An existing file whose first 1024 bytes lack "%PDF-" is kept; the tests show a PNG named
  // photo.pdf is refused this way.
  if (!*pdf) return refused("it is not a PDF");
  return {};
}

std::expected<std::size_t, std::string> make_pdf(const std::filesystem::path& output,
                                                 std::span<const std::filesystem::path> images,
                                                 const PageRecognizer& recognize, const PageProgress& progress) {
  if (images.empty()) return std::unexpected(std::string("no images to put into the document"));
  // A target that may not or cannot be written is refused before the pages are read.
  if (auto target = check_pdf_output(output, images); !target) return std::unexpected(target.error());
  // Pages are asked for by index, and the progress callback gets the same index; it reports
  // positions counted from 1.
  const auto file = write_searchable_pdf(
      images.size(),
      [&](std::size_t index) -> std::expected<PreparedPage, std::string> {
        auto page = build_page(images[index], recognize);
        if (!page) return std::unexpected(std::move(page.error()));
        return prepare_page(std::move(*page));
      },
      [&](std::size_t index) {
        // progress may be empty, as in calls that pass {}.
        if (progress) progress(index + 1, images.size(), images[index]);
      });
  if (!file) return std::unexpected(file.error());
  // The document is saved only after write_searchable_pdf has made every page, so a failing page
  // never reaches the output.
  if (auto saved = save_pdf(output, *file); !saved) return std::unexpected(saved.error());
  return images.size();
}

}  // namespace camera
