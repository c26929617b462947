#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/app/document_mirror.hpp"
#include "apps/camera/src/app/outcome.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/desktop/picker.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace camera {

inline constexpr const char* kScanPickerThreadName = "camera-portal-scan-image";
// Plain readings in a row without the code before a code found live is let go: the outline
// and the card stay steady while the decoder misses a frame or two of a code still in view.
// One live frame in four reads a kind of code plainly, so this is about twelve frames.
inline constexpr int kLiveMissesBeforeClearing = 3;

// What the scanner does to the world, replaceable in tests.
struct CodeReaderServices {
  // Puts text on the clipboard; on the UI thread.
  std::function<std::expected<void, std::string>(std::string_view)> copy;
  // Hands a vetted target to the desktop opener without waiting for it.
  std::function<void(std::string)> open;
  // Starts a pick.
  std::function<ui::PendingPick(ui::PickRequest)> pick;
  // Woken when a pick ends.
  ui::WakeHandle wake;

  // The desktop's: the window's clipboard, the opener on a thread of its own, the toolkit's picker.
  static CodeReaderServices desktop(ui::WakeHandle wake);
};

// How a scan of a chosen image ended, for an action that waits on it.
struct ImageScanOutcome {
  enum class Kind : std::uint8_t { Found, NotFound, Failed, Cancelled, PickerFailed };
  Kind kind = Kind::Found;
  std::string code;     // the failure code, e.g. "camera.code_not_found"; empty for Found and Cancelled
  std::string message;  // the failure's or cancellation's sentence
  std::optional<ScanHit> hit;
  std::string unreadable = {};  // NotFound: why the file could not be read, when it could not
};

// Where a code found live sits: its corners in the coordinates of a frame of this size.
struct LiveOutline {
  std::array<CornerPoint, 4> corners{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The code scanner's state: the scan in flight, the current result and its card, the image
// pick, the code scan counter.
class CodeReader {
 public:
  explicit CodeReader(CodeReaderServices services);

  // From the Scanner screen's viewfinder painter, for the latest accepted frame. Each frame
  // number is offered once; a busy worker skips the frame silently. Call it only for a
  // record with a library folder: the in-memory application never scans live.
  void submit_live_scan(CameraWorker& worker, const std::shared_ptr<const Frame>& frame, std::uint64_t frame_number,
                        StatusLine& status);

  // The in-memory application's sample picture, decoded where it was made: what was found in
  // it becomes the current result, as a live code would.
  void show_sample(std::optional<ScanHit> hit, std::uint32_t width, std::uint32_t height, StatusLine& status);

  // ImportCodeImage: opens the image picker (pending until the image is read, see
  // take_image_outcome) unless one is open ("picker_open"). `pick_command` is the last resort
  // chooser (CAMERA_PICK_COMMAND split at spaces), empty for none.
  Outcome open_image_picker(const std::vector<std::string>& pick_command, StatusLine& status);
  // An image opened from outside: scanned as a chosen one is.
  void scan_file(CameraWorker& worker, std::filesystem::path path, StatusLine& status) {
    dismissed_ = false;
    submit_file(worker, std::move(path), status);
  }
  // Tick step 2: takes the picker's outcome, if any; a chosen file is submitted for scanning.
  void poll_picker(CameraWorker& worker, StatusLine& status);
  // Tick step 5: drains the scan results. `now` is the record clock's seconds.
  void collect(CameraWorker& worker, DocumentMirror& document, StatusLine& status, std::int64_t now);
  void accept_scan_result(ScanResult result, DocumentMirror& document, StatusLine& status, std::int64_t now);

  // DismissScanResult.
  void dismiss(StatusLine& status);
  // RunScanAction(index): the index-th action of the current result.
  void run_action(std::size_t index, DocumentMirror& document, StatusLine& status, std::int64_t now);

  // The action that waited on the pick was cancelled: the picker is closed, and neither its
  // answer nor the scan of a file it already chose is taken.
  void abandon_pick() {
    pick_.reset();
    if (current_ && current_->from_file) current_.reset();
  }
  // How the last scan of a chosen image ended, once; for an action waiting on it.
  std::optional<ImageScanOutcome> take_image_outcome() { return std::exchange(image_outcome_, std::nullopt); }

  const std::optional<ScanHit>& result() const { return result_; }
  bool dismissed() const { return dismissed_; }
  bool pick_pending() const { return pick_.has_value(); }
  // A chosen image is being scanned.
  bool image_scan_pending() const { return current_ && current_->from_file; }
  std::uint64_t scan_counter() const { return counter_; }
  // The outline to draw over the viewfinder, while the current result was found live.
  std::optional<LiveOutline> live_outline() const;

 private:
  struct CurrentScan {
    std::string label;
    std::uint64_t number = 0;
    bool from_file = false;
  };

  void submit_file(CameraWorker& worker, std::filesystem::path path, StatusLine& status);
  void accept_live(ScanResult& result, StatusLine& status);
  void finish_image_scan(ImageScanOutcome outcome) { image_outcome_ = std::move(outcome); }

  CodeReaderServices services_;
  std::uint64_t counter_ = 0;
  std::optional<CurrentScan> current_;
  std::optional<std::uint64_t> offered_frame_;  // the last frame number offered for a live scan
  std::optional<ScanHit> result_;
  std::optional<LiveOutline> outline_;  // present while result_ was found live
  int live_misses_ = 0;
  bool dismissed_ = false;
  std::optional<ui::PendingPick> pick_;
  std::optional<ImageScanOutcome> image_outcome_;
};

}  // namespace camera
