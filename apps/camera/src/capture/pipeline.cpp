#include "apps/camera/src/capture/pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "apps/camera/src/capture/capture_clock.hpp"
#include "apps/camera/src/capture/stand_in.hpp"
#include "runtime/image/image.hpp"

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

StreamSize viewfinder_decode_size(StreamSize picture, StreamSize view) {
  StreamSize chosen = picture;
  if (view.width == 0 || view.height == 0) return chosen;
  for (const std::uint32_t denominator : {2u, 4u, 8u}) {
    // As TurboJPEG scales: rounded up.
    const StreamSize scaled{(picture.width + denominator - 1) / denominator,
                            (picture.height + denominator - 1) / denominator};
    if (scaled.width < view.width || scaled.height < view.height) break;
    chosen = scaled;
  }
  return chosen;
}

// ---- The pipeline --------------------------------------------------------------

// The first error GStreamer posted after the start.
struct StreamFault {
  std::mutex lock;
  std::optional<std::string> message;
};

namespace {

std::uint64_t pack_size(StreamSize size) { return std::uint64_t{size.width} << 32 | size.height; }
StreamSize unpack_size(std::uint64_t packed) {
  return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed & 0xFFFF'FFFFu)};
}

struct SinkContext {
  runtime::sync::Sender<FrameNotice> notify;
  std::shared_ptr<FrameMailbox> mailbox;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered;
  std::function<void()> on_frame;
  // The frames' size: a camera's JPEG decodes at the smallest scale that still covers it.
  StreamSize output;
  // Broken JPEGs skipped so far (diagnostics).
  std::shared_ptr<std::atomic<std::uint64_t>> skipped;
  // Whether frames are to be turned left for right; the UI thread sets it.
  std::shared_ptr<std::atomic<bool>> mirror;
  // The viewfinder's size in pixels (pack_size), 0 while unknown; the UI thread sets it.
  std::shared_ptr<std::atomic<std::uint64_t>> view;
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

std::optional<Frame> raw_frame(GstSample* sample, GstCaps* caps) {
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

// A camera's JPEG, decoded with DCT scaling down to the frames' size, and further down to
// what the viewfinder shows (`view`; 0 x 0 when unknown). A broken one (cut short, garbled)
// is skipped: the stream goes on with the next.
enum class JpegOutcome : std::uint8_t { Decoded, Broken, Unusable };

JpegOutcome jpeg_frame(GstSample* sample, StreamSize output, StreamSize view, Frame& frame) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr) return JpegOutcome::Unusable;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return JpegOutcome::Unusable;
  JpegOutcome outcome = JpegOutcome::Broken;
  try {
    const std::span<const std::uint8_t> bytes(map.data, map.size);
    if (const auto info = image::probe(bytes); info && info->format == image::Format::Jpeg) {
      const image::ImageSize own{info->width, info->height};
      // Where the JPEG is itself the frame's full picture, it is kept (a clip stores it as it
      // is, a photo and the code scanner decode it again) and the viewfinder's pixels may be
      // fewer. A larger JPEG the stream scales down is decoded at the frames' size and dropped.
      const bool whole = image::jpeg_scaled_size(own, output.width, output.height) == own;
      const StreamSize shown = whole ? viewfinder_decode_size({own.width, own.height}, view) : output;
      auto decoded =
          image::decode_jpeg_scaled(bytes, shown.width, shown.height, kMaxCapturePixels, image::JpegDamage::Refuse);
      if (decoded) {
        if (whole) {
          frame.jpeg = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
          if (decoded->width != own.width || decoded->height != own.height) {
            frame.full_width = own.width;
            frame.full_height = own.height;
          }
        }
        frame.pixels = std::move(decoded->pixels);
        frame.width = decoded->width;
        frame.height = decoded->height;
        outcome = JpegOutcome::Decoded;
      }
    }
  } catch (...) {
    outcome = JpegOutcome::Unusable;
  }
  gst_buffer_unmap(buffer, &map);
  return outcome;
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

// When the camera captured the buffer, on the monotonic clock: the pipeline runs on the system
// clock, so base time plus running time is such a moment. A buffer without a time, or one
// whose time is not in the last second, counts as captured now.
std::chrono::steady_clock::time_point capture_time(GstAppSink* sink, GstSample* sample) {
  const auto now = std::chrono::steady_clock::now();
  const auto at = captured_at(GST_ELEMENT(sink), gst_sample_get_buffer(sample));
  if (!at || *at > now || *at < now - std::chrono::seconds(1)) return now;
  return *at;
}

GstFlowReturn handle_sample(GstAppSink* sink, SinkContext& context) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  const SampleRef held{sample};
  // Frames are placed in clips by this time, and sound by the same clock's.
  const auto arrived = capture_time(sink, sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return GST_FLOW_ERROR;
  std::optional<Frame> frame;
  if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg")) {
    frame.emplace();
    switch (jpeg_frame(sample, context.output, unpack_size(context.view->load(std::memory_order_relaxed)), *frame)) {
      case JpegOutcome::Decoded: break;
      case JpegOutcome::Broken: context.skipped->fetch_add(1, std::memory_order_relaxed); return GST_FLOW_OK;
      case JpegOutcome::Unusable: return GST_FLOW_ERROR;
    }
  } else {
    frame = raw_frame(sample, caps);
  }
  if (!frame) return GST_FLOW_ERROR;
  frame->arrived = arrived;
  if (context.mirror->load(std::memory_order_relaxed)) mirror_frame(*frame);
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

// Runs on whichever thread posts; the first error wins.
GstBusSyncReply note_fault(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    StreamFault& fault = **static_cast<std::shared_ptr<StreamFault>*>(data);
    GErrorRef error;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error.error, &debug);
    std::string text = describe("camera stopped", error.error, debug);
    g_free(debug);
    const std::lock_guard guard(fault.lock);
    if (!fault.message) fault.message = std::move(text);
  }
  return GST_BUS_DROP;
}

