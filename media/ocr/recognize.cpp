/*
 * Recognizes text in an RGBA image by running the tesseract command on a grey PNG. recognize_image
 * first checks the language code, then prepares the image and creates a temporary file. It encodes
 * and writes the PNG into that file, runs tesseract with TSV output on stdout, and hands the text
 * to parse_tsv. The TempPng object owns the file and removes it when it goes out of scope, which
 * happens after tesseract has finished. run_tesseract maps process failures (timeout, stream
 * limits, missing program, I/O) and non-zero exits to OcrError kinds.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "media/ocr/ocr.hpp"
#include "media/ocr/utf8.hpp"
#include "runtime/exec/exec.hpp"
#include "runtime/interrupt/interrupt.hpp"

namespace ocr {
namespace {

// Cap on the stderr text kept in an EngineFailed detail, counted in code points by
// first_code_points, so 600 two-byte "é" characters are cut to 500 characters, which is 1000
// bytes.
constexpr std::size_t kMaxDiagnosticChars = 500;

OcrError engine_failed(std::string detail) { return {OcrErrorKind::EngineFailed, std::move(detail)}; }
// Turns an errno value into an Io error whose detail is the system's message for that value.
OcrError io_failed(int error) { return {OcrErrorKind::Io, std::generic_category().message(error)}; }

// A new file ".tmpXXXXXX.png" in the system's temporary folder, removed when dropped, or
// when a signal ends a command-line run first (runtime/interrupt).
class TempPng {
 public:
  // The tests steer the folder through TMPDIR; failure to find it is reported as Io before any
  // file exists.
  static std::expected<TempPng, OcrError> create() {
    std::error_code error;
    const auto dir = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(OcrError{OcrErrorKind::Io, error.message()});
    // mkostemps replaces the six X's; the suffix length 4 passed below leaves ".png" untouched.
    std::string name = (dir / ".tmpXXXXXX.png").string();
    // The hold lasts until create returns, so it covers both the mkostemps call and the
    // constructor that registers the path in tracked_.
    const runtime::interrupt::Hold hold;
    // mkostemps creates and opens a new, uniquely named file exclusively; O_CLOEXEC keeps the
    // descriptor from being inherited by the tesseract child process.
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_failed(errno));
    return TempPng(std::move(name), fd);
  }
  // A moved-from object is left with fd -1 and owned_ false, so its destructor neither closes nor
  // unlinks; create() depends on this when it returns the object inside std::expected.
  TempPng(TempPng&& other) noexcept
      : path_(std::move(other.path_)),
        fd_(std::exchange(other.fd_, -1)),
        owned_(std::exchange(other.owned_, false)),
        tracked_(std::move(other.tracked_)) {}
  // Copying and move assignment are deleted, so each path and descriptor has exactly one owner.
  TempPng& operator=(TempPng&&) = delete;
  TempPng(const TempPng&) = delete;
  TempPng& operator=(const TempPng&) = delete;
  // The descriptor may still be open if write_all never ran or failed partway, so it is closed
  // before the file is unlinked.
  ~TempPng() {
    close_fd();
    if (owned_) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes everything and closes the file; the error is the system's reason.
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) {
    // write may accept fewer bytes than offered, so the loop continues until the span is empty;
    // EINTR retries the same bytes.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::generic_category().message(errno));
      }
      // For example, 10,000 bytes with a first write of 8,192 leave 1,808 bytes for the next pass.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    // fd_ becomes -1 before close, so the destructor will not close the descriptor again even when
    // close reports an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(std::generic_category().message(errno));
    return {};
  }

 private:
  // tracked_ is built from path_ and not from the moved-out parameter; this works because path_ is
  // declared before tracked_ and is therefore initialized first.
  TempPng(std::string path, int fd) : path_(std::move(path)), fd_(fd), owned_(true), tracked_(path_) {}
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::filesystem::path path_;
  int fd_ = -1;
  bool owned_ = false;
  runtime::interrupt::TrackedFile tracked_;
};

}  // namespace

// A grey file: tesseract reads RGB as well, but then spends a good part of a second making
// it grey again (bench/ocr_bench.cpp).
std::expected<std::vector<std::uint8_t>, std::string> encode_ocr_png(const image::GreyImage& grey,
                                                                     const image::PngOptions& options) {
  // One byte per pixel in grey.pixels, written as a Gray PNG of the same width and height.
  return image::encode_png(grey.pixels, grey.width, grey.height, image::PngPixels::Gray, options);
}

std::expected<RecognizedText, OcrError> run_tesseract(const std::filesystem::path& png, std::string_view code,
                                                      const EngineLimits& limits) {
  // The code becomes the argument after -l. Validation allows only letters, digits, '+', '-' and
  // '_', with a letter or digit at each end, so the code can never start with '-' or contain '/'.
  if (!valid_language_code(code)) return std::unexpected(OcrError{OcrErrorKind::UnsupportedLanguage, {}});
  // tesseract arguments: the input image, the output base "stdout" (results go to standard output)
  // and the "tsv" config for tab-separated results; the environment list starts empty.
  runtime::exec::PreparedCommand command{"tesseract", {png.string(), "stdout", "-l", std::string(code), "tsv"}, {}};
  // OpenMP's threads fight over a small machine: one thread is several times faster on two
  // cores (bench/ocr_bench.cpp), and pages are recognised one at a time anyway.
  command.env.emplace_back("OMP_THREAD_LIMIT", "1");
  // Each stream is captured up to its byte limit, and the process is stopped after limits.timeout.
  const auto run =
      runtime::exec::run_prepared_with_limits(command, {limits.stdout_bytes, limits.stderr_bytes, limits.timeout});
  if (!run) {
    const auto& error = run.error();
    switch (error.kind) {
      case runtime::exec::ErrorKind::TimedOut: return std::unexpected(engine_failed("OCR engine timed out"));
      // error.stream names the stream that overflowed; any other value gets the generic failure
      // message.
      case runtime::exec::ErrorKind::LimitExceeded:
        if (error.stream == "stdout") return std::unexpected(engine_failed("OCR output exceeded the safety limit"));
        if (error.stream == "stderr") {
          return std::unexpected(engine_failed("OCR diagnostics exceeded the safety limit"));
        }
        return std::unexpected(engine_failed("OCR engine process failed"));
      case runtime::exec::ErrorKind::Io:
        // When the program cannot be found, the result is EngineMissing; the test with an empty
        // PATH depends on this.
        if (error.not_found()) return std::unexpected(OcrError{OcrErrorKind::EngineMissing, error.message()});
        return std::unexpected(OcrError{OcrErrorKind::Io, error.message()});
    }
    // Reached only for an error kind that none of the cases above handles.
    return std::unexpected(engine_failed("OCR engine process failed"));
  }
  if (!run->status.success()) {
    // Invalid bytes become U+FFFD. The text is then trimmed of surrounding white space and cut to
    // 500 code points before it becomes the detail.
    const std::string diagnostics = decode_utf8_lossy(run->stderr_bytes);
    return std::unexpected(
        engine_failed(std::string(first_code_points(trim_white_space(diagnostics), kMaxDiagnosticChars))));
  }
  if (!valid_language_code(code)) return std::unexpected(OcrError{OcrErrorKind::UnsupportedLanguage, {}});
  // Lossy decoding means bad UTF-8 in word text shows up as U+FFFD rather than failing the whole
  // page.
  return parse_tsv(decode_utf8_lossy(run->stdout_bytes), code);
}

// Because the code is checked first, an invalid code returns before any file is created in the
// temporary folder.
std::expected<OcrOutput, OcrError> recognize_image(const image::RgbaImage& rgba, std::string_view code) {
  if (!valid_language_code(code)) return std::unexpected(OcrError{OcrErrorKind::UnsupportedLanguage, {}});
  auto prepared = prepare_for_ocr(rgba);
  if (!prepared) return std::unexpected(prepared.error());
  // The file is created before encoding. On each early return after this line, the TempPng
  // destructor removes it, and the tests assert that TMPDIR is empty.
  auto file = TempPng::create();
  if (!file) return std::unexpected(file.error());
  const auto png = encode_ocr_png(prepared->image);
  if (!png) return std::unexpected(OcrError{OcrErrorKind::ImageEncoding, png.error()});
  // Write and close failures are reported as ImageEncoding carrying the system message, not as Io.
  if (auto written = file->write_all(*png); !written) {
    return std::unexpected(OcrError{OcrErrorKind::ImageEncoding, written.error()});
  }
  // file stays alive until the function returns, so the PNG exists while tesseract reads it.
  auto recognized = run_tesseract(file->path(), code);
  if (!recognized) return std::unexpected(recognized.error());
  // The deskew angle from preparation is passed through unchanged next to the parsed words.
  return OcrOutput{prepared->deskew_angle, std::move(*recognized)};
}

}  // namespace ocr
