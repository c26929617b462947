/*
 * Keeps a scanned document's pages and its crop editor state, and builds the images a page is
 * shown and exported from. A page's crop and rotation are changed only through set_crop and the
 * model's edits, and each such edit drops the page's recognised text and deskew angle.
 * effective_image cuts the crop from the captured image and turns it. page_preview does the same
 * from the smaller display copy when the page has one, shrinking before turning. The model's page
 * edits close the crop editor first, and apply_crop writes back to the page index that begin_crop
 * recorded.
 */
#include "apps/camera/src/document/pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace camera {
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Checks the headroom before adding, so the sum never wraps, e.g. saturating_add(kU32Max - 1, 5)
// gives kU32Max.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kU32Max - b ? kU32Max : a + b; }
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Rounds halves away from zero and saturates; NaN counts as 0.
std::uint32_t to_u32(double value) {
  // round sends 2.5 to 3 and 0.5 to 1; NaN stays NaN, and the inverted test on the next line maps
  // it to 0 because every comparison with NaN is false.
  const double rounded = std::round(value);
  if (!(rounded > 0)) return 0;
  if (rounded >= static_cast<double>(kU32Max)) return kU32Max;
  return static_cast<std::uint32_t>(rounded);
}

// The isnan test comes first because std::clamp gives NaN back unchanged.
double unit(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

bool fits(const PageCrop& crop, std::uint32_t width, std::uint32_t height) {
  if (crop.width == 0 || crop.height == 0) return false;
  // Tests each origin against the room left below kU32Max, so the sums on the next line cannot
  // wrap: {kU32Max, 0, 2, 1} is refused here.
  if (crop.x > kU32Max - crop.width || crop.y > kU32Max - crop.height) return false;
  return crop.x + crop.width <= width && crop.y + crop.height <= height;
}

void clear_recognition(DocumentPage& page) {
  page.recognized.reset();
  page.deskew_angle.reset();
}

}  // namespace

// Validates before storing, so a refused crop leaves the crop and the recognition untouched.
std::expected<void, std::string> set_crop(DocumentPage& page, PageCrop crop) {
  if (!fits(crop, page.image->width, page.image->height)) return std::unexpected(std::string(kCropOutsidePage));
  page.crop = crop;
  clear_recognition(page);
  return {};
}

CropSelection selection_from_crop(const PageCrop& crop, std::uint32_t width, std::uint32_t height) {
  // A zero side counts as 1, so an empty image divides by 1 instead of 0.
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  // Example: crop {20, 25, 100, 50} of a 200 x 100 image gives {0.1, 0.25, 0.6, 0.75}.
  return {crop.x / w, crop.y / h, saturating_add(crop.x, crop.width) / w, saturating_add(crop.y, crop.height) / h};
}

PageCrop crop_from_selection(const CropSelection& selection, std::uint32_t width, std::uint32_t height) {
  // Each edge is clamped to 0..1 and rounded before the width is taken. For 10 x 20, {0.5, 0.5,
  // 0.2, 0.2} gives left 5, top 10, right 2 and bottom 4, so the crop is {5, 10, 1, 1}.
  const std::uint32_t left = to_u32(unit(selection.left) * width);
  const std::uint32_t top = to_u32(unit(selection.top) * height);
  const std::uint32_t right = to_u32(unit(selection.right) * width);
  const std::uint32_t bottom = to_u32(unit(selection.bottom) * height);
  // The origin is kept one pixel inside the image, so a selection at the far edge, {1, 1, 1, 1} on
  // 10 x 20, becomes {9, 19, 1, 1}.
  return {std::min(left, saturating_sub(width, 1)), std::min(top, saturating_sub(height, 1)),
          std::max<std::uint32_t>(1, saturating_sub(right, left)),
          std::max<std::uint32_t>(1, saturating_sub(bottom, top))};
}

