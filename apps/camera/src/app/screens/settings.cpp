// The Settings sheet: a scrolling card of capture, composition and privacy settings over a
// scrim that closes it.

#include <algorithm>
#include <string>
#include <vector>

#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/text.hpp"

namespace camera {
namespace {

// Row heights and advances for the two layouts; content_height adds these same numbers up, so a
// change here changes how far the sheet scrolls.
struct SheetMetrics {
  double row;             // one row of a card
  double title_advance;   // below "Settings"
  double header_advance;  // below a section header
};

// The large layout's 84-high row holds two lines: the label above, then the value, toggle or
// segment track below.
SheetMetrics metrics(bool large) { return large ? SheetMetrics{84, 60, 32} : SheetMetrics{52, 44, 24}; }

// A section's settings in sheet order.
std::vector<const SettingRow*> section_rows(SettingSection section) {
  // Pointers into setting_table(), which must outlive the returned vector.
  std::vector<const SettingRow*> rows;
  for (const SettingRow& row : setting_table()) {
    if (row.section == section) rows.push_back(&row);
  }
  // std::ranges::sort is not stable, so rows sharing a sheet_order come out in no fixed order.
  std::ranges::sort(rows, {}, &SettingRow::sheet_order);
  return rows;
}

// Everything the sheet holds, scrolled or not: the title (whose block holds the first
// header), each section's rows, the later headers and the gaps between sections.
double content_height(bool large) {
  const SheetMetrics m = metrics(large);
  // The title's advance plus the first header's advance (44 + 24 normal, 60 + 32 large), so the
  // loop adds a header only for later sections.
  const double title_block = large ? 92 : 68;
  double height = 24 + title_block + 22;
  for (const SettingSection section : kSettingSections) {
    // Each later section adds end_section's 20 gap plus its header; at normal size a second
    // section of 3 rows adds 44 + 3 × 52 = 200.
    if (section != kSettingSections[0]) height += 20 + m.header_advance;
    height += static_cast<double>(section_rows(section).size()) * m.row;
  }
  return height;
}

// Draws rows top to bottom inside one column of the sheet.
class Column {
 public:
  Column(Canvas& canvas, double left, double width, double top)
      : canvas_(canvas), painter_(canvas.painter), left_(left), width_(width), y_(top), m_(metrics(canvas.large())) {}

  void title(std::string_view text) {
    painter_.text().draw_text(painter_, text, {left_, y_},
                              ui::TextStyle{.size = 22, .color = painter_.theme().colors.text_primary});
    y_ += m_.title_advance;
  }

  void section(std::string_view header, int rows) {
    std::string upper(header);
    // Only ASCII a–z are shifted to upper case; every other byte passes through unchanged.
    std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    painter_.text().draw_text(
        painter_, upper, {left_ + 4, y_},
        ui::TextStyle{.size = 11, .color = painter_.theme().colors.text_secondary.scale_alpha(0.9)});
    y_ += m_.header_advance;
    // The card is sized up front from the row count, so rows must follow, one next_row per counted
    // row.
    ui::surface::card(painter_, {left_, y_, width_, rows * m_.row}, 14);
    // Resets the separator rule: the first row of each card gets no line above it.
    first_row_ = true;
  }

  void end_section() { y_ += 20; }

  void value_row(std::string_view label, std::string_view value, CameraCommand command) {
    const ui::Rect row = next_row();
    const ui::Theme& theme = painter_.theme();
    const ui::TextStyle value_style{
        .size = 13.5, .color = theme.colors.text_secondary.scale_alpha(0.9), .align = ui::TextAlign::End};
    const bool large = canvas_.large();
    const ui::Rect label_box =
        large ? ui::Rect{row.x + 18, row.y, row.w - 36, row.h / 2} : ui::Rect{row.x + 18, row.y, row.w - 36, row.h};
    draw_label(label, label_box);
    const ui::Rect lower = large ? ui::Rect{row.x, row.y + row.h / 2, row.w, row.h / 2} : row;
    // A 16 × 16 chevron whose right edge is 16 px in from the row's right; the value text ends 6
    // px before it.
    const ui::Rect chevron{lower.right() - 16 - 16, lower.center().y - 8, 16, 16};
    ui::Icon::draw_in(painter_, "chevron", chevron, value_style.color, 1.8);
    painter_.text().draw_text_in(painter_, value, {lower.x + 18, lower.y, chevron.x - 6 - lower.x - 18, lower.h},
                                 value_style);
    // The whole row, both halves when large, is one target sending the cycle command.
    canvas_.controls.exact(row, std::move(command));
  }

