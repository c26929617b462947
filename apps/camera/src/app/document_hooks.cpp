// The launch modes of paper documents: recognising an image's text, making a searchable PDF
// of images, scanning one into a PDF, and listing the scanners.

#include <array>
#include <cmath>
#include <expected>
#include <iostream>
#include <utility>

#include "apps/camera/src/app/image_file.hpp"
#include "apps/camera/src/app/launch_hooks.hpp"
#include "apps/camera/src/document/make_pdf.hpp"
#include "apps/camera/src/document/scan_to_pdf.hpp"
#include "media/ocr/ocr.hpp"
#include "runtime/devices/devices.hpp"

namespace camera {
namespace {

// --language for --recognize and --make-pdf --recognize, "eng" when not given.
std::expected<std::string, ocr::OcrError> recognition_language(const ui::LaunchArgs& args) {
  const std::string code(args.value("--language").value_or("eng"));
  if (!ocr::offered_language(code)) return std::unexpected(ocr::OcrError{ocr::OcrErrorKind::UnsupportedLanguage, {}});
  return code;
}

// The scan settings' words on the command line, in the order of their values.
constexpr std::array<std::string_view, 3> kSourceWords = {"flatbed", "feeder", "duplex"};
constexpr std::array<std::string_view, 3> kColorWords = {"color", "grey", "lineart"};
constexpr std::array<std::uint16_t, 3> kResolutionValues = {150, 300, 600};

template <std::size_t N>
std::optional<std::size_t> word_index(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_resolution(std::string_view text) {
  const auto value = parse_u32(text);
  for (const std::uint16_t dpi : kResolutionValues) {
    if (value == dpi) return dpi;
  }
  return std::nullopt;
}

// The settings --scan was given; check_launch_args has refused words it does not know.
ScanOptions scan_options(const ui::LaunchArgs& args) {
  ScanOptions options;
  if (const auto dpi = args.value("--resolution")) options.dpi = parse_resolution(*dpi).value_or(options.dpi);
  if (const auto color = args.value("--color")) {
    options.color_mode = static_cast<ColorMode>(word_index(kColorWords, *color).value_or(0));
  }
  if (const auto source = args.value("--source")) {
    options.paper_source = static_cast<PaperSource>(word_index(kSourceWords, *source).value_or(0));
  }
  return options;
}

}  // namespace

std::optional<std::string> check_scan_args(const ui::LaunchArgs& args) {
  if (const auto value = args.value("--source"); value && !word_index(kSourceWords, *value))
    return refused_option("--source", "flatbed, feeder or duplex", *value);
  if (const auto value = args.value("--color"); value && !word_index(kColorWords, *value))
    return refused_option("--color", "color, grey or lineart", *value);
  if (const auto value = args.value("--resolution"); value && !parse_resolution(*value))
    return refused_option("--resolution", "150, 300 or 600", *value);
  return std::nullopt;
}

ui::LaunchModeOutcome recognize_hook(const ui::LaunchArgs& args) {
  const auto path = args.value("--recognize");
  if (!path) return ui::LaunchModeOutcome::not_handled();
  const auto failed = [](const ocr::OcrError& error) {
    return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(error)));
  };
  const auto code = recognition_language(args);
  if (!code) return failed(code.error());
  auto page = load_image_file(std::filesystem::path(std::string(*path)), ocr::kMaxPixels);
  if (!page) {
    if (page.error().kind == ImageFileError::Kind::TooLarge) return failed({ocr::OcrErrorKind::ImageTooLarge, {}});
    return ui::LaunchModeOutcome::error(page.error().message);
  }
  const auto output = ocr::recognize_image(*page, *code);
  if (!output) return failed(output.error());
  if (output->deskew_angle) {
    std::cerr << "camera: straightened the page by " << std::abs(*output->deskew_angle) << " degrees\n";
  }
  const std::string text = ocr::joined_text(output->recognized);
  std::cout << text << (text.empty() ? "" : "\n") << std::flush;
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome make_pdf_hook(const ui::LaunchArgs& args) {
  const auto output = args.value("--make-pdf");
  if (!output) return ui::LaunchModeOutcome::not_handled();
  const std::vector<std::filesystem::path> images(args.operands().begin(), args.operands().end());
  // With --recognize, each page's text is recognised first and laid under its picture.
  PageRecognizer recognize;
  if (args.has("--recognize")) {
    const auto language = recognition_language(args);
    if (!language) return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(language.error())));
    recognize = [code = *language](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
      auto recognized = ocr::recognize_image(page, code);
      if (!recognized) return std::unexpected(std::string(ocr::ocr_error_message(recognized.error())));
      return std::move(*recognized);
    };
  }
  const auto written = make_pdf(std::string(*output), images, recognize,
                                [](std::size_t page, std::size_t count, const std::filesystem::path& image) {
                                  std::cerr << "camera: page " << page << " of " << count << ": " << image.string()
                                            << "\n";
                                });
  if (!written) return ui::LaunchModeOutcome::error(written.error());
  std::cout << "camera: wrote " << *written << (*written == 1 ? " page" : " pages") << " to " << *output << "\n";
  return ui::LaunchModeOutcome::handled();
}

