/*
 * Lays out and draws single lines of text with Pango for the Painter, and shortens lines with an
 * ellipsis to fit a width. Input is first made one line of valid UTF-8: malformed bytes become
 * kReplacement and control or line-separator characters become spaces. Layouts are cached by text,
 * size and weight with least-recently-used eviction; elision results are cached separately, with
 * the width added to the key. Drawing positions a layout by its logical extents and the style's
 * alignment. elide guesses a cut from the full line's glyph positions, then checks candidates on a
 * scratch layout that is never cached.
 */
#include "runtime/ui/paint/text.hpp"

#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/text/utf8.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is malformed. Stores its code
// point in `cp`.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  const utf8::Decoded decoded = utf8::decode_first(s.substr(i));
  cp = decoded.code_point;
  return decoded.well_formed ? decoded.length : 0;
}

// C0 controls (including tab and newline), DEL with the C1 controls, and the Unicode line and
// paragraph separators.
bool shows_as_space(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// The text as one line of valid UTF-8. Returns false (leaving `out` alone) when the text
// already is one, which is the common case and costs one scan.
bool make_single_line(std::string_view text, std::string& out) {
  // The first pass finds the longest prefix that needs no change.
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    const std::size_t len = sequence_at(text, i, cp);
    if (len == 0 || shows_as_space(cp)) break;
    i += len;
  }
  // The whole text passed the scan, so no copy is made.
  if (i == text.size()) return false;

  out.assign(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t len = sequence_at(text, i, cp);
    // A malformed sequence yields one kReplacement, and its trailing continuation bytes are
    // skipped with it. Example: "a", 0x80, 0x80, "b" becomes "a", kReplacement, "b".
    if (len == 0) {
      out += kReplacement;
      ++i;
      while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    if (shows_as_space(cp)) {
      out += ' ';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return true;
}

// Regular and any unlisted value map to the normal weight.
PangoWeight to_pango(FontWeight weight) {
  switch (weight) {
    case FontWeight::Medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::SemiBold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold: return PANGO_WEIGHT_BOLD;
    case FontWeight::Regular: break;
  }
  return PANGO_WEIGHT_NORMAL;
}

}  // namespace

struct TextRenderer::Impl {
  // Laid-out lines are kept by text and font: a frame draws mostly the texts the previous
  // frame drew, and shaping is the expensive part of drawing text.
  struct Key {
    std::string text;
    double size;
    FontWeight weight;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      // Combines the text, size and weight hashes; keys equal under the defaulted == hash alike.
      std::size_t h = std::hash<std::string>{}(k.text);
      h ^= std::hash<double>{}(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return h ^ (static_cast<std::size_t>(k.weight) << 1);
    }
  };
  struct Cached {
    PangoLayout* layout;
    std::uint64_t used;
  };
  // Shared by the layout cache and the elision cache.
  static constexpr std::size_t kCacheSize = 256;
  struct ElideKey {
    std::string text;
    double size;
    FontWeight weight;
    double max_width;
    friend bool operator==(const ElideKey&, const ElideKey&) = default;
  };
  struct ElideKeyHash {
    std::size_t operator()(const ElideKey& k) const {
      std::size_t h = KeyHash{}(Key{k.text, k.size, k.weight});
      return h ^ (std::hash<double>{}(k.max_width) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  // Cleared all at once when it reaches kCacheSize entries.
  std::unordered_map<ElideKey, std::string, ElideKeyHash> elided;  // a frame's elisions repeat

  std::string elide(std::string_view text, const TextStyle& style, double max_width);

  std::string family;
  PangoContext* context = nullptr;
  PangoFontDescription* font = nullptr;
  // Each scratch() call overwrites it, so its result is only good until the next call.
  PangoLayout* scratch_layout = nullptr;  // for one-off lines, such as elision candidates
  std::unordered_map<Key, Cached, KeyHash> cache;
  // Grows on each cache hit or insert; the entry with the smallest stamp is the least recently
  // used.
  std::uint64_t clock = 0;
  // Reused across calls to hold the normalised line; layout_of_line copies it into the key, so
  // overwriting it later is harmless.
  std::string line_buffer;
  // Reused lookup key, so a cache hit allocates nothing once its string has grown.
  Key probe{{}, 0, FontWeight::Regular};

  explicit Impl(std::string font_family) : family(std::move(font_family)) {
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Fixed font options keep measurements identical before and after drawing on any surface:
    // unhinted metrics and fractional glyph positions.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // Unrounded glyph positions keep widths fractional, so an elision measured at one size matches
    // the drawn one.
    pango_context_set_round_glyph_positions(context, FALSE);

    font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    scratch_layout = new_layout();
  }

  ~Impl() {
    for (auto& [key, cached] : cache) g_object_unref(cached.layout);
    g_object_unref(scratch_layout);
    pango_font_description_free(font);
    g_object_unref(context);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  PangoLayout* new_layout() const {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
  }

  static double pixel_size(const TextStyle& style) {
    // Non-finite or non-positive sizes become 1 px; keys store this cleaned size, so sizes 0 and
    // −3 share one entry.
    return std::isfinite(style.size) && style.size > 0 ? style.size : 1.0;
  }

  // The shared description is overwritten on each call before being set on the layout.
  void set_font(PangoLayout* layout, double px, FontWeight weight) {
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_font_description_set_weight(font, to_pango(weight));
    pango_layout_set_font_description(layout, font);
  }

  // `line` is already one line of valid UTF-8.
  PangoLayout* layout_of_line(std::string_view line, const TextStyle& style) {
    probe.text.assign(line);
    probe.size = pixel_size(style);
    probe.weight = style.weight;
    if (auto it = cache.find(probe); it != cache.end()) {
      // A hit only refreshes the entry's stamp.
      it->second.used = ++clock;
      return it->second.layout;
    }
    // When full, a linear scan finds and frees the layout with the oldest stamp before the new one
    // is added.
    if (cache.size() >= kCacheSize) {
      auto oldest = cache.begin();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      g_object_unref(oldest->second.layout);
      cache.erase(oldest);
    }
    PangoLayout* layout = new_layout();
    set_font(layout, probe.size, probe.weight);
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
    // probe is copied into the map, so it stays free for the next lookup.
    cache.emplace(probe, Cached{layout, ++clock});
    return layout;
  }

  PangoLayout* layout_of(std::string_view raw, const TextStyle& style) {
    // The normalised copy is used only when make_single_line had to change the text.
    if (make_single_line(raw, line_buffer)) return layout_of_line(line_buffer, style);
    return layout_of_line(raw, style);
  }

  PangoLayout* scratch(std::string_view line, const TextStyle& style) {
    set_font(scratch_layout, pixel_size(style), style.weight);
    pango_layout_set_text(scratch_layout, line.data(), static_cast<int>(line.size()));
    return scratch_layout;
  }

  static PangoRectangle logical(PangoLayout* layout) {
    PangoRectangle rect{};
    pango_layout_get_extents(layout, nullptr, &rect);
    return rect;
  }

  static TextSize size_of(PangoLayout* layout) {
    const PangoRectangle rect = logical(layout);
    return {static_cast<double>(rect.width) / PANGO_SCALE, static_cast<double>(rect.height) / PANGO_SCALE};
  }

  // Aligns the layout's logical box to the anchor: start puts its left edge there, centre its
  // middle, end its right edge; the top goes to anchor.y. Example: centre alignment with w = 40
  // and anchor.x = 100 starts the box at x 80. Subtracting rect.x and rect.y offsets the layout's
  // own origin.
  TextSize show(cairo_t* cr, PangoLayout* layout, Point anchor, const TextStyle& style) {
    // Syncs the context with the target's transform and font options before drawing.
    pango_cairo_update_context(cr, context);
    const PangoRectangle rect = logical(layout);
    const double w = static_cast<double>(rect.width) / PANGO_SCALE;
    const double h = static_cast<double>(rect.height) / PANGO_SCALE;
    double x = anchor.x;
    if (style.align == TextAlign::Center) x -= w / 2;
    if (style.align == TextAlign::End) x -= w;
    x -= static_cast<double>(rect.x) / PANGO_SCALE;
    cairo_move_to(cr, x, anchor.y - static_cast<double>(rect.y) / PANGO_SCALE);
    cairo_set_source_rgba(cr, style.color.r, style.color.g, style.color.b, style.color.a);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);  // showing a layout leaves the current point set
    return {w, h};
  }
};

TextRenderer::TextRenderer(std::string font_family) : impl_(std::make_unique<Impl>(std::move(font_family))) {}

TextRenderer::TextRenderer(const Theme& theme) : TextRenderer(theme.font_family) {}

TextRenderer::~TextRenderer() = default;

const std::string& TextRenderer::font_family() const { return impl_->family; }

TextSize TextRenderer::measure(std::string_view text, const TextStyle& style) {
  return Impl::size_of(impl_->layout_of(text, style));
}

TextSize TextRenderer::draw_text(Painter& painter, std::string_view text, Point anchor, const TextStyle& style) {
  return impl_->show(painter.cairo(), impl_->layout_of(text, style), anchor, style);
}

// The anchor x follows the alignment and the line is centred vertically. Example: box {0, 0, 100,
// 30} with a 20 px tall line puts its top at y 5.
TextSize TextRenderer::draw_text_in(Painter& painter, std::string_view text, Rect box, const TextStyle& style) {
  PangoLayout* layout = impl_->layout_of(text, style);
  const TextSize size = Impl::size_of(layout);
  double x = box.x;
  if (style.align == TextAlign::Center) x = box.x + box.w / 2;
  if (style.align == TextAlign::End) x = box.right();
  return impl_->show(painter.cairo(), layout, {x, box.y + (box.h - size.height) / 2}, style);
}

std::string TextRenderer::elide_to_width(std::string_view text, const TextStyle& style, double max_width) {
  // The key uses the cleaned pixel size, matching the layout cache.
  Impl::ElideKey key{std::string(text), Impl::pixel_size(style), style.weight, max_width};
  if (auto it = impl_->elided.find(key); it != impl_->elided.end()) return it->second;
  std::string result = impl_->elide(text, style, max_width);
  // When full, the whole cache is dropped rather than one entry evicted.
  if (impl_->elided.size() >= Impl::kCacheSize) impl_->elided.clear();
  impl_->elided.emplace(std::move(key), result);
  return result;
}

std::string TextRenderer::Impl::elide(std::string_view text, const TextStyle& style, double max_width) {
  std::string line;
  if (!make_single_line(text, line)) line.assign(text);
  // A negative or NaN width yields an empty string.
  if (!(max_width >= 0)) return {};
  PangoLayout* full = layout_of_line(line, style);
  if (size_of(full).width <= max_width) return line;
  // The ellipsis is measured through the cached layouts, where it stays across calls.
  const double ellipsis = size_of(layout_of_line(kEllipsis, style)).width;
  // If not even the ellipsis fits, the result is empty.
  if (ellipsis > max_width) return {};

  // Cut only where a cursor may stand, so combining marks and emoji sequences stay whole.
  // The full line's glyph positions give a first guess for the cut; the candidate is then
  // measured on its own, since shaping at the cut can differ slightly.
  int attr_count = 0;
  // One attribute per character plus one at the end, indexed by char_index below.
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(full, &attr_count);
  std::vector<std::size_t> cuts;  // byte offsets, increasing, excluding 0 and the full length
  std::size_t guess = 0;          // how many cuts the full line suggests keep fitting
  {
    PangoLayoutIter* iter = pango_layout_get_iter(full);
    int char_index = 0;
    do {
      // The iterator's index is a byte offset into `line`.
      const auto offset = static_cast<std::size_t>(pango_layout_iter_get_index(iter));
      if (offset >= line.size()) break;
      // Offset 0 is skipped because candidate index 0 already stands for the empty start.
      if (offset > 0 && char_index < attr_count && attrs[char_index].is_cursor_position) {
        PangoRectangle extents{};
        pango_layout_iter_get_char_extents(iter, &extents);  // the character that starts here
        // extents.x is where this character starts, so the prefix before it is that wide in the
        // full line; `guess` keeps the latest 1-based cut whose prefix plus ellipsis fits.
        if (static_cast<double>(extents.x) / PANGO_SCALE + ellipsis <= max_width) guess = cuts.size() + 1;
        cuts.push_back(offset);
      }
      ++char_index;
    } while (pango_layout_iter_next_char(iter));
    pango_layout_iter_free(iter);
  }

  // Trailing spaces are dropped so the ellipsis never follows a gap.
  auto candidate = [&](std::size_t index) {  // index 0 is the empty start
    std::string s = index == 0 ? std::string() : line.substr(0, cuts[index - 1]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += kEllipsis;
    return s;
  };
  // Candidates are measured on the scratch layout so they never evict cached lines.
  auto fits = [&](const std::string& s) { return size_of(scratch(s, style)).width <= max_width; };

  // Starting at the guess, step back until a candidate fits (index 0 is the ellipsis alone), then
  // step forward while the next longer one still fits. Example: if cut 5 is too wide but cut 4
  // fits, cut 4 is kept once cut 5 fails again.
  std::size_t index = guess;
  std::string best = candidate(index);
  while (index > 0 && !fits(best)) best = candidate(--index);
  while (index < cuts.size()) {
    std::string longer = candidate(index + 1);
    if (!fits(longer)) break;
    best = std::move(longer);
    ++index;
  }
  return best;
}

}  // namespace ui
