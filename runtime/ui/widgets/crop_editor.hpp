#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/ui/access/access.hpp"
#include "runtime/ui/loop/local_state.hpp"
#include "runtime/ui/paint/geometry.hpp"
#include "runtime/ui/paint/painter.hpp"

namespace ui {

struct Event;

// A crop rectangle relative to an image: 0 is its left or top edge, 1 its right or bottom.
struct CropSelection {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;

  // The selection made usable: a value that is not a number takes its default (the image's
  // edge), every value is clamped to 0..1, and swapped edges are put back in order. A
  // selection that is already usable comes back unchanged.
  CropSelection sanitized() const;

  friend bool operator==(const CropSelection&, const CropSelection&) = default;
};

// Ways of changing a selection by a step, from the keyboard or by semantic action.
enum class CropNudge : std::uint8_t {
  MoveLeft,
  MoveRight,
  MoveUp,
  MoveDown,
  Wider,  // the right edge outward
  Narrower,
  Taller,  // the bottom edge outward
  Shorter,
};

// Crops an image: the image fitted into the editor's rectangle, the parts outside the
// selection dimmed, and a frame with rule-of-thirds lines and eight handles.
//
// - Dragging a corner handle moves its two edges; dragging an edge handle (or anywhere near
//   an edge) moves that edge; dragging inside the selection moves it whole without
//   changing its size. Handles answer within a touch-sized reach outside the selection.
// - Arrow keys move the selection by kNudgeStep; with Shift they resize it instead, moving
//   the right edge (Left, Right) or the bottom edge (Up, Down).
// - The selection stays inside the image and never gets smaller than kMinSideFraction of
//   each side of the image (or one image pixel, for images under 20 pixels a side).
//
// The selection lives in a LocalState shared with the application, which reads it when the
// crop is applied; a selection the application put there that is not usable is sanitized
// when the editor is made. Events and drawing take the editor's rectangle each frame
// (immediate mode); the accessibility node uses the rectangle of the last paint.
class ImageCropEditor {
 public:
  static constexpr double kMinSideFraction = 0.05;
  static constexpr double kNudgeStep = 0.01;
  // The image is inset this far in the editor's rectangle so that handles on its edges
  // stay inside the rectangle.
  static constexpr double kInset = 12;
  // How far outside the selection a handle still answers the pointer (half a touch target).
  static constexpr double kHandleReach = 22;

  struct Options {
    // Base of the semantic identifiers: "<id>.move-left", "<id>.move-right", "<id>.move-up",
    // "<id>.move-down", "<id>.wider", "<id>.narrower", "<id>.taller", "<id>.shorter" step
    // the selection as the keys do; "<id>.select-all" selects the whole image.
    std::string id = "crop";
    std::string label = "Crop selection";
  };

  // `image` may be empty (too large to show, say): the editor then works on a blank area of
  // the image's proportions. Sides of 0 count as 1.
  ImageCropEditor(Image image, std::uint32_t width, std::uint32_t height, LocalState<CropSelection> selection);
  ImageCropEditor(Image image, std::uint32_t width, std::uint32_t height, LocalState<CropSelection> selection,
                  Options options);

  void paint_at(Painter& painter, Rect rect);
  // Whether the event was the editor's: a press that started a drag, the moves and release
  // of that drag, a move that changed the handle under the pointer, or a nudge key.
  bool handle_event_at(const Event& event, Rect rect);
  // Returns whether the identifier is one of the editor's.
  bool perform_action(std::string_view id);
  AccessNode access_node() const;

  // The shared selection, sanitized.
  CropSelection selection() const { return state_.get().sanitized(); }
  const LocalState<CropSelection>& state() const { return state_; }
  void nudge(CropNudge nudge);
  void select_all();

  // Where the image lands in the editor's rectangle, and the selection on screen.
  Rect image_rect(Rect rect) const;
  Rect selection_rect(Rect rect) const;

  // The edges a drag moves; none set moves the whole selection.
  struct Grip {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    bool moves_whole() const { return !left && !top && !right && !bottom; }
    friend bool operator==(const Grip&, const Grip&) = default;
  };
  // What a press at `point` would grab, if anything.
  std::optional<Grip> grip_at(Point point, Rect rect) const;

 private:
  struct Drag {
    Grip grip;
    Point start;
    CropSelection from;
  };

  double min_width() const;
  double min_height() const;
  CropSelection dragged(const Drag& drag, Point to, Rect image_on_screen) const;
  CropSelection moved(CropSelection s, double dx, double dy) const;
  CropSelection resized(CropSelection s, Grip grip, double dx, double dy) const;
  bool handle_key(const Event& event);
  bool track_hover(Point point, Rect rect);
  void paint_frame(Painter& painter, Rect sel);
  void paint_handles(Painter& painter, Rect sel);

  Image image_;
  double width_;
  double height_;
  LocalState<CropSelection> state_;
  Options options_;
  std::optional<Drag> drag_;
  std::optional<Grip> hover_;
  Rect painted_;
};

}  // namespace ui
