/*
 * Builds a GStreamer pipeline from a source element to an appsink, starts it, and hands the
 * captured PCM to the caller through a shared queue. The appsink's new_sample callback runs on the
 * streaming thread, turns each buffer into a SoundChunk stamped on the monotonic clock, and
 * appends it under the queue's mutex; take() swaps the chunks out on the caller's thread. Errors
 * posted after PLAYING go to a bus sync handler that keeps only the first reason in the same
 * queue, where failure() reads it. The Microphone, the sink context and the bus handler each hold
 * a shared_ptr to the queue, so it outlives whichever of them is released first.
 */
#include "apps/camera/src/capture/microphone.hpp"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "apps/camera/src/capture/capture_clock.hpp"
#include "apps/camera/src/capture/stand_in.hpp"

namespace camera {

// What the streaming thread hands over: the chunks not yet taken and the first error.
struct MicrophoneQueue {
  std::mutex lock;
  std::vector<SoundChunk> chunks;
  // Frames (samples per channel) held in chunks, checked against kMaxWaitingFrames; take() resets
  // it to zero.
  std::size_t waiting_frames = 0;
  // Only the first error is kept; note_fault ignores later ones.
  std::optional<std::string> failure;
};

namespace {

// A clip holds 30 seconds; a little more may wait between two takes.
constexpr std::size_t kMaxWaitingFrames = std::size_t{kSoundRate} * 32;

// Owned by the appsink through its callback notify, which deletes it with destroy_context; its
// shared_ptr keeps the queue alive while the streaming thread may still call in.
struct SinkContext {
  std::shared_ptr<MicrophoneQueue> queue;
  // GStreamer starts and joins its streaming thread through GLib primitives ThreadSanitizer
  // cannot see; this counter states the ordering for it, as the camera's sink does.
  std::atomic<std::uint64_t> handoffs{0};
};

// Anything other than S16LE with at least one channel returns an error, which stops the stream; a
// null pull means the sink is at end of stream.
GstFlowReturn handle_sample(GstAppSink* sink, MicrophoneQueue& queue) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstAudioInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (buffer == nullptr || caps == nullptr || !gst_audio_info_from_caps(&info, caps) ||
      GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_S16LE || GST_AUDIO_INFO_CHANNELS(&info) < 1) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  SoundChunk chunk;
  chunk.channels = static_cast<std::uint16_t>(GST_AUDIO_INFO_CHANNELS(&info));
  // Read before mapping: buffer PTS plus base time, or nothing when either is invalid.
  const auto captured = captured_at(GST_ELEMENT(sink), buffer);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  // A trailing partial frame is ignored; e.g. 3840 bytes in stereo give 3840 / 4 = 960 frames, 20
  // ms at 48 kHz.
  const std::size_t frames = map.size / (2u * chunk.channels);
  // An allocation failure leaves the chunk empty, and the empty chunk is then skipped without
  // failing the stream.
  try {
    chunk.samples.resize(frames * chunk.channels);
    std::memcpy(chunk.samples.data(), map.data, chunk.samples.size() * 2);
  } catch (...) {
    chunk.samples.clear();
  }
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  if (chunk.samples.empty()) return GST_FLOW_OK;
  // Unstamped sound was captured just before it came, over its own length.
  chunk.captured = captured.value_or(std::chrono::steady_clock::now() -
                                     std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 / kSoundRate));
  const std::lock_guard guard(queue.lock);
  // A chunk that would pass the cap is dropped whole, not cut, and capture goes on; a smaller
  // later chunk may still fit.
  if (queue.waiting_frames + frames > kMaxWaitingFrames) return GST_FLOW_OK;
  queue.waiting_frames += frames;
  queue.chunks.push_back(std::move(chunk));
  return GST_FLOW_OK;
}

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  auto& context = *static_cast<SinkContext*>(data);
  // Pairs with the previous callback's release increment, so ThreadSanitizer sees successive
  // callbacks and the final delete as ordered.
  context.handoffs.load(std::memory_order_acquire);
  const GstFlowReturn flow = handle_sample(sink, *context.queue);
  context.handoffs.fetch_add(1, std::memory_order_release);
  return flow;
}

// Runs when the appsink drops its callbacks; the acquire load orders the delete after the last
// callback's increment.
void destroy_context(gpointer data) {
  auto* context = static_cast<SinkContext*>(data);
  context->handoffs.load(std::memory_order_acquire);
  delete context;
}

// The reason a microphone could not be used, in the status line's words.
std::string reason_of(const GError* error) {
  if (error == nullptr) return "the microphone did not start";
  if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED)) {
    return "microphone access refused";
  }
  // No sound server, no input device, a device that cannot be opened.
  if (error->domain == GST_RESOURCE_ERROR) return "no microphone";
  // GStreamer's own message when it has one, else a generic reason.
  return error->message != nullptr && error->message[0] != '\0' ? error->message : "the microphone failed";
}

// Used only after a failed start, before the sync handler exists, so the error is still queued on
// the bus; an empty bus gives "the microphone did not start".
std::string posted_reason(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == nullptr) return reason_of(nullptr);
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string reason = reason_of(error);
  if (error != nullptr) g_error_free(error);
  gst_message_unref(message);
  return reason;
}