namespace {

// The part of the page's image that its crop keeps, cut at the image's edges; empty when
// nothing is left or the buffer does not match the size.
struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

std::optional<Region> kept_region(const DocumentPage& page) {
  const image::RgbaImage& source = *page.image;
  if (!source.matches_size()) return std::nullopt;
  // Pages are only built through the setters, but a crop past the edge must never read
  // outside the buffer.
  Region r;
  // x and y are clamped first so that the subtractions below cannot wrap. On a 4 x 4 image, crop
  // {2, 3, 100, 100} keeps 2 x 1 pixels, and crop {9, 0, 1, 1} leaves a zero width and gives
  // nullopt.
  r.x = std::min(page.crop.x, source.width);
  r.y = std::min(page.crop.y, source.height);
  r.w = std::min(page.crop.width, source.width - r.x);
  r.h = std::min(page.crop.height, source.height - r.y);
  if (r.w == 0 || r.h == 0) return std::nullopt;
  return r;
}

// The region shrunk to out_w x out_h, each output pixel the mean of the source pixels it covers;
// at full size, a plain copy. Large blocks are sampled on a grid of at most kSamples x kSamples
// pixels, so that showing a 600 DPI page costs no more than a 150 DPI one.
image::RgbaImage shrink_region(const image::RgbaImage& source, Region r, std::uint32_t out_w, std::uint32_t out_h) {
  constexpr std::uint32_t kSamples = 4;
  image::RgbaImage out;
  out.width = out_w;
  out.height = out_h;
  out.pixels.resize(std::size_t{out_w} * out_h * 4);
  const std::size_t stride = std::size_t{source.width} * 4;
  // Address of the region's top-left pixel; rows after it are stride bytes apart in the source.
  const std::uint8_t* origin = source.pixels.data() + r.y * stride + std::size_t{r.x} * 4;
  // Rows of the region are not contiguous in the source, so the copy goes one row at a time.
  if (out_w == r.w && out_h == r.h) {
    for (std::uint32_t y = 0; y < r.h; ++y)
      std::memcpy(out.pixels.data() + std::size_t{y} * r.w * 4, origin + y * stride, std::size_t{r.w} * 4);
    return out;
  }
  // [begin, end) of the source pixels that output pixel i of n covers along a side of length.
  const auto block = [](std::uint32_t i, std::uint32_t n, std::uint32_t length) {
    // The 64-bit product cannot overflow. With length 6 and n 3, the blocks are [0,2), [2,4) and
    // [4,6). The max on the next line keeps a block at least one pixel wide when n exceeds length.
    const auto begin = static_cast<std::uint32_t>(std::uint64_t{i} * length / n);
    const auto end = std::max(begin + 1, static_cast<std::uint32_t>(std::uint64_t{i + 1} * length / n));
    return std::pair{begin, end};
  };
  // One running sum per channel and one sample count per output column, refilled with zeros for
  // each output row.
  std::vector<std::uint32_t> sums(std::size_t{out_w} * 4);
  std::vector<std::uint32_t> counts(out_w);
  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    const auto [y_begin, y_end] = block(oy, out_h, r.h);
    // A block of 10 rows steps by 2 and samples rows 0, 2, 4, 6 and 8. Blocks shorter than 8 rows
    // step by 1 and read every row.
    const std::uint32_t y_step = std::max(1u, (y_end - y_begin) / kSamples);
    std::fill(sums.begin(), sums.end(), 0u);
    std::fill(counts.begin(), counts.end(), 0u);
    // Source rows are the outer loop, so each sampled row is read left to right across all output
    // columns.
    for (std::uint32_t y = y_begin; y < y_end; y += y_step) {
      const std::uint8_t* row = origin + y * stride;
      for (std::uint32_t ox = 0; ox < out_w; ++ox) {
        const auto [x_begin, x_end] = block(ox, out_w, r.w);
        const std::uint32_t x_step = std::max(1u, (x_end - x_begin) / kSamples);
        std::uint32_t* sum = sums.data() + std::size_t{ox} * 4;
        for (std::uint32_t x = x_begin; x < x_end; x += x_step) {
          for (int c = 0; c < 4; ++c) sum[c] += row[std::size_t{x} * 4 + c];
          ++counts[ox];
        }
      }
    }
    std::uint8_t* out_row = out.pixels.data() + std::size_t{oy} * out_w * 4;
    for (std::uint32_t ox = 0; ox < out_w; ++ox) {
      for (int c = 0; c < 4; ++c) {
        // Integer mean, rounded down. Every block holds at least one pixel, so counts[ox] is never
        // 0.
        out_row[std::size_t{ox} * 4 + c] = static_cast<std::uint8_t>(sums[std::size_t{ox} * 4 + c] / counts[ox]);
      }
    }
  }
  return out;
}

