// The Documents screen: the scanner and its settings with the scan button, and the selected
// page with its recognition status and the page actions (or the crop editor).

#include <algorithm>
#include <array>
#include <string>

#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/widgets/crop_editor.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace camera {
namespace {

constexpr double kWideFrom = 900;
constexpr ui::Color kPaper{0.96471, 0.96471, 0.94902, 1.0};

// One toolkit button; registered exactly, and only when it can act.
void paint_button(Canvas& canvas, ui::Point hover, ui::Rect r, std::string_view label, std::string_view icon,
                  bool enabled, CameraCommand command, ui::ButtonKind kind = ui::ButtonKind::Secondary) {
  ui::Button::paint(canvas.painter, r, label,
                    ui::ButtonStyle{.kind = kind, .icon = icon, .hovered = r.contains(hover), .disabled = !enabled});
  if (enabled) canvas.controls.exact(r, std::move(command));
}

// A setting's button, or the scan button. While a task runs it stays in the control list,
// disabled, so that assistive technology sees it wait instead of vanish; it cannot be pressed
// then.
void paint_setting(Canvas& canvas, ui::Point hover, ui::Rect r, std::string_view label, std::string_view icon,
                   bool available, bool busy, CameraCommand command, ui::ButtonKind kind = ui::ButtonKind::Secondary) {
  ui::Button::paint(
      canvas.painter, r, label,
      ui::ButtonStyle{.kind = kind, .icon = icon, .hovered = r.contains(hover), .disabled = !available || busy});
  if (available) canvas.controls.exact(r, std::move(command));
}

std::string_view color_label(ColorMode mode) {
  switch (mode) {
    case ColorMode::Gray: return "Grayscale";
    case ColorMode::BlackWhite: return "Black & white";
    case ColorMode::Color: break;
  }
  return "Color";
}

std::string_view source_label(PaperSource source) {
  switch (source) {
    case PaperSource::Feeder: return "Feeder";
    case PaperSource::DuplexFeeder: return "Duplex feeder";
    case PaperSource::Flatbed: break;
  }
  return "Flatbed";
}

// The panel's full height, and its height folded to the first row for short windows.
constexpr double kPanelHeight = 268;
constexpr double kCompactPanelHeight = 72;
// The page area's least useful height: its top row (52), some page, its action row (60).
constexpr double kPageAreaMinHeight = 200;

// compact: only the scanner and the scan button, side by side; the four settings stay in the
// catalogue and open their lists from the scanner's button.
void paint_control_panel(Canvas& canvas, const DocumentsScreenView& view, ui::Rect panel, bool compact,
                         DocumentsCache& cache) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  const DocumentController& documents = view.documents;
  const bool busy = documents.busy();
  painter.fill_round(panel, 16, theme.colors.card);
  const double x0 = panel.x;
  const double y0 = panel.y;
  const double x1 = panel.right();

  const ScannerSettings& scanners = documents.scanners();
  const ScannerInfo* scanner = documents.selected_scanner();
  constexpr double kCompactScanWidth = 140;
  const ui::Rect scanner_button{x0 + 18, y0 + 14, x1 - x0 - 36 - (compact ? kCompactScanWidth + 10 : 0), 42};
  cache.anchors[0] = scanner_button;
  paint_setting(canvas, view.hover, scanner_button, scanner ? std::string_view(scanner->name) : "No scanner found",
                "document", !scanners.scanners().empty(), busy, command::OpenDocumentSetting{0});
  const bool capturing = documents.task_kind() == DocumentController::TaskKind::Capture;
  const auto paint_scan_button = [&](ui::Rect r) {
    paint_setting(canvas, view.hover, r, capturing ? "Scanning\u2026" : "Scan page", "scan", scanner != nullptr, busy,
                  command::CaptureDocumentPage{}, ui::ButtonKind::Primary);
  };
  if (compact) {
    for (std::size_t i = 1; i < cache.anchors.size(); ++i) cache.anchors[i] = scanner_button;
    paint_scan_button({x1 - 18 - kCompactScanWidth, y0 + 14, kCompactScanWidth, 44});
    return;
  }

