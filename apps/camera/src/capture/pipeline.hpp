#pragma once

// The live camera: a GStreamer pipeline from one device to an application
// sink, whose streaming thread leaves the newest RGBA frame in a one-frame
// mailbox for the UI thread to take.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "apps/camera/src/capture/devices.hpp"
#include "apps/camera/src/capture/modes.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/sync/mailbox.hpp"

// GStreamer stays out of this header; the pipeline is held by pointer only.
typedef struct _GstElement GstElement;  // NOLINT(modernize-use-using): matches GStreamer's own declaration
typedef struct _GError GError;          // NOLINT(modernize-use-using): matches GLib's own declaration

namespace camera {

// ---- Frame hand-over between the streaming thread and the UI thread --------

// "At least one new frame is waiting"; carries nothing.
using FrameNotice = std::monostate;

// The newest frame not yet taken. The streaming thread overwrites it; the UI
// thread empties it. Beside it runs a notification channel of capacity 1, so a
// slow taker costs one waiting frame, never a queue.
using FrameMailbox = runtime::sync::Mailbox<std::optional<Frame>>;

enum class Delivery : std::uint8_t {
  Stored,
  Broken,     // the mailbox lock is broken; the frame was dropped
  TakerGone,  // the receiving end was dropped: the stream should end
};

// Streaming thread: replaces any frame still waiting, then signals without
// blocking (a full channel already carries the news).
Delivery deliver_frame(FrameMailbox& mailbox, const runtime::sync::Sender<FrameNotice>& notify, Frame frame) noexcept;

// UI thread: drains the notifications, then empties the mailbox. Nothing when
// no frame came since the last take or when the lock is broken.
std::optional<Frame> take_frame(FrameMailbox& mailbox, runtime::sync::Receiver<FrameNotice>& notices);

// ---- Buffer checks -----------------------------------------------------------

// Where the pixels of one RGBA buffer lie inside the mapped memory.
struct RgbaLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t offset = 0;  // of the first row
  std::uint64_t stride = 0;  // bytes from one row to the next
};

// Copies a delivered buffer into a packed frame, or nothing when the buffer is
// unusable: a zero dimension, more than 4096 x 2160 pixels, rows shorter than
// width * 4, or a byte count that does not match the layout. A packed buffer
// must hold exactly width * height * 4 bytes; a padded one at least enough for
// the last row.
std::optional<Frame> copy_capture_buffer(std::span<const std::uint8_t> data, const RgbaLayout& layout);

// The size a camera's JPEG of `picture` is decoded at for a viewfinder of `view` pixels: the
// smallest of the DCT's halving scales (1/2, 1/4, 1/8; the others cost more than they save)
// that still covers the view, so that the picture filling it is never enlarged. A view of
// 0 x 0 is not known yet (headless, or before the first paint): the full size.
StreamSize viewfinder_decode_size(StreamSize picture, StreamSize view);

// ---- Start failures ------------------------------------------------------------

enum class CameraFailure : std::uint8_t { AccessRefused, Failed };

// Access refused when the text mentions "permission", "not permitted" or
// "access denied" in any letter case; failed otherwise.
CameraFailure classify_start_error(std::string_view message);

struct CameraStartError {
  CameraFailure failure = CameraFailure::Failed;
  std::string message;  // the failed step, then GStreamer's own explanation
};

// A failure GStreamer explained: its error code decides where it has one (a refused
// authorisation is access refused); otherwise the keywords of the text do.
CameraStartError start_error(const GError* error, std::string message);

// ---- The pipeline --------------------------------------------------------------

struct StreamFault;

// A running camera. Dropping it stops the camera: the pipeline goes to NULL
// (which joins the streaming thread) before it is released.
class CameraPipeline {
 public:
  CameraPipeline(CameraPipeline&& other) noexcept;
  CameraPipeline& operator=(CameraPipeline&& other) noexcept;
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;
  ~CameraPipeline();

