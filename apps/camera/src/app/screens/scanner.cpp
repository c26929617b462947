// The Scanner screen: the viewfinder with its scan window and the code it found, or a card
// that offers a saved image when there is no camera; the result card with its actions; and,
// in a wide window, the recent scans.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "apps/camera/src/app/screens/screens.hpp"
#include "apps/camera/src/codes/payload.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/ui/paint/format.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/text.hpp"

namespace camera {
namespace {

constexpr ui::Color kWhite{1, 1, 1, 1};
constexpr double kHistoryWidth = 300;
// Content at least this wide gets the recent-scans panel, and the viewfinder narrows to leave room
// for it.
constexpr double kWideFrom = 900;
// The scene the in-memory scanner's sample code sits on.
constexpr std::uint8_t kCodeSampleScene = 4;

// Translucent white, used for secondary text and icons on the dark surfaces.
constexpr ui::Color white(double alpha) { return ui::Color{1, 1, 1, alpha}; }

ui::Rect history_panel(ui::Rect content) {
  // Sits 16 from the right edge, starts 62 below the top and leaves 74 at the bottom for the mode
  // switch; `scanner_viewfinder` reads the same rectangle, so the two cannot overlap.
  return {content.right() - 16 - kHistoryWidth, content.y + 62, kHistoryWidth, std::max(content.h - 62 - 74, 0.0)};
}

// The square the user aims the code into, with the rest of the picture dimmed around it.
void paint_scan_window(ui::Painter& painter, ui::Rect area) {
  const ui::Theme& theme = painter.theme();
  // The window is 62% of the shorter side, kept between 180 and 460: a 600 by 800 area gives 372.
  const double side = std::clamp(0.62 * std::min(area.w, area.h), 180.0, 460.0);
  const ui::Rect window{area.center().x - side / 2, area.center().y - side / 2, side, side};
  const ui::Color dim{0, 0, 0, 0.5};
  // Four bands dim around the window: top and bottom span the full width, while left and right
  // cover only the window's height, so no region is dimmed twice.
  painter.fill_rect({area.x, area.y, area.w, window.y - area.y}, dim);
  painter.fill_rect({area.x, window.bottom(), area.w, area.bottom() - window.bottom()}, dim);
  painter.fill_rect({area.x, window.y, window.x - area.x, side}, dim);
  painter.fill_rect({window.right(), window.y, area.right() - window.right(), side}, dim);

  constexpr double kBracket = 28;
  const ui::Color accent = theme.colors.accent;
  // At each of the four corners two 28-long strokes point into the window; the sign comes from
  // whether the corner is on the window's left or top edge.
  for (const double x : {window.x, window.right()}) {
    for (const double y : {window.y, window.bottom()}) {
      const double inward_x = x == window.x ? kBracket : -kBracket;
      const double inward_y = y == window.y ? kBracket : -kBracket;
      painter.line({x, y}, {x + inward_x, y}, 3, accent);
      painter.line({x, y}, {x, y + inward_y}, 3, accent);
    }
  }
  const double mid = window.center().y;
  painter.line({window.x + 8, mid}, {window.right() - 8, mid}, 2, accent.scale_alpha(0.7));
}

// The code's outline where it sits in the picture, with what it is above it.
void paint_detected_code(ui::Painter& painter, ui::Rect area, const LiveOutline& outline, std::string_view format) {
  const ui::Color success = painter.theme().colors.success;
  // The picture fills the viewfinder as the live frame does, overflow cropped.
  const double width = std::max<double>(outline.width, 1);
  const double height = std::max<double>(outline.height, 1);
  const ui::Rect picture = ui::image_placement(area, width, height, ui::ImageFit::Cover);
  std::array<ui::Point, 4> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // For example a 1000 by 500 frame in a 500 by 500 area covers it as 1000 by 500 starting at x
    // −250, so a corner at frame x 500 lands at screen x 250.
    points[i] = {picture.x + outline.corners[i].x * picture.w / width,
                 picture.y + outline.corners[i].y * picture.h / height};
  }
  painter.fill_polygon(points, success.scale_alpha(0.16));
  painter.stroke_polyline(points, 3, success, ui::LineJoin::Round, ui::LineCap::Round, true);
  // The label pill is centred on the mean x of the four corners and sits 6 above the highest
  // corner.
  double mean_x = 0;
  double top = points[0].y;
  for (const ui::Point& p : points) {
    painter.fill_circle(p, 4, success);
    mean_x += p.x / 4;
    top = std::min(top, p.y);
  }
  const std::string text = std::string(format) + " detected";
  const ui::TextStyle style{.size = 11, .color = kWhite, .align = ui::TextAlign::Center};
  const ui::TextSize size = painter.text().measure(text, style);
  // The pill is at least 20 high and 18 wider than its text.
  const double h = std::max(size.height + 6, 20.0);
  const ui::Rect pill{mean_x - (size.width + 18) / 2, top - 6 - h, size.width + 18, h};
  painter.fill_round(pill, h / 2, success);
  painter.text().draw_text_in(painter, text, pill, style);
}

// In place of a picture: what the screen can still do without a camera.
void paint_no_camera_card(Canvas& canvas, ui::Rect area, bool pick_pending) {
  ui::Painter& painter = canvas.painter;
  ui::TextRenderer& text = painter.text();
  painter.fill_rect(area, painter.theme().colors.surface);
  const double cx = area.center().x;
  // The content is centred between 86 below the top and 76 above the bottom, clear of the header
  // panel and the bottom controls.
  const double cy = ((area.y + 86) + (area.bottom() - 76)) / 2;
  ui::Icon::draw_in(painter, "scan", {cx - 28, cy - 92, 56, 56}, white(0.72), 2.2);
  // Each line is centred in a 30-high band around `y` that spans the full card width.
  const auto centred_at = [&](std::string_view line, const ui::TextStyle& style, double y, double max_width) {
    text.draw_text_in(painter, text.elide_to_width(line, style, max_width), {area.x, y - 15, area.w, 30}, style);
  };
  centred_at("Scan without a camera", {.size = 19, .color = kWhite, .align = ui::TextAlign::Center}, cy - 14,
             area.w - 24);
  centred_at("Choose a QR or barcode image from this device",
             {.size = 12.5, .color = white(0.68), .align = ui::TextAlign::Center}, cy + 2,
             std::max(area.w - 24, 120.0));
  const double width = std::clamp(area.w - 48, 160.0, 240.0);
  const ui::Rect button{cx - width / 2, cy + 48, width, 48};
  painter.fill_round(button, 14, painter.theme().colors.accent);
  const ui::TextStyle label{.size = 14, .color = kWhite, .align = ui::TextAlign::Center};
  text.draw_text_in(
      painter,
      text.elide_to_width(pick_pending ? "Waiting for file picker\u2026" : "Choose image", label, button.w - 16),
      button, label);
  // While a pick is pending the button shows the waiting text and is not registered, so a second
  // press cannot start another pick.
  if (!pick_pending) canvas.controls.exact(button, command::ImportCodeImage{});
}

// What was found and what can be done with it.
void paint_result_card(Canvas& canvas, ui::Rect area, const ScanHit& hit) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  ui::TextRenderer& text = painter.text();
  const bool large = canvas.large();
  const double card_w = std::min(area.w, 560.0) - 36;
  const double pill_h = large ? 48 : 30;
  const ui::TextStyle pill_text{.size = large ? 11.0 : 13.0, .color = kWhite, .align = ui::TextAlign::Center};