  const ScanOptions& options = scanners.scan_options();
  const std::array<std::string, 4> values = {std::to_string(options.dpi) + " DPI",
                                             std::string(color_label(options.color_mode)),
                                             std::string(source_label(options.paper_source)),
                                             scanners.choice_labels(ScanSetting::Language)[scanners.text_language()]};
  const std::array<std::string_view, 4> captions = {"RESOLUTION", "COLOR", "PAPER SOURCE", "TEXT LANGUAGE"};
  const double tile_w = (x1 - x0 - 46) / 2;
  for (std::size_t i = 0; i < 4; ++i) {
    const ui::Rect tile{x0 + 18 + static_cast<double>(i % 2) * (tile_w + 10), y0 + (i < 2 ? 82 : 148), tile_w, 44};
    painter.text().draw_text(painter, captions[i], {tile.x + 2, tile.y - 17},
                             ui::TextStyle{.size = 10, .weight = ui::FontWeight::SemiBold,
                                           .color = theme.colors.text_secondary.scale_alpha(0.9)});
    cache.anchors[i + 1] = tile;
    paint_setting(canvas, view.hover, tile, values[i], "chevron", true, busy,
                  command::OpenDocumentSetting{static_cast<std::uint8_t>(i + 1)});
  }

  paint_scan_button({x0 + 18, y0 + 206, x1 - x0 - 36, 44});
}

void paint_empty_pages(ui::Painter& painter, ui::Rect area) {
  // The picture and its two lines reach 58 above the centre and 42 below: a window too short
  // for them shows none of it, rather than text over the panel and the mode switch.
  if (area.h < 100) return;
  const ui::Theme& theme = painter.theme();
  const ui::Point c = area.center();
  ui::Icon::draw_in(painter, "document", {c.x - 22, c.y - 58, 44, 44}, theme.colors.text_secondary, 2.0);
  ui::TextRenderer& text = painter.text();
  const ui::TextStyle title{.size = 15, .color = theme.colors.text_primary, .align = ui::TextAlign::Center};
  const ui::TextStyle hint{.size = 12, .color = theme.colors.text_secondary, .align = ui::TextAlign::Center};
  text.draw_text_in(painter, text.elide_to_width("Your scanned pages appear here", title, area.w - 24),
                    {area.x, c.y + 4 - 12, area.w, 24}, title);
  text.draw_text_in(painter,
                    text.elide_to_width("Start with one page; add and reorder more at any time.", hint, area.w - 24),
                    {area.x, c.y + 30 - 12, area.w, 24}, hint);
}

// The selected page made small enough to show, made again only when the page or its edits
// change.
const ui::Image& page_picture(const DocumentPage& page, ui::Rect box, DocumentsCache& cache) {
  const auto w = static_cast<std::uint32_t>(std::max(box.w, 1.0));
  const auto h = static_cast<std::uint32_t>(std::max(box.h, 1.0));
  const DocumentsCache::PreviewKey key{page.image, page.crop, page.rotation, w, h};
  if (cache.preview_key != key) {
    const image::RgbaImage preview = page_preview(page, w, h);
    cache.preview = ui::Image::from_rgba(preview.pixels, preview.width, preview.height);
    cache.preview_key = key;
  }
  return cache.preview;
}

std::string recognition_line(const DocumentPage& page, const ScannerSettings& scanners) {
  if (!page.recognized) return "Text not recognized";
  if (page.recognized->language != scanners.language_code()) return "Language changed; update text";
  const std::size_t words = page.recognized->words.size();
  return words == 1 ? "1 word recognized" : std::to_string(words) + " words recognized";
}

