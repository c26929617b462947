#include "apps/camera/src/capture/pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace camera {

// ---- Frame hand-over -----------------------------------------------------------

Delivery deliver_frame(FrameMailbox& mailbox, const runtime::sync::Sender<FrameNotice>& notify, Frame frame) noexcept {
  try {
    // Swap rather than assign: the frame pushed out is freed after the lock is released.
    std::optional<Frame> incoming(std::move(frame));
    if (!mailbox.with_lock([&](std::optional<Frame>& slot) { slot.swap(incoming); })) return Delivery::Broken;
  } catch (...) {
    return Delivery::Broken;
  }
  const auto sent = notify.try_send(FrameNotice{});
  if (!sent && sent.error().reason == runtime::sync::TrySendFailure::Disconnected) return Delivery::TakerGone;
  return Delivery::Stored;
}

std::optional<Frame> take_frame(FrameMailbox& mailbox, runtime::sync::Receiver<FrameNotice>& notices) {
  while (notices.try_recv()) {
  }
  std::optional<Frame> taken;
  if (!mailbox.with_lock([&](std::optional<Frame>& slot) { taken.swap(slot); })) return std::nullopt;
  return taken;
}

// ---- Buffer checks -----------------------------------------------------------

std::optional<Frame> copy_capture_buffer(std::span<const std::uint8_t> data, const RgbaLayout& layout) {
  const std::uint64_t width = layout.width;
  const std::uint64_t height = layout.height;
  if (width == 0 || height == 0 || width * height > kMaxCapturePixels) return std::nullopt;
  const std::uint64_t row = width * 4;
  if (layout.stride < row || layout.stride > data.size()) return std::nullopt;

  Frame frame;
  frame.width = layout.width;
  frame.height = layout.height;
  if (layout.stride == row && layout.offset == 0) {
    if (!is_capture_buffer_ok(layout.width, layout.height, data.size())) return std::nullopt;
    frame.pixels.assign(data.begin(), data.end());
    return frame;
  }
  // Padded rows (a camera that delivers RGBA itself may align them): the
  // last row needs only its pixels, not the padding after them.
  const std::uint64_t needed = layout.offset + layout.stride * (height - 1) + row;
  if (layout.offset > data.size() || needed > data.size()) return std::nullopt;
  frame.pixels.reserve(static_cast<std::size_t>(row * height));
  for (std::uint64_t y = 0; y < height; ++y) {
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(layout.offset + y * layout.stride);
    frame.pixels.insert(frame.pixels.end(), first, first + static_cast<std::ptrdiff_t>(row));
  }
  return frame;
}

// ---- The pipeline --------------------------------------------------------------

namespace {

struct SinkContext {
  runtime::sync::Sender<FrameNotice> notify;
  std::shared_ptr<FrameMailbox> mailbox;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered;
  std::function<void()> on_frame;
  // GStreamer hands the streaming thread its work, and later joins it, through
  // GLib primitives that ThreadSanitizer cannot see. This counter states the
  // same ordering in a form it can check: published before PLAYING, acquired
  // at the start of every callback, released at its end, acquired before the
  // context is freed.
  std::atomic<std::uint64_t> handoffs{0};
};

struct SampleRef {
  GstSample* sample;
  ~SampleRef() { gst_sample_unref(sample); }
};

std::optional<Frame> frame_from_sample(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr) return std::nullopt;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA) {
    return std::nullopt;
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr) return std::nullopt;

  const auto width = GST_VIDEO_INFO_WIDTH(&info);
  const auto height = GST_VIDEO_INFO_HEIGHT(&info);
  if (width <= 0 || height <= 0) return std::nullopt;
  RgbaLayout layout{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    GST_VIDEO_INFO_PLANE_OFFSET(&info, 0), 0};
  gint stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  // A producer that lays rows out its own way says so in the video meta.
  if (const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
    if (meta->width != layout.width || meta->height != layout.height) return std::nullopt;
    layout.offset = meta->offset[0];
    stride = meta->stride[0];
  }
  if (stride <= 0) return std::nullopt;
  layout.stride = static_cast<std::uint64_t>(stride);

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
  std::optional<Frame> frame;
  try {
    frame = copy_capture_buffer(std::span<const std::uint8_t>(map.data, map.size), layout);
  } catch (...) {
    frame.reset();
  }
  gst_buffer_unmap(buffer, &map);
  return frame;
}