// The image turned clockwise by quarter turns.
image::RgbaImage turned(image::RgbaImage cut, unsigned turns) {
  // Only the rotation mod 4 matters, so 5 turns act like 1.
  turns %= 4u;
  if (turns == 0) return cut;
  const std::uint32_t w = cut.width;
  const std::uint32_t h = cut.height;
  image::RgbaImage out;
  out.width = turns % 2 ? h : w;
  out.height = turns % 2 ? w : h;
  out.pixels.resize(cut.pixels.size());
  // Destination of pixel (x, y) of the w x h cut.
  const auto destination = [&](std::uint32_t x, std::uint32_t y) -> std::size_t {
    switch (turns) {
      // One turn sends (x, y) to row x, column h-1-y. For a 3 x 2 cut, pixel (0, 0) lands at index
      // 1, the top-right of the 2-wide output. The default case is three turns, because zero turns
      // returned earlier.
      case 1: return std::size_t{x} * out.width + (h - 1 - y);
      case 2: return std::size_t{h - 1 - y} * out.width + (w - 1 - x);
      default: return std::size_t{w - 1 - x} * out.width + y;
    }
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = cut.pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(out.pixels.data() + destination(x, y) * 4, row + x * 4, 4);
  }
  return out;
}

}  // namespace

image::RgbaImage effective_image(const DocumentPage& page) {
  const auto region = kept_region(page);
  if (!region) return {};
  // At the region's own size, shrink_region is a plain row copy.
  return turned(shrink_region(*page.image, *region, region->w, region->h), page.rotation);
}

image::RgbaImage page_preview(const DocumentPage& page, std::uint32_t max_width, std::uint32_t max_height) {
  const auto region = kept_region(page);
  if (!region || max_width == 0 || max_height == 0) return {};
  // Fitted before the turn: a quarter turn swaps the box the cut must fit.
  const bool sideways = page.rotation % 2u == 1;
  const double box_w = sideways ? max_height : max_width;
  const double box_h = sideways ? max_width : max_height;
  // Capped at 1, so the preview never grows. Example: a 4 x 6 cut turned once into a 3 x 2 box
  // gives box 2 x 3 and scale 0.5, hence 2 x 3 before the turn.
  const double scale = std::min({box_w / region->w, box_h / region->h, 1.0});
  const auto out_w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(region->w * scale)));
  const auto out_h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(region->h * scale)));
  const image::RgbaImage& full = *page.image;
  const image::RgbaImage* shown = page.display ? page.display.get() : &full;
  Region from = *region;
  // A display copy whose buffer does not match its size is ignored, and the full image is read
  // instead.
  if (shown != &full && shown->matches_size()) {
    // The same region of the display copy, at least one of its pixels.
    const double sx = static_cast<double>(shown->width) / full.width;
    const double sy = static_cast<double>(shown->height) / full.height;
    from.x = std::min(static_cast<std::uint32_t>(region->x * sx), shown->width - 1);
    from.y = std::min(static_cast<std::uint32_t>(region->y * sy), shown->height - 1);
    from.w = std::clamp(static_cast<std::uint32_t>(std::lround(region->w * sx)), 1u, shown->width - from.x);
    from.h = std::clamp(static_cast<std::uint32_t>(std::lround(region->h * sy)), 1u, shown->height - from.y);
  } else {
    shown = &full;
  }
  // The output size is capped at the size of the source region, so a display region smaller than
  // the fitted size is not enlarged.
  return turned(shrink_region(*shown, from, std::min(out_w, from.w), std::min(out_h, from.h)), page.rotation);
}

std::shared_ptr<const image::RgbaImage> display_copy(const image::RgbaImage& image) {
  if (image.width <= kDisplaySide && image.height <= kDisplaySide) return nullptr;
  if (!image.matches_size()) return nullptr;
  // Example: 3000 x 2000 scales by 1024/3000, giving 1024 x 683 after rounding.
  const double scale = std::min(static_cast<double>(kDisplaySide) / image.width,
                                static_cast<double>(kDisplaySide) / image.height);
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.width * scale)));
  const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.height * scale)));
  return std::make_shared<const image::RgbaImage>(shrink_region(image, {0, 0, image.width, image.height}, w, h));
}

