// The update cycle: every turn of the event loop ticks, and every intent of the user ends in
// handle_command.

#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/state/overloaded.hpp"

namespace camera {

// Finished work from capture, documents, thumbnails and codes is collected before anything new is
// asked for, so a thumbnail arriving this tick frees the in-flight slot before request_thumbnail
// runs below.
void CameraApp::tick() {
  // Screen, mode, scroll and hover are applied once, by the tick that takes the launch
  // variables (or a test's new ones) and only where they give something new: a window started
  // on a screen is the user's to move from then on.
  const LaunchConfiguration::Changes given = launch_.take_changes();
  const Environment& environment = launch_.environment();
  if (const auto start = launch_.take_start()) {
    document_.ensure_initialised(status_);
    // Mode goes before screen because SetCaptureMode shows the Camera screen itself; a given
    // screen applied after it wins.
    if (start->mode) handle_command(command::SetCaptureMode{*start->mode});
    if (start->screen) handle_command(command::ShowScreen{*start->screen});
    // handle_command clears the line only before each command, so what the start-up commands
    // reported is wiped here.
    status_.clear();
  }
  {
    CaptureContext context = capture_context();
    capture_.expire_countdown(context);
    capture_.collect_results(context);
  }
  documents_.poll_task(status_);
  documents_.poll_export(status_);
  storage_.thumbnails().collect(worker_, status_);
  codes_.poll_picker(worker_, status_);
  codes_.collect(worker_, document_, status_, now_seconds());
  // set_screen reports whether anything changed, and only a change asks for a repaint.
  if (given.screen && nav_.set_screen(*given.screen)) status_.changed();

  // The mode stays put while a recording runs, except for the shots' own override below.
  CameraMode mode = capture_.mode();
  // While recording, a mode given by the launch variables is not recorded on this tick.
  if (!capture_.recording()) {
    if (given.mode) document_.record(change::SetMode{*given.mode}, status_);
    mode = document_.stored_mode();
  }
  document_.refresh(status_);
  document_.follow_default_facing(status_);
  capture_.follow_location(storage_.library_dir().has_value() && document_.settings().geotag,
                           nav_.screen() == CameraScreen::Camera, status_);
  if (cameras_.feed() == PictureFeed::SampleScenes) {
    // With the sample feed, the environment's shot mode overrides the mode even during a
    // recording; without one, the mode found above stays.
    mode = environment.shot_mode.value_or(mode);
    capture_.follow_mode(mode, status_);
    apply_sample_state();
  } else {
    capture_.follow_mode(mode, status_);
  }

  // The scanner never mirrors: a mirrored code does not read.
  const bool mirror = document_.facing() == Facing::Front && document_.settings().mirror_front &&
                      nav_.screen() != CameraScreen::Scanner;
  const CameraManager::Wanted wanted{environment.forced_camera, document_.facing(), document_.settings().resolution,
                                     capture_.recording(), mirror, window_.view_pixels};
  // manage yields a frame only on some ticks; a tick without one leaves the last picture as it is.
  if (auto frame = cameras_.manage(wanted, status_)) accept_frame(std::move(*frame));
  // The loss is handled after manage, with a context made from the state as it is now.
  if (cameras_.take_lost()) {
    CaptureContext context = capture_context();
    capture_.camera_lost(context);
  }
  storage_.request_thumbnail(document_.recent_capture(), worker_, status_);
  follow_actions();
  // The bus is served after the state of this tick is settled, so it sees the applied changes.
  if (bus_) bus_->serve(*this);

  if (nav_.screen() == CameraScreen::Documents) {
    // Document launch variables are applied only while the Documents screen shows.
    launch_.apply_to_documents(documents_, document_widgets_.crop_editor_open(), status_);
  }
  // The crop widget follows the model on every tick, as it does after every command.
  document_widgets_.follow_crop(documents_.model());
  // Scroll and hover come last, after any screen change above.
  if (given.scroll && nav_.set_scroll(*given.scroll)) status_.changed();
  if (given.hover && nav_.set_hover(*given.hover)) status_.changed();
}

// Headless shots show a capture and, on request, a running self-timer without anyone
// pressing anything.
void CameraApp::apply_sample_state() {
  // One sample capture is registered only when none exists; with the sample feed, its thumbnail is
  // rendered at once when requested.
  if (!document_.recent_capture()) {
    const std::string id = "c1";
    // A refusal is on the status line already.
    (void)document_.register_capture(CaptureRecord{id, sample_media_id(id), CameraMode::Photo, now_seconds(), 4032,
                                                   3024, 0, "Golden hour", Facing::Back},
                                     status_);
  }
  // Checking for a running countdown keeps each tick from restarting it; the three-second timer
  // setting matches the count of 3.
  if (launch_.environment().timer_running && !capture_.countdown_running()) {
    document_.record_setting(command::SetSetting{SettingKey::Timer, SelfTimer::S3}, status_);
    capture_.start_countdown(3, capture_.clock_now());
    status_.changed();
  }
}

Outcome CameraApp::handle_command(const CameraCommand& command) {
  // Every command asks for a repaint and drops the old message before any owner reports, so the
  // line shows only this command's result.
  status_.changed();
  status_.clear();
  // The owners whose commands cannot fail or wait answer completed.
  const auto done = [](auto&& answer) {
    // Such owners report only through the status line, so the answer is always completed.
    answer();
    return completed();
  };
  Outcome outcome = std::visit(
      Overloaded{
          [&](const command::ShowScreen& show) { return done([&] { nav_.show(show.screen); }); },
          [&](const command::LeaveSettings&) { return done([&] { nav_.leave_settings(); }); },
          [this](const command::Shutter&) {
            CaptureContext context = capture_context();
            return capture_.press_shutter(context);
          },
          [this](const command::SetCaptureMode& set) {
            CaptureContext context = capture_context();
            // On success the Camera screen is shown, so a mode chosen elsewhere lands where it
            // applies.
            if (!capture_.set_mode(set.mode, context)) {
              return failed("camera.busy", "The mode stays as it is while a countdown or a recording runs");
            }
            nav_.show(CameraScreen::Camera);
            return completed();
          },
          [&](const command::SwitchFacing&) { return done([&] { document_.switch_facing(status_); }); },
          [&](const command::SetSetting& set) { return done([&] { document_.record_setting(set, status_); }); },
          [&](const command::ChooseCamera&) { return done([&] { cameras_.choose_camera(status_); }); },
          [&](const command::SelectCamera& select) {
            return done([&] { cameras_.select_camera(select, status_); });
          },
          [&](const command::RefreshCameras&) {
            cameras_.refresh_cameras(status_);
            // When no device is chosen after the refresh, facing falls back to the default.
            if (!cameras_.device_chosen()) document_.use_default_facing(status_);
            return completed();
          },
          [this](const command::OpenPrivacySettings&) { return cameras_.open_privacy_settings(status_); },
          [this](const command::ImportCodeImage&) {
            return codes_.open_image_picker(launch_.environment().pick_command, status_);
          },
          [&](const command::DismissScanResult&) { return done([&] { codes_.dismiss(status_); }); },
          [&](const command::RunScanAction& run) {
            return done([&] { codes_.run_action(run.index, document_, status_, now_seconds()); });
          },
          [this](const command::CaptureDocumentPage&) { return documents_.capture_page(status_); },
          [&](const command::OpenDocumentSetting& open) {
            return done([&] {
              // The raw kind is only turned into a ScanSetting when it is at most Language; larger
              // values open nothing, yet still complete.
              if (open.kind <= static_cast<std::uint8_t>(ScanSetting::Language)) {
                document_widgets_.open_setting_popover(static_cast<ScanSetting>(open.kind), documents_);
              }
            });
          },
          [&](const command::RotatePage&) { return done([&] { documents_.rotate(status_); }); },
          [this](const command::RecognizeText&) { return documents_.recognize_selected(status_); },
          [&](const command::CopyDocumentText&) { return done([&] { documents_.copy_text(status_); }); },
          [this](const command::ExportDocument&) {
            return documents_.begin_export(launch_.environment().pick_command, status_);
          },
          [&](const command::BeginCrop&) { return done([&] { documents_.begin_crop(status_); }); },
          [&](const command::ApplyCrop&) {
            // The widget's chosen crop is written into the model first, since apply_crop works
            // from the model's selection.
            documents_.model().crop_selection() = document_widgets_.chosen_crop();
            documents_.apply_crop(status_);
            return completed();
          },
          [&](const command::CancelCrop&) { return done([&] { documents_.cancel_crop(status_); }); },
          [&](const command::RemovePage&) { return done([&] { documents_.remove(status_); }); },
          [&](const command::MovePageEarlier&) { return done([&] { documents_.move(false, status_); }); },
          [&](const command::MovePageLater&) { return done([&] { documents_.move(true, status_); }); },
          [this](const command::OpenPhotos&) { return open_photos(); },
          [this](const command::OpenRecentCapture&) { return open_recent_capture(); },
      },
      command);
  // Runs after every command, so crop commands leave the widget matching the model.
  document_widgets_.follow_crop(documents_.model());
  return outcome;
}

}  // namespace camera