  void toggle_row(std::string_view label, bool on, CameraCommand command) {
    const ui::Rect row = next_row();
    const bool large = canvas_.large();
    draw_label(label, large ? ui::Rect{row.x + 18, row.y, row.w - 36, row.h / 2}
                            : ui::Rect{row.x + 18, row.y, row.w - 36 - 46, row.h});
    // Large: the toggle sits 8 px above the row's bottom, in the lower half; normal: centred on
    // the row.
    const double top = large ? row.bottom() - 8 - 26 : row.center().y - 13;
    ui::Toggle::paint(painter_, {row.right() - 18 - 46, top, 46, 26}, on, false);
    canvas_.controls.touch(row, std::move(command));
  }

  void segments_row(std::string_view label, SettingKey key, const std::vector<SettingValue>& values,
                    const SettingValue& current) {
    const ui::Rect row = next_row();
    const bool large = canvas_.large();
    ui::Rect track;
    if (large) {
      draw_label(label, {row.x + 18, row.y + 10, row.w - 36, 24});
      track = {row.x + 18, row.y + 40, row.w - 36, row.h - 48};
    } else {
      draw_label(label, {row.x + 18, row.y, row.w - 36 - 168, row.h});
      track = {row.right() - 18 - 168, row.center().y - 15, 168, 30};
    }
    const ui::Theme& theme = painter_.theme();
    const ui::Color ground = theme.colors.raised.scale_alpha(0.92);
    painter_.fill_round(track, track.h / 2, ground);
    painter_.stroke_round(track, track.h / 2, 1, ui::surface::edge_on(theme, ground));
    // Cells split the track evenly: 168 wide with 3 values gives 56 each.
    const double segment = track.w / static_cast<double>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const ui::Rect cell{track.x + segment * static_cast<double>(i), track.y, segment, track.h};
      const bool selected = values[i] == current;
      if (selected) {
        const ui::Rect pill{cell.x + 3, cell.y + 3, cell.w - 6, cell.h - 6};
        painter_.fill_round(pill, pill.h / 2, theme.colors.text_primary.scale_alpha(0.78));
      }
      painter_.text().draw_text_in(
          painter_, value_label(values[i]), cell,
          ui::TextStyle{.size = 13,
                        .color = selected ? theme.colors.background : theme.colors.text_primary,
                        .align = ui::TextAlign::Center});
      // Each cell is its own target setting that exact value, so pressing the selected one sets it
      // again.
      canvas_.controls.touch(cell, command::SetSetting{key, values[i]});
    }
  }

 private:
  ui::Rect next_row() {
    const ui::Rect row{left_, y_, width_, m_.row};
    // Every row but a card's first gets a separator along its top edge, inset 12 px on the left.
    if (!first_row_) ui::surface::separator(painter_, row.x + 12, row.right(), row.y);
    first_row_ = false;
    y_ += m_.row;
    return row;
  }

  void draw_label(std::string_view text, ui::Rect box) {
    const ui::TextStyle style{.size = 14, .color = painter_.theme().colors.text_primary};
    // In the large layout the label is elided to the column width less 36, not to the box it is
    // drawn in.
    const std::string fitted = painter_.text().elide_to_width(text, style, canvas_.large() ? width_ - 36 : box.w);
    painter_.text().draw_text_in(painter_, fitted, box, style);
  }

  Canvas& canvas_;
  ui::Painter& painter_;
  double left_;
  double width_;
  double y_;
  SheetMetrics m_;
  bool first_row_ = true;
};

}  // namespace

