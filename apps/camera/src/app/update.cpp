// The update cycle: every turn of the event loop ticks, and every intent of the user ends in
// handle_command.

#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/state/overloaded.hpp"
#include "runtime/ui/desktop/link.hpp"

namespace camera {

// The location service is asked only while location tags are on and the camera screen is
// open; a service that cannot give a position is said once while the setting stays on, and
// photos go without one.
void CameraApp::follow_location() {
  const bool on = library_dir_.has_value() && document_.settings().geotag;
  if (!on) location_->rearm();
  location_->want(on && nav_.screen() == CameraScreen::Camera);
  if (location_->take_unavailable()) status_.show("Location unavailable: photos are saved without a place");
}

void CameraApp::tick() {
  // Screen, mode, scroll and hover are applied once, by the tick that takes the launch
  // variables (or a test's new ones) and only where they give something new: a window started
  // on a screen is the user's to move from then on.
  std::optional<Environment> before;
  if (next_environment_) before = std::exchange(environment_, *std::exchange(next_environment_, std::nullopt));
  const auto given = [&]<typename T>(std::optional<T> Environment::*field) {
    return before && environment_.*field && environment_.*field != (*before).*field;
  };
  if (!first_tick_done_) {
    first_tick_done_ = true;
    document_.ensure_initialised(status_);
    if (start_mode_) handle_command(command::SetCaptureMode{*start_mode_});
    if (start_screen_) handle_command(command::ShowScreen{*start_screen_});
    status_.clear();
  }
  {
    CaptureContext context = capture_context();
    capture_.expire_countdown(context);
    capture_.collect_results(context);
  }
  documents_.poll_task(status_);
  documents_.poll_export(status_);
  thumbnails_.collect(worker_, status_);
  codes_.poll_picker(worker_, status_);
  codes_.collect(worker_, document_, status_, now_seconds());
  if (given(&Environment::screen) && nav_.set_screen(*environment_.screen)) status_.changed();

  // The mode stays put while a recording runs, except for the shots' own override below.
  CameraMode mode = capture_.mode();
  if (!capture_.recording()) {
    if (given(&Environment::mode)) document_.record(change::SetMode{*environment_.mode}, status_);
    mode = document_.stored_mode();
  }
  document_.refresh(status_);
  document_.follow_default_facing(status_);
  follow_location();
  if (!library_dir_) {
    mode = environment_.shot_mode.value_or(mode);
    capture_.follow_mode(mode, status_);
    apply_sample_state();
  } else {
    capture_.follow_mode(mode, status_);
  }

  // The scanner never mirrors: a mirrored code does not read.
  const bool mirror = document_.facing() == Facing::Front && document_.settings().mirror_front &&
                      nav_.screen() != CameraScreen::Scanner;
  const CameraManager::Wanted wanted{environment_.forced_camera, library_dir_.has_value(), document_.facing(),
                                     document_.settings().resolution, capture_.recording(), mirror, view_pixels_};
  if (auto frame = cameras_.manage(wanted, status_)) accept_frame(std::move(*frame));
  if (cameras_.take_lost()) {
    CaptureContext context = capture_context();
    capture_.camera_lost(context);
  }
  if (!library_dir_ && capture_.recording()) {
    // The in-memory application records small sample scenes, one per tick.
    const auto scene =
        static_cast<std::uint8_t>(cameras_.frame_counter() % 4 + sample_scene_offset(document_.facing()));
    accept_frame(sample_frame(scene, 480, 270));
  }
  thumbnails_.request(
      document_.recent_capture(), library_dir_.has_value(),
      [this](const CaptureRecord& capture) -> std::optional<FileStamp> {
        const auto file = blob_store_ ? portable_file(*blob_store_, capture.media_id) : std::nullopt;
        return file ? file_stamp(*file) : std::nullopt;
      },
      worker_, status_);
  follow_actions();
  if (bus_) bus_->serve(*this);

  apply_document_environment();
  follow_crop_editor();
  if (given(&Environment::scroll) && nav_.set_scroll(*environment_.scroll)) status_.changed();
  if (given(&Environment::hover) && nav_.set_hover(*environment_.hover)) status_.changed();
}

void CameraApp::apply_document_environment() {
  if (nav_.screen() != CameraScreen::Documents) return;
  if (environment_.scan_first && !scan_first_done_ && documents_.document().pages.empty()) {
    documents_.look_for_scanners();
    // The scan waits for the scanners to be listed: a later tick takes the list.
    if (documents_.looking_for_scanners()) return;
    scan_first_done_ = true;
    documents_.capture_page(status_);
  }
  if (environment_.crop && !crop_first_done_ && !documents_.document().pages.empty() && !crop_editor_) {
    crop_first_done_ = true;
    documents_.begin_crop(status_);
  }
}

// Headless shots show a capture and, on request, a running self-timer without anyone
// pressing anything.
void CameraApp::apply_sample_state() {
  if (!document_.recent_capture()) {
    const std::string id = "c1";
    document_.register_capture(CaptureRecord{id, sample_media_id(id), CameraMode::Photo, now_seconds(), 4032, 3024, 0,
                                             "Golden hour", Facing::Back},
                               status_);
  }
  if (environment_.timer_running && !capture_.countdown_running()) {
    document_.record_setting(command::SetSetting{SettingKey::Timer, SelfTimer::S3}, status_);
    capture_.start_countdown(3, monotonic_now_());
    status_.changed();
  }
}

void CameraApp::handle_command(const CameraCommand& command) {
  status_.changed();
  status_.clear();
  const bool disk_backed = library_dir_.has_value();
  std::visit(Overloaded{
                 [this](const command::ShowScreen& show) { nav_.show(show.screen); },
                 [this](const command::LeaveSettings&) { nav_.leave_settings(); },
                 [this](const command::Shutter&) {
                   CaptureContext context = capture_context();
                   capture_.press_shutter(context);
                 },
                 [this](const command::SetCaptureMode& set) {
                   CaptureContext context = capture_context();
                   if (capture_.set_mode(set.mode, context)) nav_.show(CameraScreen::Camera);
                 },
                 [this](const command::SwitchFacing&) { document_.switch_facing(status_); },
                 [this](const command::SetSetting& set) { document_.record_setting(set, status_); },
                 [&](const command::ChooseCamera&) { cameras_.choose_camera(disk_backed, status_); },
                 [&](const command::SelectCamera& select) { cameras_.select_camera(select, disk_backed, status_); },
                 [&](const command::RefreshCameras&) {
                   cameras_.refresh_cameras(disk_backed, status_);
                   if (!cameras_.device_chosen()) document_.use_default_facing(status_);
                 },
                 [this](const command::OpenPrivacySettings&) {
                   if (ui::link::try_os_open("settings://privacy/camera")) {
                     status_.show("Opening camera privacy settings");
                   } else {
                     status_.fail("Couldn't open camera privacy settings");
                   }
                 },
                 [this](const command::ImportCodeImage&) {
                   codes_.open_image_picker(environment_.pick_command, status_);
                 },
                 [this](const command::DismissScanResult&) { codes_.dismiss(status_); },
                 [this](const command::RunScanAction& run) {
                   codes_.run_action(run.index, document_, status_, now_seconds());
                 },
                 [this](const command::CaptureDocumentPage&) { documents_.capture_page(status_); },
                 [this](const command::OpenDocumentSetting& open) {
                   if (open.kind <= static_cast<std::uint8_t>(ScanSetting::Language)) {
                     open_setting_popover(static_cast<ScanSetting>(open.kind));
                   }
                 },
                 [this](const command::RotatePage&) { documents_.rotate(status_); },
                 [this](const command::RecognizeText&) { documents_.recognize_selected(status_); },
                 [this](const command::CopyDocumentText&) { documents_.copy_text(status_); },
                 [this](const command::ExportDocument&) {
                   documents_.begin_export(environment_.pick_command, status_);
                 },
                 [this](const command::BeginCrop&) { documents_.begin_crop(status_); },
                 [this](const command::ApplyCrop&) {
                   const ui::CropSelection chosen = crop_selection_.get().sanitized();
                   documents_.model().crop_selection() = {chosen.left, chosen.top, chosen.right, chosen.bottom};
                   documents_.apply_crop(status_);
                 },
                 [this](const command::CancelCrop&) { documents_.cancel_crop(status_); },
                 [this](const command::RemovePage&) { documents_.remove(status_); },
                 [this](const command::MovePageEarlier&) { documents_.move(false, status_); },
                 [this](const command::MovePageLater&) { documents_.move(true, status_); },
                 [this](const command::OpenPhotos&) { open_photos(); },
                 [this](const command::OpenRecentCapture&) { open_recent_capture(); },
             },
             command);
  follow_crop_editor();
}

}  // namespace camera