void forget_fault(gpointer data) { delete static_cast<std::shared_ptr<StreamFault>*>(data); }

void release(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

CameraPipeline::CameraPipeline(GstElement* pipeline, runtime::sync::Receiver<FrameNotice> notices,
                               std::shared_ptr<FrameMailbox> mailbox,
                               std::shared_ptr<std::atomic<std::uint64_t>> delivered,
                               std::shared_ptr<std::atomic<std::uint64_t>> skipped, std::shared_ptr<StreamFault> fault,
                               std::shared_ptr<std::atomic<bool>> mirror,
                               std::shared_ptr<std::atomic<std::uint64_t>> view, StreamPlan plan)
    : pipeline_(pipeline),
      notices_(std::move(notices)),
      mailbox_(std::move(mailbox)),
      delivered_(std::move(delivered)),
      skipped_(std::move(skipped)),
      fault_(std::move(fault)),
      mirror_(std::move(mirror)),
      view_(std::move(view)),
      plan_(plan) {}

CameraPipeline::CameraPipeline(CameraPipeline&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)),
      notices_(std::move(other.notices_)),
      mailbox_(std::move(other.mailbox_)),
      delivered_(std::move(other.delivered_)),
      skipped_(std::move(other.skipped_)),
      fault_(std::move(other.fault_)),
      mirror_(std::move(other.mirror_)),
      view_(std::move(other.view_)),
      plan_(other.plan_) {}

CameraPipeline& CameraPipeline::operator=(CameraPipeline&& other) noexcept {
  if (this != &other) {
    stop();
    pipeline_ = std::exchange(other.pipeline_, nullptr);
    notices_ = std::move(other.notices_);
    mailbox_ = std::move(other.mailbox_);
    delivered_ = std::move(other.delivered_);
    skipped_ = std::move(other.skipped_);
    fault_ = std::move(other.fault_);
    mirror_ = std::move(other.mirror_);
    view_ = std::move(other.view_);
    plan_ = other.plan_;
  }
  return *this;
}

CameraPipeline::~CameraPipeline() { stop(); }

void CameraPipeline::stop() noexcept {
  if (pipeline_ != nullptr) release(std::exchange(pipeline_, nullptr));
  notices_ = {};
  mailbox_.reset();
  delivered_.reset();
  skipped_.reset();
  fault_.reset();
  mirror_.reset();
  view_.reset();
}

void CameraPipeline::set_mirrored(bool mirrored) {
  if (mirror_) mirror_->store(mirrored, std::memory_order_relaxed);
}

void CameraPipeline::set_view_size(StreamSize view) {
  if (view_) view_->store(pack_size(view), std::memory_order_relaxed);
}

std::optional<std::string> CameraPipeline::failure() const {
  if (!fault_) return std::nullopt;
  const std::lock_guard guard(fault_->lock);
  return fault_->message;
}

std::uint64_t CameraPipeline::frames_delivered() const {
  return delivered_ ? delivered_->load(std::memory_order_relaxed) : 0;
}

std::uint64_t CameraPipeline::frames_skipped() const {
  return skipped_ ? skipped_->load(std::memory_order_relaxed) : 0;
}

std::string source_element(const CameraSource& source, const std::string& device) {
  std::string element = source.source_element(device);
  if (auto webcam = webcam_fragment(element)) return std::move(*webcam);
  return element;
}

std::string launch_string(const CameraSource& source, const std::string& device, std::uint32_t width,
                          std::uint32_t height) {
  const StreamSize size{width, height};
  return launch_string(source, device, StreamPlan{StreamFormat::Raw, size, std::nullopt, size});
}

