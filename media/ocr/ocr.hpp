#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/image/image.hpp"

// Text recognition of one page image with the external `tesseract` program:
// the page is made grey, given more contrast and straightened when it is
// slightly skewed, handed over as a temporary PNG, and the word table that
// tesseract prints is parsed into positioned words. Nothing is kept between
// calls; any thread may recognise.
namespace ocr {

struct OcrWord {
  std::string text;  // never empty, trimmed of white space
  // In pixels of the image that was recognised (the prepared one).
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float confidence = 0;  // 0..1
  std::uint32_t page = 0;
  std::uint32_t block = 0;
  std::uint32_t paragraph = 0;
  std::uint32_t line = 0;
  std::uint32_t word = 0;

  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

struct RecognizedText {
  std::vector<OcrWord> words;  // in reading order: page, block, paragraph, line, word
  std::string language;

  friend bool operator==(const RecognizedText&, const RecognizedText&) = default;
};

struct OcrOutput {
  std::optional<double> deskew_angle;  // degrees, when the image was straightened
  RecognizedText recognized;
};

enum class OcrErrorKind : std::uint8_t {
  ImageTooLarge,
  UnsupportedLanguage,
  EngineMissing,
  EngineFailed,   // detail: what went wrong, for logs only
  ImageEncoding,  // detail: the codec's or the file's error
  Io,             // detail: the system's error
};

struct OcrError {
  OcrErrorKind kind = OcrErrorKind::Io;
  std::string detail;
};

// The sentence the user is shown for a failure.
std::string_view ocr_error_message(const OcrError& error);

struct Language {
  std::string_view code;
  std::string_view label;
};
// The recognition languages, in the order of their stored index.
inline constexpr std::array<Language, 4> kLanguages{{
    {"eng", "English"},
    {"deu", "German"},
    {"fra", "French"},
    {"spa", "Spanish"},
}};

// 1 to 64 ASCII letters, digits, '+', '-' or '_', starting and ending with a letter or digit:
// what can safely name a tesseract data file.
bool valid_language_code(std::string_view code);
// What a user may ask for: one code of kLanguages, or several joined by '+' ("eng+deu"), each
// at most once, for a page in more than one of them. Every such code is also valid.
bool offered_language(std::string_view code);

// Bounds on what is recognised and on what tesseract may return.
inline constexpr std::uint32_t kMaxSide = 10'000;
inline constexpr std::uint64_t kMaxPixels = 60'000'000;
inline constexpr std::size_t kMaxTsvBytes = 16'777'216;
inline constexpr std::size_t kMaxDiagnosticBytes = 4'096;
inline constexpr std::size_t kMaxWords = 250'000;
inline constexpr std::size_t kMaxWordBytes = 4'096;
inline constexpr int kTimeoutSeconds = 120;

// Grey, contrast raised by 22 %, straightened when estimate_skew finds a skew
// of at least 0.4 degrees. ImageTooLarge past the size bounds.
struct PreparedImage {
  image::GreyImage image;
  std::optional<double> deskew_angle;
};
std::expected<PreparedImage, OcrError> prepare_for_ocr(const image::RgbaImage& rgba);
// Whether an image of this size may be recognised at all.
bool within_ocr_bounds(std::uint32_t width, std::uint32_t height);

// Grey as Rec. 709 luma; translucent pixels are shown over white, as a viewer shows them.
image::GreyImage to_grey(const image::RgbaImage& rgba);
// Each level stretched away from mid-grey by (1.22)^2, clamped.
void raise_contrast(image::GreyImage& grey);

// The angle (degrees, a multiple of 0.5 within +-5) that makes text lines run along the
// rows, or nothing for a small, blank, very dark or already straight page.
std::optional<double> estimate_skew(const image::GreyImage& grey);
// Otsu's threshold of the grey levels: at or below it a pixel counts as dark.
std::uint8_t otsu_threshold(const image::GreyImage& grey);
// Sum of squared row counts of dark pixels after rotating by `degrees`: sharper rows score higher.
std::uint64_t projection_score(const image::GreyImage& grey, std::uint8_t threshold, double degrees);
// The same size, turned about the centre with bilinear sampling; what comes from outside is white.
image::GreyImage rotate_about_center(const image::GreyImage& grey, double degrees);

// How the page handed to tesseract is compressed: barely, since the file lives for one run
// and tesseract reads it once (bench/ocr_bench.cpp compares the choices).
inline constexpr image::PngOptions kOcrPngOptions{1, image::PngFilter::Sub, image::DeflateStrategy::Rle};

// The prepared page as the PNG handed to tesseract.
std::expected<std::vector<std::uint8_t>, std::string> encode_ocr_png(const image::GreyImage& grey,
                                                                     const image::PngOptions& options = kOcrPngOptions);

struct EngineLimits {
  std::size_t stdout_bytes = kMaxTsvBytes;
  std::size_t stderr_bytes = kMaxDiagnosticBytes;
  std::chrono::milliseconds timeout = std::chrono::seconds(kTimeoutSeconds);
};

// Runs tesseract on a PNG file and parses its word table. The limits are fixed in use; tests
// shorten the time-out.
std::expected<RecognizedText, OcrError> run_tesseract(const std::filesystem::path& png, std::string_view code,
                                                      const EngineLimits& limits = {});
// Tesseract's TSV word table; malformed lines are skipped.
std::expected<RecognizedText, OcrError> parse_tsv(std::string_view text, std::string_view code);

// The words with one space between words of one line and one line feed between lines.
std::string joined_text(const RecognizedText& text);

// Validates the language, prepares the image, writes it to a temporary PNG that is removed
// again on every path, and runs tesseract on it. Blocks for as long as tesseract runs.
std::expected<OcrOutput, OcrError> recognize_image(const image::RgbaImage& rgba, std::string_view code);

}  // namespace ocr