// Runs on whichever thread posts: the first error is kept, everything is dropped.
GstBusSyncReply note_fault(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    // data is a heap shared_ptr when installed as the handler, or the local queue pointer in
    // start's drain loop; both have the same type.
    MicrophoneQueue& queue = **static_cast<std::shared_ptr<MicrophoneQueue>*>(data);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string reason = reason_of(error);
    if (error != nullptr) g_error_free(error);
    const std::lock_guard guard(queue.lock);
    if (!queue.failure) queue.failure = std::move(reason);
  }
  // Dropping keeps messages off the bus queue, which nothing pops once the microphone runs.
  return GST_BUS_DROP;
}

// Frees the heap shared_ptr handed to the sync handler once the handler is replaced or the bus
// goes.
void forget_queue(gpointer data) { delete static_cast<std::shared_ptr<MicrophoneQueue>*>(data); }

// NULL before unref, so the streaming thread has stopped before the last reference is dropped.
void release(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

// sync=false lets the appsink hand buffers on at once instead of holding each until its clock
// time; channels=[1,2] keeps mono as mono and mixes wider sources down to two.
std::string microphone_launch_string(const MicrophoneSource& source) {
  return source.element +
         " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=[1,2]"
         " ! appsink name=sink sync=false";
}

std::expected<Microphone, std::string> Microphone::start(const MicrophoneSource& source) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return std::unexpected(std::string("sound capture is not available"));
  register_microphone_stand_in();
  GError* error = nullptr;
  const std::string launch = microphone_launch_string(source);
  // With FATAL_ERRORS a missing element yields no pipeline rather than a partial one; element and
  // error are still both checked.
  GstElement* element = gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (element == nullptr || error != nullptr) {
    // A missing element (no PulseAudio plugin) or a stand-in that does not parse.
    std::string reason = error != nullptr && error->domain == GST_PARSE_ERROR
                             ? std::string("sound capture is not available (") + error->message + ")"
                             : reason_of(error);
    if (error != nullptr) g_error_free(error);
    if (element != nullptr) gst_object_unref(element);
    return std::unexpected(std::move(reason));
  }
  // Takes ownership of a floating reference, so each later unref is balanced.
  gst_object_ref_sink(element);
  // A single-element launch string yields that element rather than a pipeline, and it is refused
  // like one without a sink named "sink".
  GstElement* sink = GST_IS_PIPELINE(element) ? gst_bin_get_by_name(GST_BIN(element), "sink") : nullptr;
  if (sink == nullptr || !GST_IS_APP_SINK(sink)) {
    if (sink != nullptr) gst_object_unref(sink);
    gst_object_unref(element);
    return std::unexpected(std::string("sound capture is not available"));
  }
  // Timestamps on the monotonic clock, whatever clock the source would offer.
  GstClock* clock = gst_system_clock_obtain();
  // captured_at adds base time to PTS and reads the sum as a steady_clock moment, which holds only
  // on this clock.
  gst_pipeline_use_clock(GST_PIPELINE(element), clock);
  gst_object_unref(clock);

  auto queue = std::make_shared<MicrophoneQueue>();
  auto* context = new SinkContext{queue};
  // Published with release so the first callback's acquire load is ordered after construction.
  context->handoffs.store(0, std::memory_order_release);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, context, destroy_context);
  // The pipeline keeps the sink; only the reference from gst_bin_get_by_name is dropped.
  gst_object_unref(sink);

  GstBus* bus = gst_element_get_bus(element);
  if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_object_unref(bus);
    std::string reason = posted_reason(element);
    release(element);
    return std::unexpected(std::move(reason));
  }
  // From here on an error means the microphone went away: noted as posted, read by failure().
  gst_bus_set_sync_handler(bus, note_fault, new std::shared_ptr<MicrophoneQueue>(queue), forget_queue);
  // Messages posted between PLAYING and installing the handler are already queued; they go through
  // note_fault here so an early fault is not missed.
  while (GstMessage* early = gst_bus_pop(bus)) {
    note_fault(bus, early, &queue);
    gst_message_unref(early);
  }
  gst_object_unref(bus);
  return Microphone(element, std::move(queue));
}

Microphone::Microphone(GstElement* pipeline, std::shared_ptr<MicrophoneQueue> queue)
    : pipeline_(pipeline), queue_(std::move(queue)) {}

Microphone::Microphone(Microphone&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)), queue_(std::move(other.queue_)) {}

// The current pipeline is stopped first so it is not leaked when replaced.
Microphone& Microphone::operator=(Microphone&& other) noexcept {
  if (this != &other) {
    stop();
    pipeline_ = std::exchange(other.pipeline_, nullptr);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

Microphone::~Microphone() { stop(); }

void Microphone::stop() noexcept {
  // The exchange makes stop idempotent and leaves the destructor nothing to do afterwards.
  if (pipeline_ != nullptr) release(std::exchange(pipeline_, nullptr));
}

// Works after stop, since the queue outlives the pipeline; a moved-from object has no queue and
// returns nothing.
std::vector<SoundChunk> Microphone::take() {
  std::vector<SoundChunk> taken;
  if (!queue_) return taken;
  const std::lock_guard guard(queue_->lock);
  taken.swap(queue_->chunks);
  // Clearing the count opens room under the cap again.
  queue_->waiting_frames = 0;
  return taken;
}

std::optional<std::string> Microphone::failure() const {
  if (!queue_) return std::nullopt;
  const std::lock_guard guard(queue_->lock);
  return queue_->failure;
}

}  // namespace camera