std::string launch_string(const CameraSource& source, const std::string& device, const StreamPlan& plan) {
  const auto size = [](StreamSize s) {
    return ",width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height);
  };
  std::string asked = size(plan.camera);
  if (plan.rate) asked += ",framerate=" + std::to_string(plan.rate->num) + "/" + std::to_string(plan.rate->den);
  std::string launch = source_element(source, device);
  if (plan.format == StreamFormat::Jpeg) {
    // The camera's JPEG goes to the sink as it is: the sink decodes it, and keeps it for clips.
    launch += " ! image/jpeg" + asked;
  } else {
    // Without a rate the camera picks the size's format itself (any raw one converts).
    if (plan.rate || plan.camera != plan.output) launch += " ! video/x-raw" + asked;
    launch += " ! videoconvert";
    if (plan.camera != plan.output) launch += " ! videoscale";
    launch += " ! video/x-raw,format=RGBA" + size(plan.output);
  }
  return launch + " ! appsink name=sink max-buffers=2 drop=true sync=false";
}

std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource& source, const std::string& device,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::function<void()> on_frame) {
  const StreamSize size{width, height};
  return start_pipeline(source, device, StreamPlan{StreamFormat::Raw, size, std::nullopt, size}, std::move(on_frame));
}

std::expected<CameraPipeline, CameraStartError> start_pipeline(const CameraSource& source, const std::string& device,
                                                               const StreamPlan& plan, std::function<void()> on_frame) {
  {
    GErrorRef error;
    if (!gst_init_check(nullptr, nullptr, &error.error)) return failed("gst init", error.error);
  }
  register_webcam_stand_in();

  GstElement* element = nullptr;
  {
    GErrorRef error;
    const std::string launch = launch_string(source, device, plan);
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
  // The monotonic system clock, whatever a source offers: frame times are then moments of
  // the clock the microphone's sound is stamped on.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(element), clock);
  gst_object_unref(clock);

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
  auto skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto mirror = std::make_shared<std::atomic<bool>>(false);
  auto view = std::make_shared<std::atomic<std::uint64_t>>(0);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  auto* context =
      new SinkContext{std::move(notify), mailbox, delivered, std::move(on_frame), plan.output, skipped, mirror, view};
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
  auto fault = std::make_shared<StreamFault>();
  if (!failure) {
    // From here on only an error matters (a camera unplugged mid-stream). It is noted as it
    // is posted and every message is dropped, so none piles up; those posted before the
    // handler was in place are read once here.
    gst_bus_set_sync_handler(bus, note_fault, new std::shared_ptr<StreamFault>(fault), forget_fault);
    while (GstMessage* early = gst_bus_pop(bus)) {
      note_fault(bus, early, &fault);
      gst_message_unref(early);
    }
  }
  gst_object_unref(bus);
  if (failure) {
    release(element);
    return std::move(*failure);
  }
  return CameraPipeline(element, std::move(notices), std::move(mailbox), std::move(delivered), std::move(skipped),
                        std::move(fault), std::move(mirror), std::move(view), plan);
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

std::optional<std::string> probe_camera_caps(const CameraSource& source, const std::string& device) {
  if (source.known_caps) {
    if (auto caps = source.known_caps(device)) return caps;
  }
  if (!gst_init_check(nullptr, nullptr, nullptr)) return std::nullopt;
  register_webcam_stand_in();
  const std::string fragment = source_element(source, device);
  GstElement* bin =
      gst_parse_bin_from_description_full(fragment.c_str(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, nullptr);
  if (bin == nullptr) return std::nullopt;
  gst_object_ref_sink(bin);
  std::optional<std::string> text;
  // READY opens the device, which is when a V4L2 source learns what it can deliver.
  if (GstPad* pad = gst_element_get_static_pad(bin, "src")) {
    if (gst_element_set_state(bin, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      if (GstCaps* caps = gst_pad_query_caps(pad, nullptr)) {
        if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
          gchar* chars = gst_caps_to_string(caps);
          text = chars;
          g_free(chars);
        }
        gst_caps_unref(caps);
      }
    }
    gst_object_unref(pad);
  }
  release(bin);
  return text;
}

std::expected<OpenedCamera, CameraStartError> open_camera(const CameraSource& source, const std::string& device,
                                                          StreamSize requested, const std::function<void()>& on_frame) {
  // The camera says what it offers; a source that cannot tell is asked for raw RGBA at the size.
  std::vector<StreamMode> modes;
  if (auto caps = probe_camera_caps(source, device)) modes = parse_camera_modes(*caps);
  const auto plan_for = [&](StreamSize size) {
    if (auto plan = choose_stream(modes, size)) return *plan;
    return StreamPlan{StreamFormat::Raw, size, std::nullopt, size};
  };
  const StreamPlan first = plan_for(requested);
  const DeviceIdentity identity = source.identify ? source.identify(device) : DeviceIdentity{};
  if (auto started = start_pipeline(source, device, first, on_frame)) {
    return OpenedCamera{std::move(*started), first.output, identity};
  }
  // The first refusal is not reported: many cameras simply lack the large sizes.
  const StreamPlan fallback = plan_for(kFallbackStreamSize);
  auto second = start_pipeline(source, device, fallback, on_frame);
  if (!second) return std::unexpected(std::move(second.error()));
  return OpenedCamera{std::move(*second), fallback.output, identity};
}

}  // namespace camera
