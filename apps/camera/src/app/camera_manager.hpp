#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/app/outcome.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/capture/devices.hpp"
#include "apps/camera/src/capture/opener.hpp"
#include "apps/camera/src/capture/pipeline.hpp"
#include "apps/camera/src/capture/pipewire.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "runtime/ui/desktop/link.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace camera {

// The cameras: which device is wanted, opening it off the UI thread, the running pipeline and
// its newest accepted frame, and the camera state the viewfinder shows. Fed by sample scenes,
// it lists and opens no camera, is usable while its state is, and makes one small sample scene
// a tick while a recording runs.
class CameraManager {
 public:
  CameraManager(ui::WakeHandle wake, PictureFeed feed) : wake_(std::move(wake)), feed_(feed) {}

  // Where cameras are found and how they are opened; tests point it at fake devices.
  void set_source(CameraSource source);
  const CameraSource& source() const { return source_; }
  // The source's device nodes and PipeWire's cameras, one entry per camera (merge_cameras).
  // The nodes are read again only when their folder changed; PipeWire's list is kept up to
  // date by its watch.
  std::vector<ListedCamera> listed() const;
  // What the chooser and the device actions offer: the first 16 listed; none from samples.
  std::vector<std::string> cameras() const;
  // While PipeWire's first list is awaited, when the wait ends (a tick then opens a camera).
  std::optional<std::chrono::steady_clock::time_point> next_wake_up() const;

  struct Wanted {
    std::optional<std::string> forced_state;  // the environment's forced camera state, if set
    Facing facing = Facing::Back;
    Resolution resolution = Resolution::R12MP;
    bool recording = false;
    // Frames turned left for right: the front camera, as a mirror shows it. Held still while
    // a recording runs, so that a clip does not flip halfway.
    bool mirror = false;
    // The viewfinder's size in pixels as last painted: a camera's JPEG decodes to no more
    // than it shows. 0 x 0 while unknown (headless, or before the first paint).
    StreamSize view = {};
  };
  // Once per tick: opens or replaces the camera that is wanted, takes the opener's answers,
  // and returns the newest frame of the running pipeline, if one came.
  std::optional<Frame> manage(const Wanted& wanted, StatusLine& status);
  // Makes a frame the latest one if it is usable; the accepted frame is returned.
  std::shared_ptr<const Frame> accept_frame(Frame frame, StatusLine& status);

  // The desktop's privacy settings for cameras, asked for off the UI thread: pending until the
  // desktop answers (take_privacy_outcome), refused while an earlier request waits, failed at
  // once when nothing could ask.
  Outcome open_privacy_settings(StatusLine& status);
  // How the request ended, once; a failure is on the status line too.
  std::optional<Outcome> take_privacy_outcome(StatusLine& status);
  bool privacy_settings_opening() const { return privacy_open_.has_value(); }

  void choose_camera(StatusLine& status);
  void select_camera(const command::SelectCamera& select, StatusLine& status);
  void refresh_cameras(StatusLine& status);

  PictureFeed feed() const { return feed_; }
  CameraState state() const { return state_; }
  // What the viewfinder shows: no camera while none is running, opening or wanted.
  CameraState shown_state() const;
  // Whether the shutter and the code scanner have a picture to use: a camera's frame, or a
  // ready sample feed.
  bool usable() const;
  const std::shared_ptr<const Frame>& latest_frame() const { return latest_frame_; }
  // The names of the running camera, for its photos.
  const DeviceIdentity& identity() const { return identity_; }
  std::uint64_t frame_counter() const { return frame_counter_; }
  // The camera last asked for, opened or not.
  std::optional<std::string> current_device() const;
  bool chooser_open() const { return chooser_open_; }
  // A device picked in the chooser, still listed at the last refresh.
  bool device_chosen() const { return selected_device_.has_value(); }
  void close_chooser() { chooser_open_ = false; }
  // An open is under way: the viewfinder shows what it shows before the first frame.
  bool opening() const { return opening_; }
  // Whether the running camera failed since the last call (it stopped with an error).
  bool take_lost() { return std::exchange(lost_, false); }

 private:
  const DeviceWatch& devices() const;
  // Whether a camera may be chosen yet: not while PipeWire's first list is awaited.
  bool listing_settled() const;
  // Drops the running camera so that the next tick opens whatever is wanted then.
  void forget_camera();
  void drop_pipeline();
  void take_answers(StatusLine& status);
  CameraOpener& opener();

  ui::WakeHandle wake_;
  PictureFeed feed_;
  CameraSource source_;
  mutable std::unique_ptr<DeviceWatch> devices_;  // made when first asked for
  mutable std::unique_ptr<PipeWireCameraWatch> pipewire_;  // made when first asked for, if the source lists it
  // The device nodes PipeWire was last asked about, and whether it was asked since the watch began.
  mutable std::vector<std::string> nodes_seen_;
  mutable bool pipewire_asked_ = false;
  std::unique_ptr<CameraOpener> opener_;          // started by the first open
  CameraState state_ = CameraState::Ready;
  std::optional<std::string> selected_device_;
  // The camera and stream size last asked for; a failed open is not retried until they change.
  struct Attempt {
    std::string device;
    StreamSize size;
    friend bool operator==(const Attempt&, const Attempt&) = default;
  };
  std::optional<Attempt> last_attempt_;
  // Numbers the opens, so that an answer to one that was superseded is recognised.
  std::uint64_t attempt_number_ = 0;
  bool opening_ = false;
  bool lost_ = false;
  std::optional<CameraPipeline> pipeline_;
  DeviceIdentity identity_;
  bool mirror_ = false;
  bool chooser_open_ = false;
  std::shared_ptr<const Frame> latest_frame_;
  std::uint64_t frame_counter_ = 0;
  std::optional<ui::link::PendingOpen> privacy_open_;
};

}  // namespace camera