  // The pills flow into rows first, since the rows decide the card's height.
  struct Pill {
    double x = 0;
    int row = 0;
    double width = 0;
  };
  const auto actions = result_actions(hit.kind);
  std::vector<Pill> pills;
  const double inner = card_w - 32;
  double x = 0;
  int row = 0;
  for (const std::string_view action : actions) {
    const double width = text.measure(action, pill_text).width + (large ? 42 : 30);
    // A pill wraps only when it is not first in its row, so a single pill wider than the inner
    // width still gets a row to itself rather than an empty row before it.
    if (x > 0 && x + width > inner) {
      ++row;
      x = 0;
    }
    pills.push_back({x, row, width});
    x += width + 10;
  }
  const int rows = pills.empty() ? 0 : row + 1;
  // Rows are separated by 10; two small rows give 2 × 30 + 10 = 70, and the card is then 98 + 70 =
  // 168 high.
  const double rows_h = rows * pill_h + std::max(rows - 1, 0) * 10;
  const double card_h = (large ? 110 : 98) + rows_h;
  // The card is centred, at most 524 wide (560 less 36), and its bottom sits 76 above the area's
  // bottom, above the mode switch.
  const ui::Rect card{area.x + (area.w - card_w) / 2, area.bottom() - 76 - card_h, card_w, card_h};
  painter.fill_round(card, 18, theme.colors.surface.scale_alpha(0.92));
  painter.stroke_round(card, 18, 1, theme.colors.hairline);