GstFlowReturn handle_sample(GstAppSink* sink, SinkContext& context);

// Runs on GStreamer's streaming thread. Any error stops the stream: a camera
// sending buffers that do not match its caps is not worth showing.
GstFlowReturn on_new_sample(GstAppSink* sink, gpointer user_data) {
  auto& context = *static_cast<SinkContext*>(user_data);
  context.handoffs.load(std::memory_order_acquire);
  const GstFlowReturn flow = handle_sample(sink, context);
  context.handoffs.fetch_add(1, std::memory_order_release);
  return flow;
}

void destroy_context(gpointer user_data) {
  auto* context = static_cast<SinkContext*>(user_data);
  context->handoffs.load(std::memory_order_acquire);
  delete context;
}

GstFlowReturn handle_sample(GstAppSink* sink, SinkContext& context) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  const SampleRef held{sample};
  std::optional<Frame> frame = frame_from_sample(sample);
  if (!frame) return GST_FLOW_ERROR;
  switch (deliver_frame(*context.mailbox, context.notify, std::move(*frame))) {
    case Delivery::Stored:
      context.delivered->fetch_add(1, std::memory_order_relaxed);
      if (context.on_frame) context.on_frame();
      return GST_FLOW_OK;
    case Delivery::Broken: return GST_FLOW_ERROR;
    case Delivery::TakerGone: return GST_FLOW_EOS;
  }
  return GST_FLOW_ERROR;
}

struct GErrorRef {
  GError* error = nullptr;
  ~GErrorRef() {
    if (error != nullptr) g_error_free(error);
  }
};

// "step: GStreamer's message (its detail)". The detail names the system error
// ("Permission denied") where the message only says the device did not open.
std::string describe(const char* step, const GError* error, const gchar* debug) {
  std::string text = step;
  if (error != nullptr && error->message != nullptr && error->message[0] != '\0') {
    text += ": ";
    text += error->message;
  }
  if (debug != nullptr) {
    // The debug text starts with the source location and object path of the
    // poster, then a newline and the part worth reading.
    std::string_view detail = debug;
    if (const auto newline = detail.find('\n'); newline != std::string_view::npos) detail.remove_prefix(newline + 1);
    if (!detail.empty()) {
      text += " (";
      text += detail;
      text += ')';
    }
  }
  return text;
}

// A failure of `step`, explained by GStreamer's error where it gave one.
std::unexpected<CameraStartError> failed(const char* step, const GError* error = nullptr,
                                         const gchar* debug = nullptr) {
  return std::unexpected(start_error(error, describe(step, error, debug)));
}

// The first error the pipeline posted, described under the failed step.
std::unexpected<CameraStartError> posted_error(GstElement* pipeline, const char* step, GstClockTime timeout) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == nullptr) return failed(step);
  GErrorRef error;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error.error, &debug);
  auto result = failed(step, error.error, debug);
  g_free(debug);
  gst_message_unref(message);
  return result;
}

void release(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

CameraPipeline::CameraPipeline(GstElement* pipeline, runtime::sync::Receiver<FrameNotice> notices,
                               std::shared_ptr<FrameMailbox> mailbox,
                               std::shared_ptr<std::atomic<std::uint64_t>> delivered)
    : pipeline_(pipeline),
      notices_(std::move(notices)),
      mailbox_(std::move(mailbox)),
      delivered_(std::move(delivered)) {}

CameraPipeline::CameraPipeline(CameraPipeline&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)),
      notices_(std::move(other.notices_)),
      mailbox_(std::move(other.mailbox_)),
      delivered_(std::move(other.delivered_)) {}

CameraPipeline& CameraPipeline::operator=(CameraPipeline&& other) noexcept {
  if (this != &other) {
    stop();
    pipeline_ = std::exchange(other.pipeline_, nullptr);
    notices_ = std::move(other.notices_);
    mailbox_ = std::move(other.mailbox_);
    delivered_ = std::move(other.delivered_);
  }
  return *this;
}

CameraPipeline::~CameraPipeline() { stop(); }

void CameraPipeline::stop() noexcept {
  if (pipeline_ != nullptr) release(std::exchange(pipeline_, nullptr));
  notices_ = {};
  mailbox_.reset();
  delivered_.reset();
}

