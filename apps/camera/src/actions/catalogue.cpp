/*
 * Builds the camera's action tree from a CatalogueState snapshot: a root with one entry per screen
 * and four children for capture, settings, code scanning and document scanning. Each operation
 * entry carries the operation's JSON as its payload, along with the reason
 * operation_unavailability gives when it cannot run now. Rebuilding after a state change is how
 * titles and availability stay current. Settings, mode and lens choices arrive as ready records
 * and go through add_options. Entries keep the order they are added in, and a spec the framework
 * refuses is dropped without error.
 */
#include "apps/camera/src/actions/catalogue.hpp"

#include <array>
#include <filesystem>

#include "apps/camera/src/actions/operation.hpp"
#include "apps/camera/src/state/overloaded.hpp"

namespace camera {
namespace {

// Fixes the order of the root's screen entries. The resource keeps this order, so the listing
// shows open-camera, open-scanner, open-document and open-settings in that order.
constexpr std::array<CameraScreen, 4> kScreens = {CameraScreen::Camera, CameraScreen::Scanner,
                                                  CameraScreen::Documents, CameraScreen::Settings};

using Unavailability = std::optional<actions::Unavailable>;

// Gives an unavailability only when the condition holds, so checks can be chained with or_else and
// the first one that holds decides.
Unavailability when(bool condition, std::string_view code, std::string_view message) {
  if (!condition) return std::nullopt;
  return actions::Unavailable{std::string(code), std::string(message)};
}

// Adds the entry to the resource; an entry the framework refuses is left out, the rest stays.
void add(actions::Resource& resource, std::string id, std::string title, std::optional<std::string> description,
         std::string_view kind, nlohmann::json payload, std::uint8_t level, Unavailability unavailable) {
  auto spec = actions::ActionSpec::make(std::move(id), std::move(title), std::move(description), std::string(kind),
                                        std::move(payload), level);
  // make gives nothing for a spec it rejects; the entry is then skipped and the resource stays as
  // it was.
  if (!spec) return;
  // An unavailable entry stays listed with its code and message, so callers can show why it is
  // disabled rather than lose it.
  if (unavailable) {
    resource = std::move(resource).with_action(
        std::move(*spec).unavailable(std::move(unavailable->code), std::move(unavailable->message)));
  } else {
    resource = std::move(resource).with_action(std::move(*spec));
  }
}

// Every operation entry uses kOperationKind, the operation's JSON as payload and the
// unavailability it has in this state; level is 1 unless a caller asks otherwise.
void add_operation(actions::Resource& resource, std::string id, std::string title, const CameraOperation& op,
                   const CatalogueState& state, std::uint8_t level = 1) {
  add(resource, std::move(id), std::move(title), std::nullopt, kOperationKind, to_json(op), level,
      operation_unavailability(op, state));
}

void add_options(actions::Resource& resource, const std::vector<SettingOption>& options) {
  for (const SettingOption& option : options) {
    // The option brings its own unavailability, copied into the framework's form.
    Unavailability unavailable;
    if (option.unavailable) unavailable = actions::Unavailable{option.unavailable->code, option.unavailable->message};
    // The record's JSON text is parsed back without exceptions; an option whose text does not
    // parse is skipped while the other options are still added.
    nlohmann::json record = nlohmann::json::parse(to_json(option.record), nullptr, false);
    if (record.is_discarded()) continue;
    add(resource, option.identifier, option.title, std::nullopt, kRecordPayloadKind, std::move(record), 1,
        std::move(unavailable));
  }
}

actions::Resource capture_resource(const CatalogueState& state) {
  actions::Resource capture("camera.capture", "Capture");
  // open-photos goes first and launches another application with an empty payload. Tests and the
  // JSON listing read entries by position, so the order of these calls matters.
  add(capture, "open-photos", "Open Photos", "Browse your photo library in Photos", kLaunchKind,
      nlohmann::json::object(), 1, std::nullopt);
  add_operation(capture, "capture", "Capture photo", operation::Capture{}, state);
  add_operation(capture, "retry-camera", "Refresh cameras", operation::RetryCamera{}, state);
  add_operation(capture, "open-camera-privacy", "Open camera privacy settings", operation::OpenCameraPrivacySettings{},
                state);
  // One entry per listed device, identified by device_action_id. The selected device gets "
  // (selected)" in its title and is reported as already_selected.
  for (const std::string& device : state.devices) {
    const bool selected = state.selected_device == device;
    add_operation(capture, device_action_id(device), "Use " + device + (selected ? " (selected)" : ""),
                  operation::SelectCamera{device}, state);
  }
  // One action id serves both directions; only the title follows state.recording, and availability
  // depends on the mode.
  add_operation(capture, "record", state.recording ? "Stop recording" : "Start recording",
                operation::ToggleRecording{}, state);
  // Mode choices depend on recording and lens choices on facing, so both change whenever those
  // fields do.
  add_options(capture, mode_options(state.recording));
  add_options(capture, lens_options(state.facing));
  // A recent capture adds a child resource: a video with id VID_1 gets id "camera.video:VID_1".
  // Its title is the label, or "Latest capture" when the label is empty, and its single launch
  // entry carries the capture's id.
  if (state.recent_capture) {
    actions::Resource opened(capture_resource_id(*state.recent_capture), state.recent_capture->label.empty()
                                                                            ? std::string("Latest capture")
                                                                            : state.recent_capture->label);
    add(opened, std::string(kOpenCaptureAction), "Open the verified portable capture in its owning app", std::nullopt,
        kLaunchKind, {{"capture_id", state.recent_capture->id}}, 1, std::nullopt);
    capture = std::move(capture).with_child(std::move(opened));
  }
  return capture;
}

actions::Resource document_resource(const CatalogueState& state) {
  actions::Resource documents("camera.document-scanner", "Document scanner");
  add_operation(documents, "capture-page", "Capture document page", operation::CaptureDocumentPage{}, state);
  add_operation(documents, "rotate-page", "Rotate selected page", operation::RotateDocumentPage{}, state);
  add_operation(documents, "recognize-text", "Recognize text on selected page", operation::RecognizeDocumentPage{},
                state);
  add_operation(documents, "copy-text", "Copy recognized text", operation::CopyDocumentText{}, state);
  add_operation(documents, "export-pdf", "Export searchable PDF", operation::ExportDocument{}, state);
  // Only crop-page is added at level 2; every other document entry gets the default level 1.
  add_operation(documents, "crop-page", "Crop selected page", operation::BeginDocumentCrop{}, state, 2);
  add_operation(documents, "move-page-earlier", "Move selected page earlier", operation::MoveDocumentPageEarlier{},
                state);
  add_operation(documents, "move-page-later", "Move selected page later", operation::MoveDocumentPageLater{}, state);
  add_operation(documents, "remove-page", "Remove selected page", operation::RemoveDocumentPage{}, state);
  return documents;
}

}  // namespace

// Each helper orders its checks so the more basic reason wins: camera usability comes before the
// mode, and a running document task comes before the action's own condition.
Unavailability operation_unavailability(const CameraOperation& op, const CatalogueState& state) {
  // Used by capture and record. Without a usable camera the answer is camera_unavailable whatever
  // the mode, so record in video mode still reports camera_unavailable. Otherwise the mode must be
  // the one needed.
  const auto camera = [&](CameraMode needed, std::string_view what, std::string_view code, std::string_view message) {
    return when(!state.camera_usable, "camera_unavailable", "Connect or allow a camera before " + std::string(what))
        .or_else([&] { return when(state.mode != needed, code, message); });
  };
  // One document task at a time: while it runs every entry waits, whatever else would stop it.
  const auto document = [&](bool own_condition, std::string_view code, std::string_view message) {
    return when(state.document_busy, "document_busy", "Wait for the current document task").or_else([&] {
      return when(!own_condition, code, message);
    });
  };
  // Shared by the eight actions on the selected page: document_busy first, then no_selected_page.
  const auto page = [&] {
    return document(state.page_selected, "no_selected_page", "Capture and select a page first");
  };
  // Reveal, RetryCamera and OpenCameraPrivacySettings are never unavailable, so refreshing cameras
  // and opening privacy settings work without a camera.
  const auto always = [] { return Unavailability(); };
  // There is no catch-all case, so std::visit needs a rule for every alternative; a new operation
  // in CameraOperation does not compile until it gets one here.
  return std::visit(
      Overloaded{
          [&](const operation::Reveal&) { return always(); },
          [&](const operation::Capture&) {
            return camera(CameraMode::Photo, "capturing", "photo_mode_required",
                          "Switch to photo mode before capturing");
          },
          [&](const operation::ToggleRecording&) {
            return camera(CameraMode::Video, "recording", "video_mode_required",
                          "Switch to video mode before recording");
          },
          [&](const operation::RetryCamera&) { return always(); },
          [&](const operation::OpenCameraPrivacySettings&) { return always(); },
          [&](const operation::SelectCamera& select) {
            // Only the device already selected is unavailable; with no selection every device can
            // be chosen.
            return when(state.selected_device == select.device, "already_selected", "This camera is already selected");
          },
          [&](const operation::ImportCodeImage&) {
            // Only one image picker may be open at a time.
            return when(state.image_picker_open, "picker_open", "An image picker is already open");
          },
          [&](const operation::CaptureDocumentPage&) {
            return document(state.scanner_selected, "no_scanner", "Connect or select a document scanner first");
          },
          [&](const operation::RotateDocumentPage&) { return page(); },
          [&](const operation::RecognizeDocumentPage&) { return page(); },
          [&](const operation::CopyDocumentText&) { return page(); },
          [&](const operation::ExportDocument&) { return page(); },
          [&](const operation::BeginDocumentCrop&) { return page(); },
          [&](const operation::MoveDocumentPageEarlier&) { return page(); },
          [&](const operation::MoveDocumentPageLater&) { return page(); },
          [&](const operation::RemoveDocumentPage&) { return page(); },
      },
      op);
}

std::string capture_resource_id(const CaptureRecord& capture) {
  // A video capture with id VID_1 gives "camera.video:VID_1"; every other kind gets the photo
  // prefix.
  return (capture.kind == CameraMode::Video ? "camera.video:" : "camera.photo:") + capture.id;
}

std::string device_action_id(const std::string& device) {
  // Takes the last path component, so "/dev/video1" gives "camera-device-video1". A path with no
  // file name, such as one ending in a slash, keeps its whole text.
  const std::string name = std::filesystem::path(device).filename().string();
  return "camera-device-" + (name.empty() ? device : name);
}

// The root gets one Reveal entry per screen. Children are attached as capture, settings, scanner,
// documents, and the JSON listing and search entries follow that order.
actions::Resource build_action_resource(const CatalogueState& state) {
  actions::Resource root("camera", "Camera");
  for (const CameraScreen screen : kScreens) {
    add_operation(root, "open-" + std::string(screen_word(screen)), "Open " + std::string(screen_label(screen)),
                  operation::Reveal{screen}, state);
  }
  actions::Resource settings("camera.settings", "Capture settings");
  // Settings holds only option records, so its entries carry kRecordPayloadKind and not
  // kOperationKind.
  add_options(settings, settings_options(state.settings));
  actions::Resource scanner("camera.scanner", "Code scanner");
  add_operation(scanner, "import-image", "Scan existing image", operation::ImportCodeImage{}, state);
  return std::move(root)
      .with_child(capture_resource(state))
      .with_child(std::move(settings))
      .with_child(std::move(scanner))
      .with_child(document_resource(state));
}

}  // namespace camera