std::string DocumentModel::add_page(image::RgbaImage image, std::shared_ptr<const image::RgbaImage> display) {
  DocumentPage page;
  page.crop = {0, 0, image.width, image.height};
  // The display copy is made before the image is moved into the shared pointer on the next line,
  // while the image is still readable.
  page.display = display ? std::move(display) : display_copy(image);
  page.image = std::make_shared<const image::RgbaImage>(std::move(image));
  document_.pages.push_back(std::move(page));
  document_.selected = document_.pages.size() - 1;
  return "Page " + std::to_string(document_.pages.size()) + " captured";
}

std::optional<std::string> DocumentModel::remove_selected(bool task_running) {
  if (task_running) return std::nullopt;
  // The editor is closed before anything else, so its crop_page_ index cannot outlive the erase
  // below.
  close_crop_editor();
  auto& pages = document_.pages;
  if (document_.selected >= pages.size()) return std::nullopt;
  pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(document_.selected));
  // Removing the last of three, selected 2, leaves two pages and selects index 1. Emptying the
  // list selects 0.
  document_.selected = std::min(document_.selected, pages.empty() ? 0 : pages.size() - 1);
  return "Page removed";
}

std::optional<std::string> DocumentModel::move_selected(bool later, bool task_running) {
  if (task_running) return std::nullopt;
  close_crop_editor();
  auto& pages = document_.pages;
  const std::size_t from = document_.selected;
  // Refusing here keeps from + 1 from wrapping to 0.
  if (later && from == std::numeric_limits<std::size_t>::max()) return std::nullopt;
  // Moving earlier from index 0 gives to == from, which the next check refuses.
  const std::size_t to = later ? from + 1 : (from == 0 ? 0 : from - 1);
  if (from >= pages.size() || to >= pages.size() || from == to) return std::nullopt;
  // Neighbours: moving by one place is a swap.
  std::swap(pages[from], pages[to]);
  document_.selected = to;
  return "Page moved to position " + std::to_string(to + 1);
}

std::optional<std::string> DocumentModel::rotate_selected(bool task_running) {
  if (task_running) return std::nullopt;
  close_crop_editor();
  if (document_.selected >= document_.pages.size()) return std::nullopt;
  DocumentPage& page = document_.pages[document_.selected];
  // Wraps from 3 back to 0. The crop stays in the captured image's coordinates, so rotation never
  // moves it.
  page.rotation = static_cast<std::uint8_t>((page.rotation + 1) % 4);
  clear_recognition(page);
  return "Page rotated; recognize text again when ready";
}

bool DocumentModel::begin_crop(bool task_running) {
  if (task_running || document_.selected >= document_.pages.size()) return false;
  const DocumentPage& page = document_.pages[document_.selected];
  crop_selection_ = selection_from_crop(page.crop, page.image->width, page.image->height);
  crop_open_ = true;
  // The page index is recorded, so apply_crop writes to this page even if the selection changes
  // meanwhile.
  crop_page_ = document_.selected;
  return true;
}

std::optional<std::string> DocumentModel::apply_crop() {
  if (!crop_open_) return std::nullopt;
  // The editor is closed before the checks, so it closes whether the crop is applied, refused or
  // has no page.
  close_crop_editor();
  if (crop_page_ >= document_.pages.size()) return "The selected page is no longer available";
  DocumentPage& page = document_.pages[crop_page_];
  // crop_from_selection keeps the crop inside any image of at least one pixel, so set_crop refuses
  // only an empty image.
  const auto stored = set_crop(page, crop_from_selection(crop_selection_, page.image->width, page.image->height));
  if (!stored) return stored.error();
  return "Crop applied; recognize text again when ready";
}

std::optional<TextCopy> DocumentModel::copy_text() const {
  if (document_.selected >= document_.pages.size()) return std::nullopt;
  const auto& recognized = document_.pages[document_.selected].recognized;
  if (!recognized) return std::nullopt;
  std::string text = joined_text(*recognized);
  // A recognition that is only white space gives a status without clipboard text. No recognition
  // at all gives nothing.
  if (is_blank(text)) return TextCopy{std::nullopt, "No recognized text to copy"};
  return TextCopy{std::move(text), "Recognized text copied"};
}

void DocumentModel::store_recognition(std::size_t index, RecognizedText text, std::optional<double> deskew_angle) {
  // An index past the end is ignored. Otherwise the text and angle replace whatever the page
  // holds.
  if (index >= document_.pages.size()) return;
  document_.pages[index].recognized = std::move(text);
  document_.pages[index].deskew_angle = deskew_angle;
}

}  // namespace camera
