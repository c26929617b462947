#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "apps/camera/src/document/pdf.hpp"
#include "runtime/image/image.hpp"

// A searchable PDF straight from image files, one page each, without a window.
namespace camera {

// Files larger than this are refused before anything is read.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;

// Reads and decodes one image file (any format image::decode reads, its size checked from
// the header first). Only regular files are read. Errors name the file:
// "could not read PATH: REASON".
std::expected<image::DecodedImage, std::string> load_page_image(const std::filesystem::path& path);

// Recognises the text of a page's effective image; a failure is a sentence to show.
using PageRecognizer = std::function<std::expected<RecognizedText, std::string>(const image::DecodedImage&)>;

// One image file as a page of the file: as captured, recognised first when recognize is
// set. Errors name the file.
std::expected<ExportPage, std::string> build_page(const std::filesystem::path& path, const PageRecognizer& recognize);

// Called before each page is read: its position from 1, the page count and the file.
using PageProgress = std::function<void(std::size_t page, std::size_t count, const std::filesystem::path& image)>;

// Writes output as a searchable PDF of the images in the given order. The first image
// that cannot be read or recognised stops the run with its error, and then nothing is
// written; output appears whole or not at all. Answers the number of pages written.
std::expected<std::size_t, std::string> make_pdf(const std::filesystem::path& output,
                                                 std::span<const std::filesystem::path> images,
                                                 const PageRecognizer& recognize, const PageProgress& progress);

}  // namespace camera