  const ui::Rect badge{card.x + 16, card.y + 16, 44, 44};
  painter.fill_round(badge, 13, theme.colors.accent.scale_alpha(0.2));
  ui::Icon::draw_in(painter, kind_icon(hit.kind), {badge.x + 11, badge.y + 11, 22, 22}, theme.colors.accent, 2.0);
  const double text_x = badge.right() + 14;
  const ui::TextSize title =
      text.draw_text(painter, kind_label(hit.kind), {text_x, badge.y},
                     {.size = large ? 13.0 : 15.0, .weight = ui::FontWeight::SemiBold, .color = kWhite});
  // A tag after the title names the symbology ("EAN-13", "QR Code"), when it fits before the
  // close control.
  const ui::TextStyle tag_text{.size = 11, .color = theme.colors.accent};
  const std::string_view format = format_label(hit.format);
  const double tag_w = text.measure(format, tag_text).width + 16;
  // The tag is vertically centred on the title line; it is drawn only when its right edge stays 44
  // clear of the card's right edge, where the close control sits.
  const ui::Rect tag{text_x + title.width + 10, badge.y + (title.height - 20) / 2, tag_w, 20};
  if (tag.right() <= card.right() - 44) {
    painter.fill_round(tag, 10, theme.colors.accent.scale_alpha(0.2));
    text.draw_text(painter, format, {tag.x + 8, tag.y + (20 - text.measure(format, tag_text).height) / 2}, tag_text);
  }
  const ui::TextStyle detail{.size = large ? 11.0 : 13.0, .color = white(0.7)};
  text.draw_text(painter, text.elide_to_width(detail_line(hit), detail, card.right() - 40 - text_x),
                 {text_x, card.y + (large ? 50 : 39)}, detail);

  const ui::Rect close{card.right() - 34, card.y + 12, 22, 22};
  ui::Icon::draw_in(painter, "close", close, white(0.6), 1.8);
  canvas.controls.touch(close, command::DismissScanResult{});

  // The rows are aligned to the bottom, so the last row ends 16 above the card's bottom edge
  // whatever the title area needs.
  const double rows_top = card.bottom() - 16 - rows_h;
  for (std::size_t i = 0; i < pills.size(); ++i) {
    const ui::Rect pill{card.x + 16 + pills[i].x, rows_top + pills[i].row * (pill_h + 10), pills[i].width, pill_h};
    const bool first = i == 0;
    // The first action is the emphasised one; every pill sends `RunScanAction` with its index into
    // `actions`, so the order from `result_actions` is the order of the commands.
    painter.fill_round(pill, pill_h / 2, first ? theme.colors.accent : ui::Colors::lift(theme.colors.surface, 0.72));
    ui::TextStyle style = pill_text;
    style.color = first ? kWhite : white(0.92);
    text.draw_text_in(painter, actions[i], pill, style);
    canvas.controls.touch(pill, command::RunScanAction{i});
  }
}