std::uint64_t CameraPipeline::frames_delivered() const {
  return delivered_ ? delivered_->load(std::memory_order_relaxed) : 0;
}

std::string launch_string(const CameraSource& source, const std::string& device, std::uint32_t width,
                          std::uint32_t height) {
  return source.source_element(device) + " ! videoconvert ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + " ! appsink name=sink max-buffers=2 drop=true sync=false";
}

std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource& source, const std::string& device,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::function<void()> on_frame) {
  {
    GErrorRef error;
    if (!gst_init_check(nullptr, nullptr, &error.error)) return failed("gst init", error.error);
  }

  GstElement* element = nullptr;
  {
    GErrorRef error;
    const std::string launch = launch_string(source, device, width, height);
    element = gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error.error);
    if (element == nullptr || error.error != nullptr) {
      if (element != nullptr) gst_object_unref(element);
      return failed("build pipeline", error.error);
    }
  }
  gst_object_ref_sink(element);  // a floating result becomes ours
  if (!GST_IS_PIPELINE(element)) {
    gst_object_unref(element);
    return failed("not a pipeline");
  }

  GstElement* sink = gst_bin_get_by_name(GST_BIN(element), "sink");
  if (sink == nullptr) {
    gst_object_unref(element);
    return failed("appsink missing");
  }
  if (!GST_IS_APP_SINK(sink)) {
    gst_object_unref(sink);
    gst_object_unref(element);
    return failed("sink is not an appsink");
  }

  auto [notify, notices] = runtime::sync::bounded<FrameNotice>(1);
  auto mailbox = std::make_shared<FrameMailbox>();
  auto delivered = std::make_shared<std::atomic<std::uint64_t>>(0);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  auto* context = new SinkContext{std::move(notify), mailbox, delivered, std::move(on_frame)};
  context->handoffs.store(0, std::memory_order_release);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, context, destroy_context);
  gst_object_unref(sink);  // the pipeline holds it

  if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    auto refused = posted_error(element, "set playing", 0);
    release(element);
    return refused;
  }
  // PLAYING is reached asynchronously: a size the camera cannot deliver is
  // only refused once the streaming thread negotiates. Wait for the first
  // frame at the sink (ASYNC_DONE) or the refusal, so that it can be retried.
  GstBus* bus = gst_element_get_bus(element);
  const auto timeout = static_cast<GstClockTime>(std::max<std::int64_t>(source.start_timeout.count(), 0)) * GST_MSECOND;
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, timeout, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
  std::optional<std::unexpected<CameraStartError>> failure;
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GErrorRef error;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error.error, &debug);
    failure = failed("set playing", error.error, debug);
    g_free(debug);
  }
  if (message != nullptr) gst_message_unref(message);
  // Nothing reads the bus from here on; without this its messages would pile up.
  if (!failure) gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  if (failure) {
    release(element);
    return std::move(*failure);
  }
  return CameraPipeline(element, std::move(notices), std::move(mailbox), std::move(delivered));
}

std::optional<Frame> take_latest_frame(CameraPipeline& pipeline) {
  if (!pipeline.mailbox_) return std::nullopt;
  return take_frame(*pipeline.mailbox_, pipeline.notices_);
}

// ---- Opening a camera ------------------------------------------------------------

CameraFailure classify_start_error(std::string_view message) {
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const std::string_view keyword : {"permission", "not permitted", "access denied"}) {
    if (lower.find(keyword) != std::string::npos) return CameraFailure::AccessRefused;
  }
  return CameraFailure::Failed;
}

CameraStartError start_error(const GError* error, std::string message) {
  if (error != nullptr && g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED)) {
    return {CameraFailure::AccessRefused, std::move(message)};
  }
  return {classify_start_error(message), std::move(message)};
}

std::expected<OpenedCamera, CameraStartError> open_camera(const CameraSource& source, const std::string& device,
                                                          StreamSize requested, const std::function<void()>& on_frame) {
  if (auto started = start_pipeline(source, device, requested.width, requested.height, on_frame)) {
    return OpenedCamera{std::move(*started), requested};
  }
  // The first refusal is not reported: many cameras simply lack the large sizes.
  auto fallback = start_pipeline(source, device, kFallbackStreamSize.width, kFallbackStreamSize.height, on_frame);
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  return OpenedCamera{std::move(*fallback), kFallbackStreamSize};
}

}  // namespace camera
