/*
 * Runs the document workflow's slow jobs away from the UI thread: listing scanners, capturing
 * pages, recognizing text and writing a PDF. Each job runs on a named detached thread that sends
 * its results over an unbounded channel and then wakes the UI. The UI thread collects the results
 * by calling poll_task and poll_export, which read the channels without blocking, update model_
 * and the StatusLine, and store an Outcome for the caller to take. Capture and recognition share
 * the single task_ receiver, so both check busy() before starting. Export has its own receiver and
 * first waits for a save picker.
 */
#include "apps/camera/src/app/document_controller.hpp"

#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

#include "apps/camera/src/document/pdf.hpp"
#include "runtime/devices/devices.hpp"
#include "runtime/sync/thread.hpp"
#include "runtime/ui/desktop/clipboard.hpp"

namespace camera {
namespace {

// Shown and recorded when a task or export channel disconnects before its thread has sent a final
// message.
constexpr std::string_view kWorkerStopped = "Document processing stopped unexpectedly";

// A scanned page with its display copy, made on the capture thread.
struct PageArrived {
  // The full scanned page joins the document. display is the copy the screen draws; it is built on
  // the capture thread so the UI thread does not have to make it.
  image::RgbaImage page;
  std::shared_ptr<const image::RgbaImage> display;
};
struct TextRecognized {
  std::size_t index = 0;
  // Index of the page that was selected when recognition started; apply checks it again before
  // storing.
  ocr::OcrOutput output;
};
struct RecognitionFailed {
  std::size_t index = 0;
  ocr::OcrError error;
};

}  // namespace

// What a task thread sends, once, before it ends.
struct DocumentController::TaskResult {
  // A capture sends one PageArrived per page and then a CaptureEnded. Recognition sends exactly
  // one TextRecognized or RecognitionFailed.
  std::variant<PageArrived, CaptureEnded, TextRecognized, RecognitionFailed> message;
};

// What the export thread sends: the written file's status line, or why it was not written.
struct DocumentController::ExportResult {
  // On success the value is the status text naming the saved file. On failure the error text is
  // shown as a failure.
  std::expected<std::string, std::string> saved;
};

// One page reads "Scanned 1 page"; any other count, zero included, uses the plural, as in "Scanned
// 3 pages".
std::string scanned_status(std::size_t pages) {
  return "Scanned " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The angle's sign is dropped and it is rounded to one decimal. For example, 12 words with an
// angle of -2.34 give "Recognized 12 words · Straightened 2.3°"; without an angle only the word
// count is shown.
std::string recognized_status(std::size_t words, std::optional<double> deskew_angle) {
  std::string text = "Recognized " + std::to_string(words) + " words";
  if (deskew_angle) {
    char angle[32];
    std::snprintf(angle, sizeof angle, "%.1f", std::fabs(*deskew_angle));
    text += " \u00B7 Straightened " + std::string(angle) + "\u00B0";
  }
  return text;
}

DocumentServices DocumentServices::desktop(ui::WakeHandle wake) {
  // Wires in the real scanner listing, scanning service, text recognizer, clipboard and save
  // picker, together with the window's wake handle so that threads can prompt a poll.
  return DocumentServices{
      .list_scanners = runtime::devices::scanners,
      .scan = scan_with_service,
      .recognize = ocr::recognize_image,
      .copy = ui::text_selection::clipboard_copy,
      .pick = [](ui::PickRequest request) { return std::move(request).send(); },
      .wake = std::move(wake),
  };
}

// An in-memory controller starts with sample scanners and counts them as already asked, so
// look_for_scanners never starts a thread for it.
DocumentController::DocumentController(bool in_memory, DocumentServices services)
    : scanners_(in_memory ? ScannerSettings::sample() : ScannerSettings({}, false)),
      services_(std::move(services)),
      scanners_asked_(in_memory) {}

void DocumentController::look_for_scanners() {
  // The flag is set before spawning, so a thread that fails to start is not retried and the
  // scanner list stays as it was constructed.
  if (scanners_asked_) return;
  scanners_asked_ = true;
  auto [sender, receiver] = runtime::sync::unbounded<std::vector<ScannerInfo>>();
  auto thread = runtime::sync::spawn_named(
      kScannerListThreadName,
      [sender = std::move(sender), list = services_.list_scanners, wake = services_.wake]() mutable {
        // A service that fails offers no scanners.
        auto scanners = list ? list() : std::unexpected(std::string("no scanning service"));
        (void)sender.send(scanners ? std::move(*scanners) : std::vector<ScannerInfo>{});
        wake.wake();
      });
  if (!thread) return;
  thread->detach();
  // Kept so that poll_task can read the list once it arrives.
  scanner_list_ = std::move(receiver);
}

DocumentController::~DocumentController() = default;

// Returns null when nothing is selected, or when the selected id is not among the listed scanners.
const ScannerInfo* DocumentController::selected_scanner() const {
  const auto& selected = scanners_.selected_scanner();
  if (!selected) return nullptr;
  for (const auto& scanner : scanners_.scanners()) {
    if (scanner.id == *selected) return &scanner;
  }
  return nullptr;
}

void DocumentController::show(const std::optional<std::string>& text, StatusLine& status) {
  if (text) status.show(*text);
  // changed is called even when there is no text, so a state change is signalled even when there
  // is nothing to say.
  status.changed();
}

void DocumentController::move(bool later, StatusLine& status) {
  // Page order is fixed while a task runs. Otherwise the crop editor is closed before the selected
  // page moves.
  if (busy()) return;
  model_.close_crop_editor();
  show(model_.move_selected(later, false), status);
}

void DocumentController::copy_text(StatusLine& status) {
  const auto copy = model_.copy_text();
  if (!copy) {
    status.show("No recognized text to copy");
    return;
  }
  if (copy->clipboard) {
    // The clipboard is used only when the model offers text for it. A missing copy service counts
    // as a copy failure with the reason "no clipboard".
    auto copied = services_.copy ? services_.copy(*copy->clipboard) : std::unexpected(std::string("no clipboard"));
    if (!copied) {
      status.fail("Couldn't copy to the clipboard: " + copied.error());
      return;
    }
  }
  status.show(copy->status);
}

void DocumentController::begin_crop(StatusLine& status) {
  // A change is signalled only when the crop editor actually opened.
  if (model_.begin_crop(busy())) status.changed();
}

void DocumentController::cancel_crop(StatusLine& status) {
  model_.cancel_crop();
  status.changed();
}

// ---- Tasks ---------------------------------------------------------------------

Outcome DocumentController::capture_page(StatusLine& status) {
  if (busy()) return failed("document_busy", "Wait for the current document task");
  model_.close_crop_editor();
  // The source is either a sample page, which is added at once, or a ScanRequest for the scanning
  // service.
  auto source = scanners_.capture_source();
  if (!source) {
    status.show(source.error());
    return failed("camera.document_capture_failed", std::move(source.error()));
  }
  if (std::holds_alternative<SamplePage>(*source)) {
    status.show(model_.add_page(sample_document_page()));
    return completed();
  }
  auto request = std::get<ScanRequest>(std::move(*source));
  // Any paper source other than the flatbed counts as a batch, which ends with a page-count status
  // instead of a per-page one.
  const bool batch = request.options.paper_source != PaperSource::Flatbed;
  auto [sender, receiver] = runtime::sync::unbounded<TaskResult>();
  // The callback runs on the capture thread for every message. Its return value reports whether
  // the receiver still accepted the message.
  auto started = start_capture(std::move(request), services_.scan ? services_.scan : scan_with_service,
                               [sender = std::move(sender), wake = services_.wake](CaptureMessage message) mutable {
                                 TaskResult result;
                                 if (auto* page = std::get_if<image::RgbaImage>(&message)) {
                                   auto display = display_copy(*page);
                                   result.message = PageArrived{std::move(*page), std::move(display)};
                                 } else {
                                   result.message = std::get<CaptureEnded>(std::move(message));
                                 }
                                 const bool listened = sender.send(std::move(result)).has_value();
                                 wake.wake();
                                 return listened;
                               });
  if (!started) {
    status.fail(started.error());
    return failed("camera.document_capture_failed", std::move(started.error()));
  }
  // The receiver, task kind and batch flag are stored only after the capture has started, so a
  // failed start leaves no task behind.
  task_ = std::move(receiver);
  task_kind_ = TaskKind::Capture;
  capturing_batch_ = batch;
  status.changed();
  return pending();
}

Outcome DocumentController::recognize_selected(StatusLine& status) {
  const ScannedDocument& document = model_.document();
  // Fails when a task is running or when no valid page is selected, which includes an empty
  // document.
  if (busy() || document.selected >= document.pages.size()) {
    return failed("camera.document_ocr_failed", "Text recognition could not start");
  }
  auto [sender, receiver] = runtime::sync::unbounded<TaskResult>();
  const std::size_t index = document.selected;
  const std::string_view code = scanners_.language_code();
  // The thread captures the page and its index by value, so it works from the page as it was when
  // recognition started.
  auto thread = runtime::sync::spawn_named(
      kRecognitionThreadName, [sender = std::move(sender), recognize = services_.recognize, wake = services_.wake,
                               page = document.pages[index], code, index]() mutable {
        runtime::sync::lower_current_thread_priority();
        // The crop and the turn are applied here, off the UI thread; the page shares its
        // captured image with the document.
        auto output = recognize(effective_image(page), code);
        if (output) {
          (void)sender.send(TaskResult{TextRecognized{index, std::move(*output)}});
        } else {
          (void)sender.send(TaskResult{RecognitionFailed{index, std::move(output.error())}});
        }
        wake.wake();
      });
  // task_ stays empty on failure, so no task is left pending.
  if (!thread) {
    status.fail("Text recognition could not start. Try again in a moment.");
    return failed("camera.document_ocr_failed", "Text recognition could not start. Try again in a moment.");
  }
  thread->detach();
  task_ = std::move(receiver);
  task_kind_ = TaskKind::Recognition;
  status.changed();
  return pending();
}

void DocumentController::poll_task(StatusLine& status) {
  // The scanner list arrives once. A value replaces the scanner settings, while a disconnection
  // with no value keeps the old ones; either way the receiver is dropped.
  if (scanner_list_) {
    auto list = scanner_list_->try_recv();
    if (list || list.error() == runtime::sync::TryRecvError::Disconnected) {
      if (list) scanners_ = ScannerSettings(std::move(*list), false);
      scanner_list_.reset();
      status.changed();
    }
  }
  // All pages that have arrived are drained in one call. The first message that is not a page, or
  // a disconnection, ends the task. An empty channel returns and leaves the task for the next
  // poll.
  while (task_) {
    auto received = task_->try_recv();
    if (!received && received.error() == runtime::sync::TryRecvError::Empty) return;
    if (received && take_captured_page(*received, status)) continue;
    // The task is cleared before its final message is applied, so the message's own outcome is
    // what finish_task records.
    task_.reset();
    task_kind_ = TaskKind::None;
    status.changed();
    if (!received) {
      status.show(std::string(kWorkerStopped));
      finish_task(failed("camera.document_worker_stopped", std::string(kWorkerStopped)));
      return;
    }
    apply(std::move(*received), status);
  }
}

// Pages of a batch join the document as they come, so a jam on the fifth sheet keeps the four
// before it, and the screen shows the stack growing.
bool DocumentController::take_captured_page(TaskResult& result, StatusLine& status) {
  // Returns false for every message other than a page, leaving it to apply.
  auto* arrived = std::get_if<PageArrived>(&result.message);
  if (arrived == nullptr) return false;
  status.show(model_.add_page(std::move(arrived->page), std::move(arrived->display)));
  return true;
}

void DocumentController::apply(TaskResult result, StatusLine& status) {
  std::visit(
      [&](auto& message) {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, PageArrived>) {
          return;  // taken by take_captured_page
        } else if constexpr (std::is_same_v<T, CaptureEnded>) {
          // A scan error is reported to the user by its kind and recorded as a failure instead of
          // a completion.
          if (message.end.error) {
            const std::string text(scan_error_message(message.end.error->kind));
            status.show(text);
            finish_task(failed("camera.document_capture_failed", text));
            return;
          }
          // A single page has said "Page N captured" already.
          if (capturing_batch_) status.show(scanned_status(message.end.pages));
        } else if constexpr (std::is_same_v<T, TextRecognized>) {
          // The page list is locked while a task runs, so the index still names the page.
          if (message.index < model_.document().pages.size()) {
            // The words are counted before the output is moved into the model. An index past the
            // end stores nothing, but the task still completes.
            const std::size_t words = message.output.recognized.words.size();
            const auto angle = message.output.deskew_angle;
            model_.store_recognition(message.index, std::move(message.output.recognized), angle);
            status.show(recognized_status(words, angle));
          }
        } else {
          const std::string text(ocr::ocr_error_message(message.error));
          // Recognition that could not run is a failure; a page or language it cannot take
          // says what to change instead.
          const auto kind = message.error.kind;
          const bool could_not_run = kind == ocr::OcrErrorKind::EngineMissing ||
                                     kind == ocr::OcrErrorKind::EngineFailed || kind == ocr::OcrErrorKind::Io;
          status.show(text, could_not_run ? ui::toast::Tone::Failure : ui::toast::Tone::Plain);
          finish_task(failed("camera.document_ocr_failed", text));
          return;
        }
        // Reached by a capture that ended without error and by recognition results, whether or not
        // they were stored.
        finish_task(completed());
      },
      result.message);
}

// Overwrites any outcome that has not been taken yet.
void DocumentController::finish_task(Outcome outcome) { task_outcome_ = std::move(outcome); }

// ---- Export ------------------------------------------------------------------------

Outcome DocumentController::begin_export(const std::vector<std::string>& pick_command, StatusLine& status) {
  // An empty document has nothing to export, and a second export is refused while one is under
  // way.
  if (model_.document().pages.empty()) {
    return failed("camera.document_export_failed", "Document export could not start");
  }
  if (exporting()) return failed("camera.document_export_failed", "A document export is already under way");
  auto request = ui::PickRequest::save("Save scanned document", "Save");
  request.thread_name(kSavePickerThreadName)
      .current_name("Scanned document.pdf")
      .wake(services_.wake)
      .command(pick_command);
  // The picker's answer arrives later, through poll_export.
  save_pick_ = services_.pick(std::move(request));
  status.changed();
  return pending();
}

void DocumentController::poll_export(StatusLine& status) {
  // The save picker is checked first. A chosen path starts the export thread, whose channel is
  // then read from this same call onward.
  if (save_pick_) {
    if (auto outcome = save_pick_->poll()) {
      save_pick_.reset();
      status.changed();
      if (auto* picked = std::get_if<ui::Picked>(&*outcome)) {
        start_export(std::move(picked->path), status);
      } else if (std::holds_alternative<ui::PickCancelled>(*outcome)) {
        export_outcome_ = cancelled("document export cancelled");
      } else {
        const std::string text = "Could not open save location: " + std::get<ui::PickFailed>(*outcome).message;
        status.fail(text);
        export_outcome_ = failed("camera.document_export_failed", text);
      }
    }
  }
  if (!export_) return;
  auto received = export_->try_recv();
  // An empty channel means the PDF is still being written; the next poll looks again.
  if (!received && received.error() == runtime::sync::TryRecvError::Empty) return;
  export_.reset();
  status.changed();
  if (!received) {
    status.show(std::string(kWorkerStopped));
    export_outcome_ = failed("camera.document_export_failed", std::string(kWorkerStopped));
    return;
  }
  if (!received->saved) {
    status.fail(received->saved.error());
    export_outcome_ = failed("camera.document_export_failed", received->saved.error());
    return;
  }
  status.show(*received->saved);
  export_outcome_ = completed();
}

// Encoding the pages takes a while, so the file is built and written on a thread of its own
// (with the pool that makes its pages), from a copy of the document as it was when the place
// was chosen; the copy shares the captured images with the pages.
void DocumentController::start_export(std::filesystem::path chosen, StatusLine& status) {
  auto [sender, receiver] = runtime::sync::unbounded<ExportResult>();
  auto thread = runtime::sync::spawn_named(
      kExportThreadName, [sender = std::move(sender), wake = services_.wake, document = model_.document(),
                          target = pdf_target(chosen)]() mutable {
        runtime::sync::lower_current_thread_priority();  // and the page threads it starts
        const auto bytes = write_document_pdf(document);
        // A failed encoding skips the save, and its message carries the same "Could not save
        // document" prefix that a failed spawn uses.
        std::expected<void, std::string> saved =
            bytes ? save_pdf(target, *bytes) : std::unexpected("Could not save document: " + bytes.error());
        (void)sender.send(ExportResult{saved ? std::expected<std::string, std::string>(saved_status(target))
                                             : std::unexpected(std::move(saved.error()))});
        wake.wake();
      });
  // Without a thread no receiver is stored, so the failure is recorded at once.
  if (!thread) {
    const std::string text = "Could not save document: " + thread.error();
    status.fail(text);
    export_outcome_ = failed("camera.document_export_failed", text);
    return;
  }
  thread->detach();
  export_ = std::move(receiver);
  status.show("Saving document\u2026");
}

// ---- Settings ------------------------------------------------------------------------

SettingChoices DocumentController::setting_choices(ScanSetting setting) const {
  const auto title = [setting]() -> std::string_view {
    switch (setting) {
      case ScanSetting::Scanner: return "Document scanner";
      case ScanSetting::Resolution: return "Scan resolution";
      case ScanSetting::Color: return "Scan color";
      case ScanSetting::Source: return "Paper source";
      case ScanSetting::Language: return "Text language";
    }
    // Reached only for a value outside the listed settings, which gives an empty title.
    return "";
  };
  return SettingChoices{std::string(title()), scanners_.choice_labels(setting), scanners_.chosen_index(setting)};
}

void DocumentController::choose_setting(ScanSetting setting, std::size_t index, StatusLine& status) {
  // The scanner settings decide what status, if any, follows the choice.
  show(scanners_.choose(setting, index), status);
}

void DocumentController::abandon_task() {
  // Drops the task's receiver without recording an outcome, so any message the detached thread
  // still sends is never read.
  task_.reset();
  task_kind_ = TaskKind::None;
}

// Drops the pending save picker without recording an export outcome.
void DocumentController::abandon_save_pick() { save_pick_.reset(); }

}  // namespace camera
