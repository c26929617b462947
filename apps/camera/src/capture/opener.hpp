#pragma once

// Opens cameras off the UI thread. Starting a pipeline waits for the camera's first frame or
// its refusal (seconds for a slow or broken camera, twice with the fallback size), so the UI
// thread only asks and later takes the answer; stopping a pipeline joins GStreamer's
// streaming thread, so old pipelines are handed back here to be stopped as well.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "apps/camera/src/capture/devices.hpp"
#include "apps/camera/src/capture/pipeline.hpp"
#include "apps/camera/src/capture/pipewire.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {

inline constexpr const char* kCameraOpenerThreadName = "camera-opener";

struct OpenAnswer {
  std::uint64_t attempt = 0;  // the number the request carried
  std::expected<OpenedCamera, CameraStartError> result;
};

class CameraOpener {
 public:
  // `wake` is called (on the opener's thread) after each answer, and is handed to every
  // pipeline opened, which calls it (on GStreamer's streaming thread) after each frame.
  CameraOpener(CameraSource source, std::function<void()> wake);
  CameraOpener(CameraOpener&&) noexcept = default;
  CameraOpener& operator=(CameraOpener&&) noexcept = default;
  // Stops taking requests and waits briefly for an open under way; a camera that takes longer
  // is left to finish on its own thread.
  ~CameraOpener();

  // Never waits. A request still queued when a newer one arrives is skipped unanswered.
  // A camera that PipeWire serves is read through it.
  void open(std::uint64_t attempt, std::string device, StreamSize size,
            std::optional<PipeWireCamera> pipewire = std::nullopt);
  // Never waits: the pipeline is stopped on the opener's thread.
  void release(CameraPipeline pipeline);
  // The next answer, if one has arrived.
  std::optional<OpenAnswer> poll();

 private:
  struct OpenRequest {
    std::uint64_t attempt = 0;
    std::string device;
    StreamSize size;
    std::optional<PipeWireCamera> pipewire;
  };
  using Request = std::variant<OpenRequest, CameraPipeline>;

  static void serve(const CameraSource& source, const std::function<void()>& wake,
                    runtime::sync::Receiver<Request>& requests, const runtime::sync::Sender<OpenAnswer>& answers);

  std::optional<runtime::sync::Sender<Request>> requests_;
  runtime::sync::Receiver<OpenAnswer> answers_;
  // Answers made here when the thread could not start.
  std::optional<runtime::sync::Sender<OpenAnswer>> local_answers_;
  runtime::sync::BoundedThread thread_;
};

}  // namespace camera