void paint_settings_sheet(Canvas& canvas, const CameraSettings& settings, double& scroll_offset) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  const ui::Rect area = canvas.content;
  // A press on the dimmed picture around the sheet closes it.
  painter.fill_rect(area, ui::Color{0, 0, 0, 0.45});
  // Registered first, across the whole content area, before the sheet and its rows.
  canvas.controls.exact(area, command::LeaveSettings{});

  const bool large = canvas.large();
  // Wide areas keep 48 px margins, narrow ones 12, both capped at 620: 1400 wide gives 620, 480
  // wide gives 456.
  const double width = area.w >= 500 ? std::min(area.w - 96, 620.0) : std::min(area.w - 24, 620.0);
  const double content = content_height(large);
  // Content plus 24 when it fits, else the area less 72; never negative on a very short area.
  const double height = std::max(std::min(content + 24, area.h - 72), 0.0);
  const ui::Rect sheet{area.x + (area.w - width) / 2, area.y + (area.h - height) / 2, width, height};
  painter.fill_round(sheet, 22, theme.colors.background);
  painter.stroke_round(sheet, 22, 1, ui::chrome::shell::panel_border(theme));
  // Presses inside the sheet that miss every row must not reach the scrim.
  canvas.controls.exact(sheet, command::ShowScreen{CameraScreen::Settings});

  const double max_scroll = std::max(content - height, 0.0);
  // Written back through the reference, so the caller's offset drops to 0 once the content fits.
  scroll_offset = std::clamp(scroll_offset, 0.0, max_scroll);
  {
    // The clip ends with this block, so the close button and scrollbar painted after it are not
    // cut by the rounded corners.
    auto clip = painter.clip_round(sheet, 22);
    // Starting the column scroll_offset above the sheet's inner top is what scrolls the rows; the
    // title scrolls with them.
    Column column(canvas, sheet.x + 22, sheet.w - 44, sheet.y + 22 - scroll_offset);
    column.title("Settings");
    for (const SettingSection section : kSettingSections) {
      const std::vector<const SettingRow*> rows = section_rows(section);
      column.section(section_title(section), static_cast<int>(rows.size()));
      for (const SettingRow* row : rows) {
        const SettingValue current = row->access->read(settings);
        switch (row->control) {
          case SettingControl::Switch:
            // std::get<bool> throws std::bad_variant_access if a Switch row's value does not hold
            // a bool.
            column.toggle_row(row->sheet_label, std::get<bool>(current), next_setting(row->key, settings));
            break;
          case SettingControl::Cycle:
            // Cycle rows show the current value and send next_setting, the value after it.
            column.value_row(row->sheet_label, value_label(current), next_setting(row->key, settings));
            break;
          case SettingControl::Segments:
            column.segments_row(row->sheet_label, row->key, setting_options(*row), current);
            break;
        }
      }
      column.end_section();
    }
  }

  // The close button stays put while the rows scroll.
  const ui::Rect close{sheet.right() - 44, sheet.y + 14, 28, 28};
  painter.fill_round(close, 12, theme.colors.raised.scale_alpha(0.9));
  ui::Icon::draw_in(painter, "close", {close.x + 8, close.y + 8, close.w - 16, close.h - 16}, theme.colors.text_primary,
                    1.8);
  canvas.controls.touch(close, command::LeaveSettings{});

  // Drawn only when there is something to scroll; content > 0 guards the division below.
  if (max_scroll > 0 && content > 0) {
    const double track_top = sheet.y + 6;
    const double track = std::max(sheet.h - 12, 0.0);
    // The bar's length is the visible share of the track, at least 28 px unless the track is
    // shorter: content 1082 in a 528 sheet gives a track of 516 and a bar of about 252.
    const double bar = std::clamp(sheet.h / content * track, std::min(28.0, track), track);
    // The bar moves over the track less its own length: at full scroll its bottom meets the
    // track's bottom.
    const double top = track_top + std::clamp(scroll_offset / max_scroll, 0.0, 1.0) * (track - bar);
    painter.fill_round({sheet.right() - 6, top, 3, bar}, 1.5, theme.colors.text_secondary.scale_alpha(0.55));
  }
}

}  // namespace camera
