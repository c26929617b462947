#include "apps/camera/src/capture/opener.hpp"

#include <chrono>
#include <utility>

namespace camera {
namespace {

// Long enough for a camera that is merely stopping, short enough that quitting never feels stuck.
constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

CameraOpener::CameraOpener(CameraSource source, std::function<void()> wake) {
  auto [request_sender, request_receiver] = runtime::sync::unbounded<Request>();
  auto [answer_sender, answer_receiver] = runtime::sync::unbounded<OpenAnswer>();
  answers_ = std::move(answer_receiver);
  auto thread = runtime::sync::BoundedThread::spawn(
      kCameraOpenerThreadName,
      [source = std::move(source), wake = std::move(wake), requests = std::move(request_receiver),
       answers = answer_sender]() mutable { serve(source, wake, requests, answers); });
  if (thread) {
    thread_ = std::move(*thread);
    requests_ = std::move(request_sender);
  } else {
    local_answers_ = std::move(answer_sender);
  }
}

CameraOpener::~CameraOpener() {
  requests_.reset();
  (void)thread_.join_within(kStopWait);
}

void CameraOpener::open(std::uint64_t attempt, std::string device, StreamSize size,
                        std::optional<PipeWireCamera> pipewire) {
  if (requests_ && requests_->send(OpenRequest{attempt, std::move(device), size, std::move(pipewire)})) return;
  if (local_answers_) {
    (void)local_answers_->send(
        OpenAnswer{attempt, std::unexpected(CameraStartError{CameraFailure::Failed, "camera opener couldn't start"})});
  }
}

void CameraOpener::release(CameraPipeline pipeline) {
  // Without the thread the pipeline stops here, as it would have anyway.
  if (requests_) (void)requests_->send(std::move(pipeline));
}

std::optional<OpenAnswer> CameraOpener::poll() {
  auto answer = answers_.try_recv();
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

void CameraOpener::serve(const CameraSource& source, const std::function<void()>& wake,
                         runtime::sync::Receiver<Request>& requests, const runtime::sync::Sender<OpenAnswer>& answers) {
  while (auto request = requests.recv()) {
    // Whatever queued up meanwhile: pipelines are stopped, and only the newest open is worth
    // the seconds a camera can take.
    std::optional<OpenRequest> newest;
    for (std::optional<Request> next = std::move(*request); next;) {
      if (auto* open = std::get_if<OpenRequest>(&*next)) newest = std::move(*open);
      next.reset();  // a pipeline stops here
      if (auto more = requests.try_recv()) next = std::move(*more);
    }
    if (!newest) continue;
    auto opened = newest->pipewire
                      ? open_camera(pipewire_source(source, *newest->pipewire), newest->device, newest->size, wake)
                      : open_camera(source, newest->device, newest->size, wake);
    if (!answers.send(OpenAnswer{newest->attempt, std::move(opened)})) return;
    if (wake) wake();
  }
}

}  // namespace camera
