#include "apps/camera/src/document/pdf_text.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "apps/camera/src/document/pdf.hpp"

namespace camera {
namespace {

// A word's box cut at the image's edges, in pixels.
struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

std::optional<Box> clipped_box(const OcrWord& word, std::uint32_t width, std::uint32_t height) {
  const double right = std::min<double>(double(word.left) + word.width, width);
  const double bottom = std::min<double>(double(word.top) + word.height, height);
  if (word.left >= width || word.top >= height || right <= word.left || bottom <= word.top) return std::nullopt;
  return Box{double(word.left), double(word.top), right, bottom};
}

bool same_line(const OcrWord& a, const OcrWord& b) {
  return a.page == b.page && a.block == b.block && a.paragraph == b.paragraph && a.line == b.line;
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Hundredths of a point are far below a pixel of any scan.
std::string number(double value) { return pdf_real(std::round(value * 100) / 100 + 0.0); }

// From pixels of the recognised image to page points: the straightening is undone about the
// image's centre (the inverse of the turn recognition made), then the image is placed.
class PageMapping {
 public:
  PageMapping(const ImagePlacement& placement, double degrees)
      : placement_(placement),
        cos_(std::cos(degrees * std::numbers::pi / 180)),
        sin_(std::sin(degrees * std::numbers::pi / 180)),
        cx_((placement.width - 1.0) * 0.5),
        cy_((placement.height - 1.0) * 0.5) {}

  std::pair<double, double> point(double x, double y) const {
    const double dx = x - cx_;
    const double dy = y - cy_;
    const double ix = cx_ + dx * cos_ + dy * sin_;
    const double iy = cy_ + dy * cos_ - dx * sin_;
    return {placement_.x + ix * placement_.scale, placement_.y + (placement_.height - iy) * placement_.scale};
  }

  // The text matrix of a word whose baseline starts at (x, y): turned as the image turned.
  std::string matrix(double x, double y) const {
    const auto [px, py] = point(x, y);
    const std::string turn =
        sin_ == 0
            ? std::string("1 0 0 1 ")
            : pdf_real(std::round(cos_ * 1e6) / 1e6) + " " + pdf_real(std::round(sin_ * 1e6) / 1e6 + 0.0) + " " +
                  pdf_real(std::round(-sin_ * 1e6) / 1e6 + 0.0) + " " + pdf_real(std::round(cos_ * 1e6) / 1e6) + " ";
    return turn + number(px) + " " + number(py) + " Tm";
  }

  double scale() const { return placement_.scale; }

 private:
  ImagePlacement placement_;
  double cos_;
  double sin_;
  double cx_;
  double cy_;
};

// Horizontal scaling, in percent, that stretches `characters` glyphs to `points` at `size`.
std::string stretch(double points, std::size_t characters, double size) {
  return number(std::max(points, 0.01) * 100 / (double(characters) * pdf_font::kAdvance * size)) + " Tz";
}

void add_line(std::string& out, std::span<const OcrWord> line, const ImagePlacement& placement,
              const PageMapping& mapping, pdf_font::CharacterCodes& codes) {
  std::vector<const OcrWord*> words;
  std::vector<Box> boxes;
  for (const OcrWord& word : line) {
    if (const auto box = clipped_box(word, placement.width, placement.height)) {
      words.push_back(&word);
      boxes.push_back(*box);
    }
  }
  if (words.empty()) return;
  std::vector<double> tops;
  std::vector<double> bottoms;
  for (const Box& box : boxes) {
    tops.push_back(box.top);
    bottoms.push_back(box.bottom);
  }
  // Each word's top is above its bottom, so the median top is above the median bottom.
  const double baseline = median(bottoms);
  const double size = (baseline - median(tops)) * mapping.scale();
  out += "/F1 " + number(size) + " Tf\n";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Box& box = boxes[i];
    std::size_t characters = 0;
    const std::string glyphs = pdf_font::hex_codes(words[i]->text, codes, characters);
    out += mapping.matrix(box.left, baseline) + " " +
           stretch((box.right - box.left) * mapping.scale(), characters, size) + " " + glyphs + " Tj\n";
    // The space fills the gap to the next word, so that selection runs on without a hole.
    if (i + 1 < words.size()) {
      std::size_t one = 0;
      const std::string space = pdf_font::hex_codes(" ", codes, one);
      out += stretch((boxes[i + 1].left - box.right) * mapping.scale(), 1, size) + " " + space + " Tj\n";
    }
  }
}

}  // namespace

std::string text_layer(const PageText& text, const ImagePlacement& placement, pdf_font::CharacterCodes& codes) {
  if (placement.width == 0 || placement.height == 0) return {};
  const PageMapping mapping(placement, text.deskew_angle.value_or(0));
  std::string lines;
  const std::span<const OcrWord> words(text.words);
  for (std::size_t first = 0; first < words.size();) {
    std::size_t end = first + 1;
    while (end < words.size() && same_line(words[first], words[end])) ++end;
    add_line(lines, words.subspan(first, end - first), placement, mapping, codes);
    first = end;
  }
  if (lines.empty()) return {};
  // Render mode 3 places the glyphs for search and selection without painting them.
  return "BT\n3 Tr\n" + lines + "ET\n";
}

}  // namespace camera