void paint_header_panel(Canvas& canvas, ui::Rect area, bool camera_available) {
  ui::Painter& painter = canvas.painter;
  ui::TextRenderer& text = painter.text();
  const bool large = canvas.large();
  // A large canvas gets the short title and no subtitle; otherwise the wording depends on whether
  // there is a camera.
  const std::string_view title = large ? "Scan" : camera_available ? "Scan a code" : "Scan from a photo";
  const std::string_view subtitle = large              ? ""
                                    : camera_available ? "Point at any QR or barcode \u2014 detection is automatic"
                                                       : "No camera \u2014 pick a saved photo to scan a code from it";
  const double max_width = std::max(canvas.content.w - 120, 120.0) - 32;
  const ui::TextStyle title_style{.size = 15, .weight = ui::FontWeight::SemiBold, .color = kWhite};
  const ui::TextStyle subtitle_style{.size = 11.5, .color = white(0.7)};
  const std::string title_line = text.elide_to_width(title, title_style, max_width);
  const std::string subtitle_line = text.elide_to_width(subtitle, subtitle_style, max_width);
  double width = text.measure(title_line, title_style).width;
  if (!subtitle_line.empty()) width = std::max(width, text.measure(subtitle_line, subtitle_style).width);
  // The panel fits its longest line plus 32, and is 36 high for a title alone or 52 with a
  // subtitle.
  const ui::Rect panel{area.x + 16, area.y + 18, width + 32, subtitle_line.empty() ? 36.0 : 52.0};
  painter.fill_round(panel, 16, painter.theme().colors.surface.scale_alpha(0.55));
  painter.stroke_round(panel, 16, 1, painter.theme().colors.hairline);
  // A title without a subtitle is raised 2 to sit centred in the shorter panel.
  text.draw_text(painter, title_line, {panel.x + 16, panel.y + 12 - (subtitle_line.empty() ? 2.0 : 0.0)}, title_style);
  if (!subtitle_line.empty()) text.draw_text(painter, subtitle_line, {panel.x + 16, panel.y + 32}, subtitle_style);
}

void paint_history_panel(Canvas& canvas, const ScannerScreenView& view) {
  ui::Painter& painter = canvas.painter;
  ui::TextRenderer& text = painter.text();
  const ui::Rect panel = history_panel(canvas.content);
  painter.fill_round(panel, 20, painter.theme().colors.surface.scale_alpha(0.55));
  painter.stroke_round(panel, 20, 1, painter.theme().colors.hairline);
  const ui::TextStyle title{.size = 14, .weight = ui::FontWeight::SemiBold, .color = kWhite};
  const ui::TextSize title_size = text.draw_text(painter, "Recent scans", {panel.x + 18, panel.y + 20}, title);

  // An absent history and an empty one both show the same placeholder.
  if (!view.history || view.history->empty()) {
    const ui::Rect icon{panel.center().x - 18, panel.y + 120, 36, 36};
    ui::Icon::draw_in(painter, "scan", icon, white(0.45), 1.8);
    const ui::TextStyle headline{.size = 13, .color = white(0.7), .align = ui::TextAlign::Center};
    const ui::TextStyle hint{.size = 11.5, .color = white(0.5), .align = ui::TextAlign::Center};
    const double headline_top = icon.bottom() + 28;
    const ui::TextSize drawn =
        text.draw_text(painter, "No codes scanned yet", {panel.center().x, headline_top}, headline);
    text.draw_text(painter, "Scanned codes show up here", {panel.center().x, headline_top + drawn.height + 3.75}, hint);
    return;
  }

  const ui::TextStyle detail{.size = 13, .color = kWhite};
  const ui::TextStyle when{.size = 11, .color = white(0.6)};
  const double detail_h = text.measure("Ag", detail).height;
  // Each row fits one detail line and one time line plus 12 of padding, and is never less than 44
  // high.
  const double row_h = std::max(detail_h + text.measure("Ag", when).height + 12, 44.0);
  double y = panel.y + 20 + title_size.height + 12.5;
  const std::size_t shown = std::min<std::size_t>(view.history->size(), 8);
  // At most 8 scans are listed, fewer when the next row would end less than 12 above the panel's
  // bottom.
  for (std::size_t i = 0; i < shown && y + row_h <= panel.bottom() - 12; ++i, y += row_h + 2) {
    const ScanRecord& scan = (*view.history)[i];
    // A stored format identifier that is not recognised is classified as a QR Code.
    const PayloadKind kind = classify_code(format_from_identifier(scan.format).value_or(CodeFormat::QrCode), scan.raw);
    const ui::Rect row{panel.x + 8, y, panel.w - 16, row_h};
    ui::Icon::draw_in(painter, kind_icon(kind), {row.x + 6, row.center().y - 9, 18, 18}, kWhite, 1.8);
    const double text_x = row.x + 36;
    const double text_top = row.y + 6;
    text.draw_text(painter, text.elide_to_width(detail_line(kind, scan.raw), detail, row.w - 44), {text_x, text_top},
                   detail);
    text.draw_text(painter, ui::format::relative(view.now, scan.ts), {text_x, text_top + detail_h}, when);
  }
}

}  // namespace

