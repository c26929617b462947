#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/app/outcome.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/document/pages.hpp"
#include "apps/camera/src/document/scanning.hpp"
#include "media/ocr/ocr.hpp"
#include "runtime/image/image.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/ui/desktop/picker.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace camera {

inline constexpr const char* kScannerListThreadName = "camera-scanner-list";
inline constexpr const char* kRecognitionThreadName = "camera-document-ocr";
inline constexpr const char* kSavePickerThreadName = "camera-document-save-picker";
inline constexpr const char* kExportThreadName = "camera-document-export";

// A setting's popover: its title, its choices and the one that is current.
struct SettingChoices {
  std::string title;
  std::vector<std::string> labels;
  std::optional<std::size_t> current;
};

// What the document scanner does to the world, replaceable in tests.
struct DocumentServices {
  // On a thread of its own: the scanning service's scanners.
  std::function<std::expected<std::vector<ScannerInfo>, std::string>()> list_scanners;
  // On the capture thread: one press of Scan.
  BatchScanner scan;
  // On the recognition thread.
  std::function<std::expected<ocr::OcrOutput, ocr::OcrError>(const image::RgbaImage& image, std::string_view code)>
      recognize;
  // On the UI thread.
  std::function<std::expected<void, std::string>(std::string_view)> copy;
  std::function<ui::PendingPick(ui::PickRequest)> pick;
  // Woken whenever a task, an export or a pick has an answer.
  ui::WakeHandle wake;

  // The desktop's: the scanning service, the recogniser, the window's clipboard, the toolkit's
  // picker.
  static DocumentServices desktop(ui::WakeHandle wake);
};

// The document scanner: the scanners and the scan settings, the pages, the one document task
// (a capture or a recognition) that may run at a time, and the export of a PDF. Tasks and
// exports run on threads of their own and wake the loop when they end; the pages change only
// here, on the UI thread, in one step.
class DocumentController {
 public:
  enum class TaskKind : std::uint8_t { Capture = 0, Recognition = 1, None = 2 };

  // An in-memory controller offers the sample scanner only, whose page is made at once
  // without a thread; otherwise the scanners are read once, when look_for_scanners is first
  // called.
  DocumentController(bool in_memory, DocumentServices services);
  ~DocumentController();
  DocumentController(const DocumentController&) = delete;
  DocumentController& operator=(const DocumentController&) = delete;

  // Asks the scanning service for its scanners on a thread of its own, the first time only:
  // finding scanners can take seconds, and only the Documents screen needs them.
  void look_for_scanners();
  bool looking_for_scanners() const { return scanner_list_.has_value(); }

  // ---- Commands ----
  // Pending while a scanner's pages come in, completed once the sample page is added, failed
  // ("document_busy", "camera.document_capture_failed") with what the status line says.
  Outcome capture_page(StatusLine& status);
  // Pending while the text is read; failed ("camera.document_ocr_failed") when it cannot start.
  Outcome recognize_selected(StatusLine& status);
  void rotate(StatusLine& status) { show(model_.rotate_selected(busy()), status); }
  void remove(StatusLine& status) { show(model_.remove_selected(busy()), status); }
  void move(bool later, StatusLine& status);
  void copy_text(StatusLine& status);
  void begin_crop(StatusLine& status);
  void apply_crop(StatusLine& status) { show(model_.apply_crop(), status); }
  void cancel_crop(StatusLine& status);
  // ExportDocument: asks where to save (pending), unless there is nothing to save or a save is
  // under way ("camera.document_export_failed").
  Outcome begin_export(const std::vector<std::string>& pick_command, StatusLine& status);
  // The choices a setting's popover lists; none for the scanner while there is none.
  SettingChoices setting_choices(ScanSetting setting) const;
  void choose_setting(ScanSetting setting, std::size_t index, StatusLine& status);

  // ---- Update cycle ----
  // Step 1: takes the scanner list and the running task's answer, if they have come.
  void poll_task(StatusLine& status);
  // Step 2: takes the save picker's answer (and starts writing), then the written file's.
  void poll_export(StatusLine& status);

  // ---- What the screen shows ----
  const ScannedDocument& document() const { return model_.document(); }
  DocumentModel& model() { return model_; }
  const ScannerSettings& scanners() const { return scanners_; }
  // The selected scanner, when it is one of the list.
  const ScannerInfo* selected_scanner() const;
  bool busy() const { return task_.has_value(); }
  TaskKind task_kind() const { return task_kind_; }
  bool exporting() const { return save_pick_.has_value() || export_.has_value(); }
  // The action that waited was cancelled: the task is abandoned (its thread finishes on its
  // own, unread) and the controller is idle again; the save picker's answer is not read.
  void abandon_task();
  void abandon_save_pick();
  // How the last task or export ended (completed, failed or cancelled), once.
  std::optional<Outcome> take_task_outcome() { return std::exchange(task_outcome_, std::nullopt); }
  std::optional<Outcome> take_export_outcome() { return std::exchange(export_outcome_, std::nullopt); }

 private:
  struct TaskResult;
  struct ExportResult;

  void show(const std::optional<std::string>& text, StatusLine& status);
  void finish_task(Outcome outcome);
  void apply(TaskResult result, StatusLine& status);
  // A page of the running capture, added as soon as it arrives; false for the task's last message.
  bool take_captured_page(TaskResult& result, StatusLine& status);
  void start_export(std::filesystem::path chosen, StatusLine& status);

  ScannerSettings scanners_;
  DocumentServices services_;
  bool scanners_asked_ = false;
  std::optional<runtime::sync::Receiver<std::vector<ScannerInfo>>> scanner_list_;
  DocumentModel model_;

  std::optional<runtime::sync::Receiver<TaskResult>> task_;
  TaskKind task_kind_ = TaskKind::None;
  // The running capture takes a feeder's whole stack.
  bool capturing_batch_ = false;
  std::optional<Outcome> task_outcome_;

  std::optional<ui::PendingPick> save_pick_;
  std::optional<runtime::sync::Receiver<ExportResult>> export_;
  std::optional<Outcome> export_outcome_;
};

// "Scanned 10 pages": a feeder batch that ended with the feeder empty.
std::string scanned_status(std::size_t pages);

// "Recognized 12 words", with the straightening angle when there was one.
std::string recognized_status(std::size_t words, std::optional<double> deskew_angle);

}  // namespace camera
