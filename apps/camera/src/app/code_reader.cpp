#include "apps/camera/src/app/code_reader.hpp"

#include <utility>
#include <variant>

#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/payload.hpp"
#include "apps/camera/src/codes/result_action.hpp"
#include "apps/camera/src/state/records.hpp"
#include "runtime/ui/desktop/clipboard.hpp"
#include "runtime/ui/desktop/link.hpp"

namespace camera {
namespace {

constexpr std::string_view kNoCode = "No code found in that photo";

std::string found_status(const ScanHit& hit) { return std::string(kind_label(hit.kind)) + " found"; }

// What the scan history keeps of a hit; a QR code's entry names no format (see ScanRecord).
ScanRecord history_entry(const ScanHit& hit, std::int64_t now) {
  return {hit.raw, now, hit.format == CodeFormat::QrCode ? std::string() : std::string(format_identifier(hit.format))};
}

}  // namespace

CodeReaderServices CodeReaderServices::desktop(ui::WakeHandle wake) {
  return CodeReaderServices{
      .copy = ui::text_selection::clipboard_copy,
      // The outcome changes nothing here, since the payload is copied either way: nobody waits.
      .open = [](std::string target) { (void)ui::link::open_in_background(std::move(target)); },
      .pick = [](ui::PickRequest request) { return std::move(request).send(); },
      .wake = std::move(wake),
  };
}

CodeReader::CodeReader(CodeReaderServices services) : services_(std::move(services)) {}

void CodeReader::submit_live_scan(CameraWorker& worker, const std::shared_ptr<const Frame>& frame,
                                    std::uint64_t frame_number, StatusLine& status) {
  if (!frame || offered_frame_ == frame_number) return;
  offered_frame_ = frame_number;
  // A live scan would replace the chosen image's scan and drop its result as stale.
  if (image_scan_pending()) return;
  // Nor does a frame replace the previous frame's scan while it is out: its result would be
  // stale on arrival, and where decoding takes longer than a frame (a 4K camera on a slow
  // machine) every result would be, so no code would ever be shown. This frame is skipped.
  if (current_) return;
  const auto number = next_scan_number(counter_);
  if (!number) {
    status.show(number.error());
    return;
  }
  std::string label = "live:" + std::to_string(frame_number);
  if (auto queued = worker.submit_scan(CodeScan{label, frame, *number, false}); !queued) {
    // A busy worker: this frame is skipped, the next one gets its turn.
    if (queued.error().kind != WorkerRefusal::Kind::Busy) status.show(queued.error().message);
    return;
  }
  counter_ = *number;
  current_ = CurrentScan{std::move(label), *number, false};
}

void CodeReader::show_sample(std::optional<ScanHit> hit, std::uint32_t width, std::uint32_t height,
                               StatusLine& status) {
  outline_ = hit ? std::optional(LiveOutline{hit->corners, width, height}) : std::nullopt;
  result_ = std::move(hit);
  status.changed();
}

Outcome CodeReader::open_image_picker(const std::vector<std::string>& pick_command, StatusLine& status) {
  if (pick_) return failed("picker_open", "An image picker is already open");
  auto request = ui::PickRequest::open("Scan a code from an image", "Scan");
  request.thread_name(kScanPickerThreadName)
      .filter(ui::FileFilter("Images")
                  .mimetype("image/png")
                  .mimetype("image/jpeg")
                  .mimetype("image/webp")
                  .mimetype("image/gif"))
      .wake(services_.wake)
      .command(pick_command);
  pick_ = services_.pick(std::move(request));
  status.show("Choose an image containing a QR code or barcode");
  return pending();
}

void CodeReader::poll_picker(CameraWorker& worker, StatusLine& status) {
  if (!pick_) return;
  auto outcome = pick_->poll();
  if (!outcome) return;
  pick_.reset();
  if (auto* picked = std::get_if<ui::Picked>(&*outcome)) {
    dismissed_ = false;
    submit_file(worker, std::move(picked->path), status);
  } else if (std::holds_alternative<ui::PickCancelled>(*outcome)) {
    status.show("Image scan cancelled");
    finish_image_scan({ImageScanOutcome::Kind::Cancelled, "", "image scan cancelled", std::nullopt});
  } else {
    const std::string message = std::get<ui::PickFailed>(*outcome).message;
    status.fail("Could not choose an image: " + message);
    finish_image_scan({ImageScanOutcome::Kind::PickerFailed, "camera.image_picker_failed", message, std::nullopt});
  }
}

void CodeReader::submit_file(CameraWorker& worker, std::filesystem::path path, StatusLine& status) {
  const auto number = next_scan_number(counter_);
  std::expected<void, std::string> submitted;
  if (!number) {
    submitted = std::unexpected(number.error());
  } else if (auto queued =
                 worker.submit_scan(CodeScan{"portal:" + std::to_string(*number), std::move(path), *number, true});
             !queued) {
    submitted = std::unexpected(queued.error().message);
  }
  if (!submitted) {
    // The waiting action must hear of it too, or it would wait for good.
    status.show(submitted.error());
    finish_image_scan({ImageScanOutcome::Kind::Failed, "camera.scan_failed", submitted.error(), std::nullopt});
    return;
  }
  counter_ = *number;
  current_ = CurrentScan{"portal:" + std::to_string(*number), *number, true};
  status.show("Scanning image\u2026");
}

void CodeReader::collect(CameraWorker& worker, DocumentMirror& document, StatusLine& status, std::int64_t now) {
  while (auto result = worker.poll_scan()) accept_scan_result(std::move(*result), document, status, now);
}

void CodeReader::accept_scan_result(ScanResult result, DocumentMirror& document, StatusLine& status,
                                      std::int64_t now) {
  if (!current_ || current_->label != result.source_label || current_->number != result.number) return;
  current_.reset();
  if (!result.from_file) {
    accept_live(result, status);
    return;
  }
  if (!result.outcome) {
    result_.reset();
    outline_.reset();
    status.show("Scan failed: " + result.outcome.error());
    finish_image_scan({ImageScanOutcome::Kind::Failed, "camera.scan_failed", result.outcome.error(), std::nullopt});
    return;
  }
  if (!*result.outcome) {
    result_.reset();
    outline_.reset();
    status.caution(std::string(kNoCode));
    finish_image_scan({ImageScanOutcome::Kind::NotFound, "camera.code_not_found",
                       "No QR code or barcode was found in that image", std::nullopt, std::move(result.unreadable)});
    return;
  }
  ScanHit hit = std::move(**result.outcome);
  result_ = hit;
  outline_.reset();  // a chosen image is not what the viewfinder shows
  // Said first, so that a history write that fails replaces it rather than being hidden by it.
  status.show(found_status(hit));
  if (document.record(change::RecordScan{history_entry(hit, now)}, status)) document.refresh(status);
  finish_image_scan({ImageScanOutcome::Kind::Found, "", "", std::move(hit)});
}

// Live results follow the camera at frame rate. Only a new code is announced, and a code is
// let go after several frames in a row without one, so neither the status line nor the
// outline flickers while the user aims; a result from a chosen image is never cleared by
// what the camera happens to see.
void CodeReader::accept_live(ScanResult& result, StatusLine& status) {
  if (!result.outcome) {
    status.show("Scan failed: " + result.outcome.error());
    return;
  }
  if (!*result.outcome) {
    if (!outline_) return;
    // Frames share the ways of reading out among them: only one that read codes like the one
    // shown plainly has missed it.
    if (result_ && !live_frame_reads_plainly(result.number, result_->format)) return;
    if (++live_misses_ < kLiveMissesBeforeClearing) return;
    result_.reset();
    outline_.reset();
    status.changed();
    return;
  }
  ScanHit& hit = **result.outcome;
  live_misses_ = 0;
  const bool new_code = !result_ || result_->raw != hit.raw;
  outline_ = LiveOutline{hit.corners, result.width, result.height};
  result_ = std::move(hit);
  if (new_code) {
    // A card closed for one code does not hide the card of the next.
    dismissed_ = false;
    status.show(found_status(*result_));
  } else {
    status.changed();  // the outline moved with the code
  }
}

void CodeReader::dismiss(StatusLine& status) {
  dismissed_ = true;
  status.changed();
}

void CodeReader::run_action(std::size_t index, DocumentMirror& document, StatusLine& status, std::int64_t now) {
  if (!result_) return;
  const ResultActionPlan plan = plan_result_action(*result_, index);
  if (plan.open && services_.open) services_.open(*plan.open);
  auto copied = services_.copy ? services_.copy(plan.copy) : std::unexpected(std::string("no clipboard"));
  // A copy that did not happen is not reported as done.
  if (copied) {
    status.show(plan.status);
  } else {
    status.fail("Couldn't copy to the clipboard: " + copied.error());
  }
  if (document.record(change::RecordScan{history_entry(*result_, now)}, status)) document.refresh(status);
}

std::optional<LiveOutline> CodeReader::live_outline() const { return outline_; }

}  // namespace camera