ui::Rect scanner_viewfinder(ui::Rect content) {
  // In a wide window the viewfinder ends 14 left of the history panel; otherwise 16 short of the
  // content's right edge. It always keeps the content's full height.
  const double right = content.w >= kWideFrom ? history_panel(content).x - 14 : content.right() - 16;
  return {content.x, content.y, std::max(right - content.x, 0.0), content.h};
}

// The outer optional is empty when the cached sample already matches the viewfinder's whole-pixel
// size and scene, so nothing was redrawn; otherwise the frame is regenerated and the sample's own
// scan result is returned, which may itself be empty.
std::optional<std::optional<ScanHit>> refresh_code_sample(ViewfinderCache& cache, ui::Rect viewfinder) {
  const ViewfinderCache::Sample wanted{static_cast<std::uint32_t>(viewfinder.w),
                                       static_cast<std::uint32_t>(viewfinder.h), kCodeSampleScene};
  if (cache.code_sample == wanted) return std::nullopt;
  QrSample sample = qr_sample_frame(wanted.scene, wanted.width, wanted.height, kSampleWifiPayload);
  cache.code_sample_image = ui::Image::from_rgba(sample.frame.pixels, wanted.width, wanted.height);
  cache.code_sample = wanted;
  return std::move(sample.scan);
}

void paint_scanner_screen(Canvas& canvas, const ScannerScreenView& view, ViewfinderCache& cache) {
  ui::Painter& painter = canvas.painter;
  const ui::Rect content = canvas.content;
  if (content.empty()) return;
  const ui::Rect area = scanner_viewfinder(content);
  if (view.camera_available) {
    if (view.disk_backed) {
      paint_live_frame(painter, area, view.latest_frame, view.frame_number, cache);
    } else {
      // Without disk-backed frames the picture is the cached sample image, which
      // `refresh_code_sample` fills for the current viewfinder size.
      painter.draw_image(cache.code_sample_image, area);
    }
    paint_scan_window(painter, area);
    // The outline needs both a located outline and an actual hit; a result that holds no hit draws
    // nothing.
    if (view.outline && view.result && *view.result) {
      // A code partly in the cropped overflow is outlined only where it shows.
      const auto clip = painter.clip_round(area, 0);
      paint_detected_code(painter, area, *view.outline, format_label((*view.result)->format));
    }
  } else {
    paint_no_camera_card(canvas, area, view.pick_pending);
  }
  // The result card shows with or without a camera, until the user dismisses it.
  if (view.result && *view.result && !view.dismissed) paint_result_card(canvas, area, **view.result);
  paint_header_panel(canvas, area, view.camera_available);
  paint_icon_button(canvas, {content.right() - 74, content.y + 34}, "image", command::OpenPhotos{});
  paint_icon_button(canvas, {content.right() - 32, content.y + 32}, "settings",
                    command::ShowScreen{CameraScreen::Settings});
  if (content.w >= kWideFrom) paint_history_panel(canvas, view);
  // Index 2 highlights Codes in the shared mode switch.
  paint_mode_switch(canvas, content.center().x, content.bottom() - kModeSwitchInset, 2);
}

}  // namespace camera