  // Frames the sink accepted so far, taken or not (diagnostics and benchmarks).
  std::uint64_t frames_delivered() const;
  // Broken JPEGs the sink skipped so far.
  std::uint64_t frames_skipped() const;
  // What was asked of the camera.
  const StreamPlan& plan() const { return plan_; }
  // The first error GStreamer posted since the start ("camera stopped: …"), such as a
  // camera unplugged mid-stream; nothing while it streams. Never waits.
  std::optional<std::string> failure() const;
  // From the next frame on, frames come turned left for right (or no longer do). Mirroring
  // on the streaming thread keeps the work off the UI thread and does it once for every user
  // of the frame.
  void set_mirrored(bool mirrored);
  // From the next frame on, a camera's JPEG decodes only to what a viewfinder of this many
  // pixels shows (viewfinder_decode_size); 0 x 0 for the full size. The JPEG stays with the
  // frame for a photo, a clip and the code scanner, which decode it whole.
  void set_view_size(StreamSize view);

 private:
  friend std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource&, const std::string&,
                                                                        const StreamPlan&, std::function<void()>);
  friend std::optional<Frame> take_latest_frame(CameraPipeline& pipeline);

  CameraPipeline(GstElement* pipeline, runtime::sync::Receiver<FrameNotice> notices,
                 std::shared_ptr<FrameMailbox> mailbox, std::shared_ptr<std::atomic<std::uint64_t>> delivered,
                 std::shared_ptr<std::atomic<std::uint64_t>> skipped, std::shared_ptr<StreamFault> fault,
                 std::shared_ptr<std::atomic<bool>> mirror, std::shared_ptr<std::atomic<std::uint64_t>> view,
                 StreamPlan plan);
  void stop() noexcept;

  GstElement* pipeline_ = nullptr;  // strong reference; owns the sink and its callback
  runtime::sync::Receiver<FrameNotice> notices_;
  std::shared_ptr<FrameMailbox> mailbox_;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered_;
  std::shared_ptr<std::atomic<std::uint64_t>> skipped_;
  std::shared_ptr<StreamFault> fault_;
  std::shared_ptr<std::atomic<bool>> mirror_;
  std::shared_ptr<std::atomic<std::uint64_t>> view_;
  StreamPlan plan_;
};

// The launch string for one device at one size, raw RGBA whatever the camera sends
// (for a source that cannot say what it offers).
std::string launch_string(const CameraSource& source, const std::string& device, std::uint32_t width,
                          std::uint32_t height);
// The launch string for a chosen stream: raw frames are converted (and scaled) to RGBA in
// the pipeline; MJPEG reaches the sink as the camera's JPEG.
std::string launch_string(const CameraSource& source, const std::string& device, const StreamPlan& plan);

// The caps the device's source offers, as GStreamer text: the source's known caps where it
// has them, else asked of it in READY (when a V4L2 device is opened and probed). Nothing
// when the source cannot be built or opened, or states no caps.
std::optional<std::string> probe_camera_caps(const CameraSource& source, const std::string& device);

// Builds and starts the pipeline, then waits (at most source.start_timeout)
// until the first frame has reached the sink or GStreamer reports an error.
// The error names the step that failed ("gst init", "build pipeline", "not a
// pipeline", "appsink missing", "sink is not an appsink", "set playing"),
// followed by GStreamer's own explanation when it gave one. `on_frame`, when
// given, is called on the streaming thread after each frame is stored.
std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource& source, const std::string& device,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::function<void()> on_frame = {});
// The same for a chosen stream. A JPEG the camera sends broken is skipped; the
// stream goes on.
std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource& source, const std::string& device,
                                                               const StreamPlan& plan,
                                                               std::function<void()> on_frame = {});

// The newest frame since the last call, or nothing. Never waits for the camera.
std::optional<Frame> take_latest_frame(CameraPipeline& pipeline);

// ---- Opening a camera ------------------------------------------------------------

struct OpenedCamera {
  CameraPipeline pipeline;
  StreamSize size;  // the size that started: the one asked for, or the fallback
  DeviceIdentity identity;
};

// Asks the device what it offers and starts the stream chosen for the requested
// size (choose_stream); if that is refused, tries once more with the choice for
// 1280 x 720. A source whose caps cannot be probed is asked for raw RGBA at the
// size. Callers should remember the size they asked for, not the fallback, or
// every poll would see a changed size and restart.
std::expected<OpenedCamera, CameraStartError> open_camera(const CameraSource& source, const std::string& device,
                                                          StreamSize requested,
                                                          const std::function<void()>& on_frame = {});

}  // namespace camera