void paint_page_area(Canvas& canvas, const DocumentsScreenView& view, ui::Rect area, DocumentsCache& cache) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  painter.fill_round(area, 16, theme.colors.card);
  const DocumentController& documents = view.documents;
  const ScannedDocument& document = documents.document();
  if (document.pages.empty() || document.selected >= document.pages.size()) {
    paint_empty_pages(painter, area);
    return;
  }
  const bool busy = documents.busy();
  const bool recognizing = documents.task_kind() == DocumentController::TaskKind::Recognition;
  const bool cropping = view.crop_editor != nullptr;
  const DocumentPage& page = document.pages[document.selected];
  const double x0 = area.x;
  const double y0 = area.y;
  const double x1 = area.right();
  const double y1 = area.bottom();

  const bool first = document.selected == 0;
  const bool last = document.selected + 1 >= document.pages.size();
  paint_button(canvas, view.hover, {x1 - 108, y0 + 8, 48, 44}, "", "back", !first && !busy,
               command::MovePageEarlier{});
  paint_button(canvas, view.hover, {x1 - 56, y0 + 8, 48, 44}, "", "forward", !last && !busy,
               command::MovePageLater{});
  if (!cropping && !busy) {
    paint_button(canvas, view.hover, {x1 - 196, y0 + 8, 80, 44}, "Crop", "crop", true, command::BeginCrop{});
  }

  // An A4 sheet's shape, as large as the room between the top row and the actions allows.
  const double ph = std::max(std::min(area.h - 142, std::min(area.w - 64, 330.0) * 1.414), 0.0);
  const double pw = ph / 1.414;
  const ui::Rect view_rect{area.center().x - pw / 2, area.center().y - 24 - ph / 2, pw, ph};
  cache.page_rect = view_rect;
  if (cropping) {
    view.crop_editor->paint_at(painter, view_rect);
  } else {
    painter.fill_round(view_rect, 5, kPaper);
    painter.draw_image(page_picture(page, view_rect, cache), view_rect, ui::ImageFit::Contain);
  }
  painter.stroke_round(view_rect, 5, 1, theme.colors.hairline);

  ui::TextRenderer& text = painter.text();
  text.draw_text(painter,
                 "Page " + std::to_string(document.selected + 1) + " of " + std::to_string(document.pages.size()),
                 {x0 + 16, y0 + 14}, ui::TextStyle{.size = 12, .color = theme.colors.text_primary});
  const std::string status = recognizing ? "Reading text\u2026" : recognition_line(page, documents.scanners());
  const bool stale = status == "Language changed; update text";
  text.draw_text(painter, status, {x0 + 16, y0 + 34},
                 ui::TextStyle{.size = 11, .color = stale ? theme.colors.warning : theme.colors.text_secondary});

  struct Action {
    std::string_view label;
    std::string_view icon;
    CameraCommand command;
  };
  std::vector<Action> actions;
  if (cropping) {
    actions = {{"Cancel", "close", command::CancelCrop{}}, {"Apply", "check", command::ApplyCrop{}}};
  } else {
    actions.push_back({"Turn", "rotate", command::RotatePage{}});
    actions.push_back({recognizing ? "Reading\u2026" : "Read", "text", command::RecognizeText{}});
    if (page.recognized) actions.push_back({"", "copy", command::CopyDocumentText{}});
    actions.push_back({"Save", "save", command::ExportDocument{}});
    actions.push_back({"", "trash", command::RemovePage{}});
  }
  const double bar_w = std::min(area.w - 32, 360.0);
  const auto n = static_cast<double>(actions.size());
  const double button_w = (bar_w - 8 * (n - 1)) / n;
  const double bar_x = area.center().x - bar_w / 2;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const ui::Rect r{bar_x + static_cast<double>(i) * (button_w + 8), y1 - 60, button_w, 44};
    const bool saving = std::holds_alternative<command::ExportDocument>(actions[i].command) && documents.exporting();
    paint_button(canvas, view.hover, r, actions[i].label, actions[i].icon, !busy && !saving, actions[i].command);
  }
}

}  // namespace

void paint_documents_screen(Canvas& canvas, const DocumentsScreenView& view, DocumentsCache& cache) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  const ui::Rect content = canvas.content;
  if (content.empty()) return;
  const bool wide = content.w >= kWideFrom;
  // A short narrow window cannot stack the headline, the whole panel and, when there is one, a
  // page with its actions above the mode switch: the headline goes and the panel folds to its
  // first row.
  const double stacked_page_height = content.h - 94 - kPanelHeight - 14 - 70;
  const bool has_page = !view.documents.document().pages.empty();
  const bool compact = !wide && stacked_page_height < (has_page ? kPageAreaMinHeight : -14);
  if (!compact) {
    ui::TextRenderer& text = painter.text();
    text.draw_text(painter, "Scan documents", {content.x + 16, content.y + 20},
                   ui::TextStyle{.size = wide ? 30.0 : 25.0, .weight = ui::FontWeight::SemiBold,
                                 .color = theme.colors.text_primary});
    const ui::TextStyle subtitle{.size = 13, .color = theme.colors.text_secondary};
    text.draw_text(painter,
                   text.elide_to_width(wide ? "Capture a multi-page document and keep every page editable."
                                            : "Scan, reorder, and edit pages.",
                                       subtitle, content.w - 32),
                   {content.x + 16, content.y + 56}, subtitle);
  }

  const double top = compact ? 16 : 94;
  const ui::Rect panel = wide ? ui::Rect{content.x + 16, content.y + top, 286, std::max(content.h - top - 70, 0.0)}
                              : ui::Rect{content.x + 16, content.y + top, std::max(content.w - 32, 0.0),
                                         compact ? kCompactPanelHeight : kPanelHeight};
  const ui::Rect pages =
      wide ? ui::Rect{panel.right() + 16, panel.y, std::max(content.right() - 16 - panel.right() - 16, 0.0), panel.h}
           : ui::Rect{content.x + 16, panel.bottom() + 14, std::max(content.w - 32, 0.0),
                      std::max(content.bottom() - 70 - panel.bottom() - 14, 0.0)};
  paint_control_panel(canvas, view, panel, compact, cache);
  paint_page_area(canvas, view, pages, cache);
  // Below the page area's action row, which ends 86 above the bottom, as on the Codes screen.
  paint_mode_switch(canvas, content.center().x, content.bottom() - kModeSwitchInset, 3);
}

}  // namespace camera
