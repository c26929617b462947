#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "apps/camera/src/document/pdf.hpp"
#include "runtime/image/image.hpp"

// A searchable PDF straight from image files, one page each, without a window.
namespace camera {

// Files larger than this are refused before anything is read.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;

// Recognises the text of a page's image; a failure is a sentence to show. Called on
// several threads at once.
using PageRecognizer = std::function<std::expected<ocr::OcrOutput, std::string>(const image::RgbaImage&)>;

// One image file as a page of the file, recognised first when recognize is set. A JPEG in
// grey or colour goes in as it is, once all of its data was read through, and so does a
// PNG whose rows a reader can take as they are (image::png_image_data); every other file
// is decoded. Only regular files are read. Errors name the file:
// "could not read PATH: REASON".
std::expected<ExportPage, std::string> build_page(const std::filesystem::path& path, const PageRecognizer& recognize);

// Whether the command line may write output: its name ends in .pdf, it is none of the
// images, and what the name holds already is a PDF or nothing. Refused with the reason:
// a photo named by mistake in the output's place must never be overwritten.
// `usage` is how the refusal of a name without .pdf shows the command.
std::expected<void, std::string> check_pdf_output(const std::filesystem::path& output,
                                                  std::span<const std::filesystem::path> images,
                                                  std::string_view usage = "--make-pdf OUT.pdf IMAGE...");

// Called as each page's turn comes, in order: its position from 1, the page count and the file.
using PageProgress = std::function<void(std::size_t page, std::size_t count, const std::filesystem::path& image)>;

// Writes output as a searchable PDF of the images in the given order, pages made on a
// bounded pool of threads. The first image (in order) that cannot be read or recognised
// stops the run with its error, and then nothing is written; output appears whole or not
// at all. Answers the number of pages written.
std::expected<std::size_t, std::string> make_pdf(const std::filesystem::path& output,
                                                 std::span<const std::filesystem::path> images,
                                                 const PageRecognizer& recognize, const PageProgress& progress);

}  // namespace camera