namespace {

// The scanner --device names, by id or by the name the list shows; the first scanner when none
// is named. A name not in the list goes to the scanning service as an id, which may reach a
// scanner that is not listed (a network address) or say that there is none.
std::expected<std::string, std::string> chosen_scanner(const ui::LaunchArgs& args) {
  const auto named = args.value("--device");
  auto list = runtime::devices::scanners();
  if (!list && !named) return std::unexpected("could not list the scanners: " + list.error());
  if (named) {
    for (const ScannerInfo& scanner : list.value_or(std::vector<ScannerInfo>{})) {
      if (scanner.id == *named || scanner.name == *named) return scanner.id;
    }
    return std::string(*named);
  }
  if (list->empty()) return std::unexpected(std::string("no document scanner was found; connect one and try again"));
  return list->front().id;
}

}  // namespace

ui::LaunchModeOutcome scan_hook(const ui::LaunchArgs& args) {
  const auto output = args.value("--scan");
  if (!output) return ui::LaunchModeOutcome::not_handled();
  const auto language = recognition_language(args);
  if (!language) return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(language.error())));
  // A name the file may not take is refused before the scanner is woken.
  if (auto target = check_pdf_output(std::string(*output), {}, "--scan OUT.pdf"); !target) {
    return ui::LaunchModeOutcome::error(target.error());
  }
  const auto scanner = chosen_scanner(args);
  if (!scanner) return ui::LaunchModeOutcome::error(scanner.error());
  const PageRecognizer recognize =
      [code = *language](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
    auto recognized = ocr::recognize_image(page, code);
    if (!recognized) return std::unexpected(std::string(ocr::ocr_error_message(recognized.error())));
    return std::move(*recognized);
  };
  const auto scanned = scan_to_pdf(std::string(*output), ScanRequest{*scanner, scan_options(args)}, scan_with_service,
                                   recognize, [](std::size_t page, std::size_t words) {
                                     std::cerr << "camera: page " << page << ": scanned, recognised " << words
                                               << (words == 1 ? " word" : " words") << "\n";
                                   });
  if (!scanned) return ui::LaunchModeOutcome::error(scanned.error());
  const std::string wrote = "wrote " + std::to_string(scanned->pages) + (scanned->pages == 1 ? " page" : " pages") +
                            " to " + std::string(*output);
  // The pages before a jam are saved, and the run still fails: the stack was not all scanned.
  if (scanned->stopped) {
    return ui::LaunchModeOutcome::error("scanning stopped after page " + std::to_string(scanned->pages) + ": " +
                                        *scanned->stopped + "; " + wrote);
  }
  std::cout << "camera: " << wrote << "\n";
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome list_scanners_hook(const ui::LaunchArgs& args, std::ostream& out) {
  if (!args.has("--list-scanners")) return ui::LaunchModeOutcome::not_handled();
  auto list = runtime::devices::scanners();
  if (!list) return ui::LaunchModeOutcome::error("could not list the scanners: " + list.error());
  if (list->empty()) std::cerr << "camera: no document scanner was found\n";
  for (const ScannerInfo& scanner : *list) out << scanner.id << "\t" << scanner.name << "\n";
  out << std::flush;
  return ui::LaunchModeOutcome::handled();
}

}  // namespace camera
