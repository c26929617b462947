// The camera as the action framework sees it: the catalogue built from the record, the
// invocations it carries out and the outcomes it reports, the launches of Photos and Video
// Player, and the search entries published after every tick.

#include <algorithm>

#include "apps/camera/src/actions/invocation.hpp"
#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/codes/payload.hpp"
#include "apps/camera/src/state/overloaded.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "apps/camera/src/state/history.hpp"

namespace camera {
namespace {

using actions::ActionOutcome;

// Text that came from outside (a scanned code) as a JSON string that can always be written:
// bytes that are not UTF-8 become U+FFFD.
std::string json_safe(const std::string& text) {
  // Dumping with error_handler_t::replace turns invalid UTF-8 into U+FFFD. Parsing that dump back
  // gives a std::string that is valid UTF-8, so a later dump of any JSON holding it cannot throw.
  return nlohmann::json::parse(
             nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false)
      .get<std::string>();
}

// A file opened from outside: read is done, whatever it held; one that could not be read
// fails with the reason.
ActionOutcome from_opened_image(const ImageScanOutcome& outcome) {
  // An unreadable file is reported as camera.scan_failed with its reason, whatever its kind says.
  if (!outcome.unreadable.empty()) return actions::failed("camera.scan_failed", outcome.unreadable);
  if (outcome.kind == ImageScanOutcome::Kind::Failed) return actions::failed(outcome.code, outcome.message);
  // Any other kind, including one that found no code, completes with an empty object: the file was
  // read.
  return completed(nlohmann::json::object());
}

// For an image picked through an invocation. A find completes with the code's details, a cancel is
// reported as Cancelled, and every other kind fails with the outcome's own code and message.
ActionOutcome from_image_outcome(const ImageScanOutcome& outcome) {
  switch (outcome.kind) {
    case ImageScanOutcome::Kind::Found: {
      nlohmann::json value = nlohmann::json::object();
      // A Found outcome without a hit completes with an empty object, with no payload, format or
      // kind.
      if (outcome.hit) {
        value["payload"] = json_safe(outcome.hit->raw);
        value["format"] = outcome.hit->format;
        value["kind"] = std::string(kind_label(outcome.hit->kind));
      }
      return completed(std::move(value));
    }
    case ImageScanOutcome::Kind::Cancelled: return actions::outcome::Cancelled{"image scan cancelled"};
    default: return actions::failed(outcome.code, outcome.message);
  }
}

}  // namespace

// This one snapshot drives both the catalogue's availability and operation_unavailability, so what
// is listed as available and what is refused agree.
CatalogueState CameraApp::catalogue_state() const {
  return CatalogueState{
      .camera_usable = cameras_.usable(),
      .mode = capture_.mode(),
      .recording = capture_.recording(),
      .facing = document_.facing(),
      .selected_device = cameras_.current_device(),
      .devices = cameras_.cameras(),
      .settings = document_.settings(),
      .recent_capture = document_.recent_capture(),
      .image_picker_open = codes_.pick_pending(),
      .document_busy = documents_.busy(),
      // Until the scanners are listed a capture is offered: it waits for the list.
      .scanner_selected = documents_.selected_scanner() != nullptr || documents_.looking_for_scanners(),
      .page_selected = !documents_.document().pages.empty(),
  };
}

// Rebuilt from the current state on each call; nothing is cached.
actions::Resource CameraApp::action_resource() const { return build_action_resource(catalogue_state()); }

ActionOutcome CameraApp::invoke_action(const actions::InvocationId& invocation, std::string_view address,
                                       std::optional<std::string_view> payload_json) {
  // A malformed address fails before any state is touched.
  const auto target = read_action_address(address);
  if (!target) return actions::outcome::Failed{target.error()};
  // The scanners are looked for the first time anyone asks about documents.
  if (target->resource == "camera.document-scanner") documents_.look_for_scanners();
  const actions::Resource root = action_resource();
  // check_invocation finds the action in the freshly built tree and settles the payload, using the
  // catalogue's own payload when none was sent.
  auto checked = check_invocation(root, *target, payload_json);
  if (!checked) return actions::outcome::Failed{std::move(checked.error())};
  const actions::ActionSpec* spec = checked->spec;
  const nlohmann::json& payload = checked->payload;

  // There are three routes, by payload kind: an operation, a record change, and otherwise a
  // launch.
  if (spec->payload_kind() == kOperationKind) {
    auto op = parse_operation(payload);
    if (!op) return actions::outcome::Failed{op.error()};
    return run_operation(*op, invocation);
  }
  // A record change is decoded, written back out with to_json, and committed with a context
  // holding the action's title and that JSON. The document is then refreshed and the JSON kept for
  // the toolkit.
  if (spec->payload_kind() == kRecordPayloadKind) {
    auto record = decode_action(payload.dump());
    if (!record) return actions::failed("camera.invalid_payload", "The payload is not a camera change");
    const std::string json = to_json(*record);
    actions::ActionContext context;
    context.title = spec->title();
    context.payload_json = json;
    status_.changed();
    if (auto committed = commit(document_.session().document(), document_.session().history(), *record, &context);
        !committed) {
      return actions::failed("camera.commit_failed", "Couldn't save change: " + committed.error());
    }
    document_.refresh(status_);
    // A later commit replaces a value the toolkit has not yet taken.
    actions_.pending_value = nlohmann::json::parse(json, nullptr, false);
    return completed();
  }
  // Launches: Photos itself, or the latest capture in its owning application.
  const bool photos = target->action == "open-photos";
  // Every action that is not open-photos opens the latest capture.
  return handle_command(photos ? CameraCommand(command::OpenPhotos{}) : CameraCommand(command::OpenRecentCapture{}));
}

// Used by follow_actions for a deferred page capture. Unlike invoke_action it skips the catalogue
// lookup, so operation_unavailability applies the catalogue's refusals here.
ActionOutcome CameraApp::begin_operation(std::string_view payload_json, const actions::InvocationId& invocation) {
  auto op = parse_operation(payload_json);
  if (!op) return actions::outcome::Failed{op.error()};
  // The same refusals as the catalogue's: an operation it lists as unavailable is refused.
  if (auto refused = operation_unavailability(*op, catalogue_state())) {
    return actions::failed(std::move(refused->code), std::move(refused->message));
  }
  return run_operation(*op, invocation);
}

ActionOutcome CameraApp::run_operation(const CameraOperation& op, const actions::InvocationId& invocation) {
  // The command's own outcome, with the invocation kept to report it when the work is pending.
  const auto run = [&](const CameraCommand& command, auto& waiting) {
    Outcome outcome = handle_command(command);
    if (is_pending(outcome)) {
      if constexpr (std::is_same_v<std::decay_t<decltype(waiting)>, std::optional<PendingCapture>>) {
        waiting = PendingCapture{invocation, pending_job(outcome)};
      } else {
        waiting = invocation;
      }
    }
    return outcome;
  };
  return std::visit(
      Overloaded{
          [&](const operation::Reveal& reveal) { return handle_command(command::ShowScreen{reveal.screen}); },
          [&](const operation::Capture&) {
            // There is one photo slot, so a second photo invocation is refused rather than
            // overwriting the first one's link to its report.
            if (actions_.photo) return actions::failed("camera.busy", "A photo is already being taken");
            return run(command::Shutter{}, actions_.photo);
          },
          [&](const operation::ToggleRecording&) {
            // The recording slot covers both starting and stopping. Whether capture_ reports a
            // recording decides which of the two the message names.
            if (actions_.recording) {
              return actions::failed("camera.busy", capture_.recording()
                                                        ? "The recording is already being stopped"
                                                        : "The last recording is still being started or saved");
            }
            return run(command::Shutter{}, actions_.recording);
          },
          [&](const operation::RetryCamera&) { return handle_command(command::RefreshCameras{}); },
          [&](const operation::OpenCameraPrivacySettings&) {
            return run(command::OpenPrivacySettings{}, actions_.privacy_open);
          },
          [&](const operation::SelectCamera& select) {
            const auto cameras = cameras_.cameras();
            // The device must be among the cameras listed right now; a path that has gone away is
            // refused with camera.unknown_device instead of being passed on.
            if (std::ranges::find(cameras, select.device) == cameras.end()) {
              return actions::failed("camera.unknown_device", "That camera is no longer available");
            }
            return handle_command(command::SelectCamera{select.device});
          },
          [&](const operation::ImportCodeImage&) {
            if (actions_.image_pick) return actions::failed("picker_open", "An image picker is already open");
            return run(command::ImportCodeImage{}, actions_.image_pick);
          },
          [&](const operation::CaptureDocumentPage&) {
            // While the scanners are still being listed, the invocation is parked and reported as
            // pending, and follow_actions begins it once the list has arrived. Only one capture
            // can be parked; a second is refused.
            if (documents_.looking_for_scanners()) {
              if (actions_.capture_after_listing) {
                return actions::failed("document_busy", "Wait for the current document task");
              }
              actions_.capture_after_listing = invocation;
              return pending();
            }
            // Page capture and text recognition both wait in the document_task slot.
            return run(command::CaptureDocumentPage{}, actions_.document_task);
          },
          [&](const operation::RotateDocumentPage&) { return handle_command(command::RotatePage{}); },
          [&](const operation::RecognizeDocumentPage&) {
            return run(command::RecognizeText{}, actions_.document_task);
          },
          [&](const operation::CopyDocumentText&) { return handle_command(command::CopyDocumentText{}); },
          [&](const operation::ExportDocument&) {
            // One export can wait at a time; a second one is refused.
            if (actions_.document_export) {
              return actions::failed("camera.document_export_failed", "A document export is already under way");
            }
            return run(command::ExportDocument{}, actions_.document_export);
          },
          [&](const operation::BeginDocumentCrop&) { return handle_command(command::BeginCrop{}); },
          [&](const operation::MoveDocumentPageEarlier&) { return handle_command(command::MovePageEarlier{}); },
          [&](const operation::MoveDocumentPageLater&) { return handle_command(command::MovePageLater{}); },
          [&](const operation::RemoveDocumentPage&) { return handle_command(command::RemovePage{}); },
      },
      op);
}

// Finds the slot that holds this invocation, clears it and reports Cancelled for it. Returns false
// when no slot holds it.
bool CameraApp::action_cancelled(const actions::InvocationId& invocation) {
  // The work itself goes on (a photo is still saved); only its report is dropped.
  const auto cancel = [&](auto& link, std::string_view message) {
    if (!link) return false;
    // Capture slots keep the id inside a PendingCapture; the other slots hold the id itself.
    const actions::InvocationId id = [&] {
      if constexpr (std::is_same_v<std::decay_t<decltype(*link)>, PendingCapture>) {
        return link->invocation;
      } else {
        return *link;
      }
    }();
    if (id != invocation) return false;
    link.reset();
    actions_.reports.report(invocation, actions::outcome::Cancelled{std::string(message)});
    return true;
  };
  // A photo or recording cancel returns before status_.changed(), and nothing is abandoned.
  if (cancel(actions_.photo, "photo save cancelled") || cancel(actions_.recording, "video finalization cancelled")) {
    return true;
  }
  if (cancel(actions_.image_pick, "image scan cancelled")) {
    // For the other slots the underlying pick, task or save picker is abandoned too, if there is
    // one.
    codes_.abandon_pick();
  } else if (cancel(actions_.capture_after_listing, "document task cancelled")) {
    // Nothing started yet: the list still arrives, and nothing is scanned.
  } else if (cancel(actions_.document_task, "document task cancelled")) {
    documents_.abandon_task();
  } else if (cancel(actions_.document_export, "document export cancelled")) {
    documents_.abandon_save_pick();
  } else if (cancel(actions_.privacy_open, "opening the privacy settings cancelled")) {
    // The desktop is asked all the same; its answer is no longer reported.
  } else {
    return false;
  }
  status_.changed();
  return true;
}

// Called each tick for a capture slot. It first waits for the countdown's end to learn the job,
// then waits for that job's outcome, and reports and clears the slot once the outcome is known.
// While nothing has ended, the slot stays as it is.
void CameraApp::settle_capture(std::optional<PendingCapture>& waiting) {
  if (!waiting) return;
  if (!waiting->job) {
    std::optional<Outcome> ended = capture_.take_countdown_end();
    if (!ended) return;
    // The countdown's press handed the work to a job, or ended there.
    waiting->job = pending_job(*ended);
    if (!waiting->job) {
      actions_.reports.report(waiting->invocation, std::move(*ended));
      waiting.reset();
      return;
    }
  }
  if (std::optional<Outcome> outcome = capture_.take_job_outcome(*waiting->job)) {
    actions_.reports.report(waiting->invocation, std::move(*outcome));
    waiting.reset();
  }
}

void CameraApp::follow_actions() {
  if (actions_.capture_after_listing && !documents_.looking_for_scanners()) {
    // The scanners are known now: the capture is checked as the catalogue checks it, and begun.
    const actions::InvocationId id = *std::exchange(actions_.capture_after_listing, std::nullopt);
    ActionOutcome outcome = begin_operation(to_json(CameraOperation{operation::CaptureDocumentPage{}}).dump(), id);
    if (!std::holds_alternative<actions::outcome::Pending>(outcome)) actions_.reports.report(id, std::move(outcome));
  }
  // Outcomes are taken every tick, waited for or not, so that none is left for a later action.
  if (auto outcome = codes_.take_image_outcome()) {
    if (auto id = std::exchange(actions_.image_pick, std::nullopt)) {
      actions_.reports.report(*id, from_image_outcome(*outcome));
    } else if (auto opened = std::exchange(actions_.image_open, std::nullopt)) {
      actions_.reports.report(*opened, from_opened_image(*outcome));
    }
  }
  if (auto outcome = documents_.take_task_outcome()) {
    if (auto id = std::exchange(actions_.document_task, std::nullopt)) {
      actions_.reports.report(*id, std::move(*outcome));
    }
  }
  if (auto outcome = documents_.take_export_outcome()) {
    if (auto id = std::exchange(actions_.document_export, std::nullopt)) {
      actions_.reports.report(*id, std::move(*outcome));
    }
  }
  if (auto outcome = cameras_.take_privacy_outcome(status_)) {
    if (auto id = std::exchange(actions_.privacy_open, std::nullopt)) actions_.reports.report(*id, std::move(*outcome));
  }
  // Capture slots are settled after the other outcomes on every tick.
  settle_capture(actions_.photo);
  settle_capture(actions_.recording);

  // Invocations queued on each bound launcher are delivered now. A delivery that fails is only
  // shown in the status; no invocation hears of it.
  for (Launcher* launcher : {&actions_.photos, &actions_.video_player}) {
    if (!launcher->binding) continue;
    for (const actions::ControlInvocation& queued : launcher->binding->take_queued()) {
      if (auto delivered = actions_.deliver(queued); !delivered) {
        status_.fail("Couldn't open " + launcher->name + ": " + delivered.error());
      }
    }
  }
  // Queued open-photos invocations are delivered the same way, and their failures are shown under
  // Photos' name.
  if (actions_.open_photos) {
    for (const actions::ControlInvocation& queued : actions_.open_photos->take_queued()) {
      if (auto delivered = actions_.deliver(queued); !delivered) {
        status_.fail("Couldn't open " + actions_.photos.name + ": " + delivered.error());
      }
    }
  }

  // Published last, so the search sees this tick's state. On refusal the previous entries stay and
  // the status says so.
  if (auto published = publish_search_entries(*actions_.search, action_resource()); !published) {
    status_.show("Camera search kept its previous actions: " + published.error());
  }
}

// Invokes the open-photos binding with the Photos application id and, when a library directory is
// known, that directory's file URI.
Outcome CameraApp::open_photos() {
  if (!actions_.open_photos) {
    status_.show("Photos is unavailable in this Camera session");
    return actions::failed("camera.launch_failed", "Photos is unavailable in this Camera session");
  }
  actions::ActionArgs arguments = actions::ActionArgs().with_text("application_id", actions_.photos.app_id);
  if (const auto& library = storage_.library_dir()) {
    arguments = std::move(arguments).with_text("uri", "file://" + library->string());
  }
  // A failure is shown in the status and returned as camera.launch_failed with the same text.
  if (auto invoked = actions_.open_photos->invoke(std::move(arguments), actions_.log); !invoked) {
    std::string text = "Couldn't open " + actions_.photos.name + ": " + invoked.error().display();
    status_.fail(text);
    return actions::failed("camera.launch_failed", std::move(text));
  }
  status_.show("Opening Photos…");
  return completed();
}

// Checks in order that a capture exists, that it has a portable media id, that its file is in the
// blob store and that its bytes load. Only then does it pick Video Player for a video and Photos
// otherwise, and invoke that launcher with the app id, the file name and the file URI. Each
// refusal shows a status and returns camera.launch_failed.
Outcome CameraApp::open_recent_capture() {
  const auto fail = [this](std::string text, ui::toast::Tone tone = ui::toast::Tone::Plain) {
    status_.show(text, tone);
    return actions::failed("camera.launch_failed", std::move(text));
  };
  const auto& recent = document_.recent_capture();
  if (!recent) return fail("Take a capture before opening it");
  if (recent->media_id.empty()) return fail("Latest capture is not available as portable media");
  if (!is_portable_media_id(recent->media_id)) return fail("Latest capture has an invalid portable media identity");
  const auto& store = storage_.blob_store();
  // Without a blob store there is no file, which ends in the "bytes are unavailable" message.
  const auto blob = store ? portable_file(*store, recent->media_id) : std::nullopt;
  if (!blob || !load_portable(*store, recent->media_id)) {
    return fail("Latest capture bytes are unavailable on this device");
  }
  Launcher& owner = recent->kind == CameraMode::Video ? actions_.video_player : actions_.photos;
  if (!owner.binding) return fail(owner.name + " handoff is unavailable in this Camera session");
  auto arguments = actions::ActionArgs()
                       .with_text("application_id", owner.app_id)
                       .with_text("media", blob->filename().string())
                       .with_text("uri", "file://" + blob->string());
  if (auto invoked = owner.binding->invoke(std::move(arguments), actions_.log); !invoked) {
    return fail("Couldn't open " + owner.name + ": " + invoked.error().display(), ui::toast::Tone::Failure);
  }
  status_.show("Opening latest capture in " + owner.name + "…");
  return completed();
}

// A binding is listed only when its launcher or binding exists. For the recent capture, a capture
// must also exist; whether its media is readable is checked only when it is opened.
std::vector<std::string> CameraApp::semantic_action_bindings() const {
  std::vector<std::string> bindings;
  if (const auto& recent = document_.recent_capture()) {
    const Launcher& owner = recent->kind == CameraMode::Video ? actions_.video_player : actions_.photos;
    if (owner.binding) bindings.emplace_back("camera.open-recent-capture");
  }
  if (actions_.open_photos) bindings.emplace_back("camera.open-photos");
  return bindings;
}

// Busy while an export is running, an image pick is pending or a document task is running.
bool CameraApp::busy() const { return documents_.exporting() || codes_.pick_pending() || documents_.busy(); }

}  // namespace camera
