/*
 * Registers two live GStreamer push sources that stand in for a USB webcam and a microphone, plus
 * helpers that draw the dim room, list a model's caps and turn a "webcam:" spec into a launch
 * fragment. The webcam source offers a per-model mode table through get_caps and accepts one exact
 * mode in set_caps. On each create it paints a numbered frame (moving bands, or the noisy dim
 * room), may white it out, then encodes it with libjpeg-turbo or packs it as YUY2. It stamps the
 * frame on a frame clock anchored at the first create and waits on ClockWait until that moment.
 * Properties inject faults: stalls, cut-short JPEGs, silent resizes and disconnects. The beep
 * source uses the same clock scheme for 10 ms audio buffers, and unlock/unlock_stop break and
 * re-arm every wait.
 */
#include "apps/camera/src/capture/stand_in.hpp"

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <mutex>
#include <random>
#include <span>
#include <vector>

namespace camera {
namespace {

// One offered capture mode: MJPEG or raw YUY2, its size, and a whole frame rate that becomes fps/1
// in the caps.
struct Mode {
  bool jpeg = false;
  int width = 0;
  int height = 0;
  int fps = 0;
};

// These values are both the GEnum values of the "model" property and the keys of modes_of; any
// other value falls back to the 1080p table.
enum Model : int { kUvc1080p = 0, kUvc4k = 1, kDim = 2 };

// Raw modes lose frame rate as they grow (30, 10, 5 fps), while MJPEG holds 30 fps at every size.
constexpr std::array<Mode, 6> k1080pModes{{{false, 640, 480, 30},
                                           {false, 1280, 720, 10},
                                           {false, 1920, 1080, 5},
                                           {true, 640, 480, 30},
                                           {true, 1280, 720, 30},
                                           {true, 1920, 1080, 30}}};
constexpr std::array<Mode, 5> k4kModes{{{false, 640, 480, 30},
                                        {false, 1920, 1080, 5},
                                        {true, 1280, 720, 30},
                                        {true, 1920, 1080, 30},
                                        {true, 3840, 2160, 30}}};

// Raw at every size: the dim room's noise must reach the photo as the sensor made it, not
// as JPEG smoothed it.
constexpr std::array<Mode, 3> kDimModes{{{false, 1280, 720, 30}, {false, 1920, 1080, 30}, {false, 3840, 2160, 30}}};

// Returns one of the static tables, so the span stays valid for the whole program.
std::span<const Mode> modes_of(int model) {
  if (model == kUvc4k) return k4kModes;
  if (model == kDim) return kDimModes;
  return k1080pModes;
}

// Builds one caps structure per mode in table order; the caller owns the returned caps. Each
// structure is fixed: one width, height and rate, with square pixels.
GstCaps* caps_of(std::span<const Mode> modes) {
  GstCaps* caps = gst_caps_new_empty();
  for (const Mode& mode : modes) {
    GstStructure* s = gst_structure_new(mode.jpeg ? "image/jpeg" : "video/x-raw", "width", G_TYPE_INT, mode.width,
                                        "height", G_TYPE_INT, mode.height, "framerate", GST_TYPE_FRACTION, mode.fps, 1,
                                        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    // Only raw structures carry a format; the JPEG ones have none.
    if (!mode.jpeg) gst_structure_set(s, "format", G_TYPE_STRING, "YUY2", nullptr);
    gst_caps_append_structure(caps, s);
  }
  return caps;
}

// ---- The picture ---------------------------------------------------------------------

// Planar 4:2:0 YCbCr: diagonal bands of grey that move 8 pixels a frame, a colour wash
// that drifts down, and the frame number in large digits at the top left. Bands this
// wide compress well, as a real scene does, so a 4K JPEG stays near 200 kB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, cb, cr;
  std::vector<std::uint8_t> wave;  // one row of the bands, long enough for any shift

  // Reallocates only when the size changes. Chroma planes are half size, rounded up (1921x1081
  // gives 961x541), and start at the neutral 128. wave holds a triangle ramp of period 512 that
  // runs from 40 up to 210 and back: t=0 gives 40, t=255 and t=256 both give 210, t=511 gives 40
  // again.
  void resize(int w, int h) {
    if (w == width && h == height) return;
    width = w;
    height = h;
    y.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    const auto chroma = static_cast<std::size_t>((w + 1) / 2) * static_cast<std::size_t>((h + 1) / 2);
    cb.assign(chroma, 128);
    cr.assign(chroma, 128);
    // w + 512 bytes, so paint can copy w bytes starting at any offset below 512 without running
    // off the end.
    wave.resize(static_cast<std::size_t>(w) + 512);
    for (std::size_t i = 0; i < wave.size(); ++i) {
      const int t = static_cast<int>(i % 512);
      wave[i] = static_cast<std::uint8_t>(40 + (t < 256 ? t : 511 - t) * 170 / 255);
    }
  }

  // Paints luma only, over the half-open rectangle [x0,x1) x [y0,y1), clipped to the picture. A
  // rectangle that is empty or lies outside the picture writes nothing.
  void fill_luma(int x0, int y0, int x1, int y1, std::uint8_t value) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    for (int row = y0; row < y1; ++row) {
      if (x1 > x0)
        std::memset(&y[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x0)],
                    value, static_cast<std::size_t>(x1 - x0));
    }
  }

  // Seven segments: a b c d e f g, clockwise from the top, g in the middle.
  void digit(int left, int top, int w, int h, int t, int value) {
    static constexpr std::array<std::uint8_t, 10> kSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    // value % 10 keeps the index inside the table. Bit i of the entry switches on the segment
    // drawn by seg(i, ...) below.
    const std::uint8_t on = kSegments[static_cast<std::size_t>(value % 10)];
    // mid splits the side segments into an upper half and a lower half.
    const int mid = top + h / 2;
    const auto seg = [&](int bit, int x0, int y0, int x1, int y1) {
      // Lit segments are 235, the top of video-range luma, over the plate's 16.
      if ((on >> bit) & 1) fill_luma(x0, y0, x1, y1, 235);
    };
    seg(0, left, top, left + w, top + t);
    seg(1, left + w - t, top, left + w, mid);
    seg(2, left + w - t, mid, left + w, top + h);
    seg(3, left, top + h - t, left + w, top + h);
    seg(4, left, mid, left + t, top + h);
    seg(5, left, top, left + t, mid);
    // The middle bar is t rows tall and centred on mid even when t is odd. For t = 5 it spans
    // mid-2 to mid+3.
    seg(6, left, mid - t / 2, left + w, mid + t - t / 2);
  }

  // Each luma row starts one pixel further into wave than the row above, which slants the bands.
  // Each frame adds 8, so frame 3, row 10 starts at 34. The shift wraps every 64 frames.
  void paint(std::uint64_t number) {
    const auto shift = static_cast<std::size_t>((number * 8) % 512);
    for (int row = 0; row < height; ++row) {
      const std::size_t start = (static_cast<std::size_t>(row) + shift) % 512;
      std::memcpy(&y[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)], &wave[start],
                  static_cast<std::size_t>(width));
    }
    const int chroma_w = (width + 1) / 2;
    const int chroma_h = (height + 1) / 2;
    for (int row = 0; row < chroma_h; ++row) {
      // Every chroma row has one colour. Its phase goes once around 0..255 down the picture and
      // moves 4 per frame, so the wash returns to the same place every 64 frames.
      const int phase = static_cast<int>(
          (static_cast<std::uint64_t>(row) * 256 / static_cast<std::uint64_t>(chroma_h) + number * 4) % 256);
      // swing is a triangle from 0 to 127, so Cb runs from 96 to 159 while Cr runs the opposite
      // way, from 160 to 97.
      const int swing = phase < 128 ? phase : 255 - phase;
      std::memset(&cb[static_cast<std::size_t>(row) * static_cast<std::size_t>(chroma_w)], 96 + swing / 2,
                  static_cast<std::size_t>(chroma_w));
      std::memset(&cr[static_cast<std::size_t>(row) * static_cast<std::size_t>(chroma_w)], 160 - swing / 2,
                  static_cast<std::size_t>(chroma_w));
    }
    // The number, six digits on a dark plate.
    const int h = std::max(height / 6, 10);
    // At 1080 rows: h=180, w=90, t=22, margin=45. The plate then spans x 45..893 and y 45..313.
    const int w = h / 2;
    const int t = std::max(h / 8, 2);
    const int margin = h / 4;
    constexpr int kDigits = 6;
    fill_luma(margin, margin, margin + kDigits * (w + t * 2) + t * 2, margin + h + t * 4, 16);
    // Digits are drawn right to left, least significant first. Numbers above 999999 show only
    // their lowest six digits.
    std::uint64_t rest = number;
    for (int i = kDigits - 1; i >= 0; --i) {
      digit(margin + t * 2 + i * (w + t * 2), margin + t * 2, w, h, t, static_cast<int>(rest % 10));
      rest /= 10;
    }
  }

  // YUY2: Y0 Cb Y1 Cr for each pair of pixels (an odd last column repeats its Y).
  void pack_yuy2(std::uint8_t* out) const {
    // Every two luma rows share one chroma row (row / 2), and every two pixels share one chroma
    // sample, which undoes the 4:2:0 subsampling.
    const int chroma_w = (width + 1) / 2;
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* ys = &y[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)];
      const std::size_t c = static_cast<std::size_t>(row / 2) * static_cast<std::size_t>(chroma_w);
      for (int x = 0; x < width; x += 2) {
        *out++ = ys[x];
        *out++ = cb[c + static_cast<std::size_t>(x / 2)];
        *out++ = ys[x + 1 < width ? x + 1 : x];
        *out++ = cr[c + static_cast<std::size_t>(x / 2)];
      }
    }
  }
};


// ---- The dim room -------------------------------------------------------------------

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
  // Hashes two words into one. The same inputs always give the same output, which makes the shake
  // and the noise repeat exactly for a given seed and frame number.
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

// Model "dim": the fixed scene of dim_room_luma, moved by the hand each frame and noisy.
struct DimRoom {
  // DimOptions holds the noise, shake, seed and moving-patch properties, written directly by
  // set_property.
  DimOptions options;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> scene;       // the room, painted once per size
  // 65536 entries, indexed by the low 16 bits of a per-pixel random state.
  std::vector<std::int8_t> gaussian;     // standard normal samples times the noise
  // -1 lies outside the noise property's range of 0..64, so the first paint always builds the
  // table.
  double gaussian_noise = -1;

  void paint(std::uint64_t number, int w, int h, std::vector<std::uint8_t>& out) {
    // The scene is redrawn only when the size changes. out must already hold w*h bytes, which
    // create ensures by resizing picture first.
    if (w != width || h != height) {
      width = w;
      height = h;
      scene = dim_room_luma(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    }
    if (gaussian_noise != options.noise) {
      gaussian_noise = options.noise;
      // The fixed seed makes the table the same on every run. Frames differ only through which
      // entries the per-frame state picks.
      std::mt19937 rng(12345);
      std::normal_distribution<double> normal(0.0, options.noise);
      gaussian.resize(1 << 16);
      // Clamped to the int8 range: at noise 64, samples beyond about two standard deviations are
      // clipped.
      for (auto& g : gaussian) g = static_cast<std::int8_t>(std::clamp(std::lround(normal(rng)), -127l, 127l));
    }
    // Truncated to 32 bits for the hash, so the shake and noise pattern repeats only after 2^32
    // frames.
    const auto frame = static_cast<std::uint32_t>(number);
    const auto reach = static_cast<int>(options.shake);
    const auto jitter = [&](std::uint32_t salt) {
      // Gives an offset in [-reach, reach]: with shake 3, mix % 7 yields 0..6, minus 3. Salts 0
      // and 1 give x and y separate hashes of the same frame.
      return reach == 0 ? 0 : static_cast<int>(mix(options.seed, frame * 2 + salt) % (2 * reach + 1)) - reach;
    };
    // The scene seen from a camera moved by (dx, dy): what the room shows at p is at p + shift.
    const int dx = jitter(0);
    const int dy = jitter(1);
    // OR-ing in 1 keeps the xorshift state nonzero; a zero state would stay zero and give the same
    // sample forever.
    std::uint32_t state = mix(options.seed ^ 0xA5A5A5A5u, frame) | 1u;
    for (int y = 0; y < h; ++y) {
      // Sampling is clamped at the borders, so the rows and columns shifted in from outside repeat
      // the edge of the scene.
      const int sy = std::clamp(y - dy, 0, h - 1);
      const std::uint8_t* src = &scene[static_cast<std::size_t>(sy) * static_cast<std::size_t>(w)];
      std::uint8_t* dst = &out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)];
      for (int x = 0; x < w; ++x) {
        // One xorshift32 step per pixel picks that pixel's noise sample.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int v = src[std::clamp(x - dx, 0, w - 1)] + gaussian[state & 0xFFFF];
        dst[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
    // The patch is drawn after the noise, so it is a clean 230. For 1920x1080: side 180, span
    // 1740, step 192, and frame 10 puts left at 1920 % 1740 = 180.
    if (options.moving_patch) {
      // A bright square crossing the dark floor, a tenth of the width a frame.
      const int side = h / 6;
      const int span = w - side;
      // left < span = w - side, so the memset always stays inside the row.
      const int left = static_cast<int>((number * static_cast<std::uint64_t>(w / 10)) % static_cast<std::uint64_t>(span));
      const int top = h * 43 / 100;
      for (int y = top; y < top + side && y < h; ++y) {
        std::memset(&out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(left)],
                    230, static_cast<std::size_t>(side));
      }
    }
  }
};

// ---- Waiting for a buffer's moment ----------------------------------------------------

// A live source sends each buffer when its moment has come, as a device does when it has
// captured it. The stand-ins wait for that themselves rather than leave it to the base
// class: a base class that waits also moves every timestamp by how late the first buffer
// was (its "pseudo-live" offset), which would put the pictures and the sound they stand for
// off the moments painted into them.
class ClockWait {
 public:
  // Waits until the running time `at` of the element's clock; false when the element is
  // flushing (unlock) or has no clock.
  bool until(GstElement* element, GstClockTime at) {
    // The wait is at absolute clock time base time + at. The element's clock reference is dropped
    // once the id holds the clock.
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr) return false;
    const GstClockID id = gst_clock_new_single_shot_id(clock, gst_element_get_base_time(element) + at);
    gst_object_unref(clock);
    {
      const std::lock_guard guard(lock_);
      // flushing_ and pending_ share one lock, so an unlock that comes just before the wait is
      // registered still makes until return false instead of blocking.
      if (flushing_) {
        gst_clock_id_unref(id);
        return false;
      }
      pending_ = id;
    }
    // Blocks with lock_ released, so unlock can unschedule pending_ from another thread; the wait
    // then returns GST_CLOCK_UNSCHEDULED.
    const GstClockReturn waited = gst_clock_id_wait(id, nullptr);
    {
      const std::lock_guard guard(lock_);
      pending_ = nullptr;
    }
    gst_clock_id_unref(id);
    // EARLY means the moment had already passed; the caller sends its buffer at once.
    return waited == GST_CLOCK_OK || waited == GST_CLOCK_EARLY;
  }
  // Makes every later until fail at once, until unlock_stop is called, and cuts short a wait
  // already in progress.
  void unlock() {
    const std::lock_guard guard(lock_);
    flushing_ = true;
    if (pending_ != nullptr) gst_clock_id_unschedule(pending_);
  }
  void unlock_stop() {
    const std::lock_guard guard(lock_);
    flushing_ = false;
  }

 private:
  std::mutex lock_;
  GstClockID pending_ = nullptr;
  bool flushing_ = false;
};

// ---- The element -----------------------------------------------------------------------

struct State {
  // Properties, set before the element starts.
  int model = kUvc1080p;
  // Counted in delivered buffers (sent), unlike vanish_after, which counts frame numbers.
  guint stall_after = 0;
  guint corrupt_every = 0;
  guint resize_after = 0;
  guint vanish_after = 0;
  guint flash_every = 0;  // milliseconds of the monotonic clock
  DimRoom dim;  // the picture of model "dim"

  // Set by set_caps. create refuses to run until negotiated is true, and start clears it.
  Mode mode;
  bool negotiated = false;
  // The camera's frame clock: frame n is due at first_due + n periods. A frame
  // that cannot be made in time is skipped, as a camera does, so the number
  // painted in says how many periods have passed.
  GstClockTime first_due = GST_CLOCK_TIME_NONE;
  // Number of the next frame, advanced past any frames skipped for lateness.
  std::uint64_t next_number = 0;
  // Buffers that actually left create after their wait. A buffer dropped by a flush is not
  // counted.
  std::uint64_t sent = 0;
  // Compressor handle, alive from start to stop.
  tjhandle tj = nullptr;
  Picture picture;
  // JPEG scratch space that only grows, up to the worst-case bound of the current size.
  std::vector<unsigned char> jpeg;

  // lock, wake and flushing serve only the stall in create; ClockWait has its own lock.
  std::mutex lock;
  std::condition_variable wake;
  bool flushing = false;
  ClockWait clock_wait;
};

// GstPushSrc must come first so that pointers to the instance can be cast between the GObject
// types and WebcamSrc. State holds C++ members such as mutexes and vectors that GType's
// zero-filled instance memory would not construct, so it is allocated in instance_init and deleted
// in finalize.
struct WebcamSrc {
  GstPushSrc parent;
  State* state;
};

struct WebcamSrcClass {
  GstPushSrcClass parent_class;
};

// Property ids start at 1 because GObject reserves 0.
enum Property : guint {
  kPropModel = 1,
  kPropStallAfter,
  kPropCorruptEvery,
  kPropResizeAfter,
  kPropVanishAfter,
  kPropFlashEvery,
  kPropNoise,
  kPropShake,
  kPropSeed,
  kPropMovingPatch
};

GType model_type() {
  // Registered once, through thread-safe static initialisation. The values array is static because
  // GLib keeps a pointer to it, and the zero entry ends the list.
  static const GType type = [] {
    static const GEnumValue values[] = {
        {kUvc1080p, "A 1080p USB webcam", "uvc-1080p"},
        {kUvc4k, "A 4K USB webcam", "uvc-4k"},
        {kDim, "A noisy webcam in a dim room, held by hand", "dim"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("CameraWebcamModel", values);
  }();
  return type;
}

// Set in class_init and used by finalize to chain up.
GstElementClass* parent_class = nullptr;

// Valid only between instance_init and finalize.
State& state_of(gpointer self) { return *reinterpret_cast<WebcamSrc*>(self)->state; }

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  State& s = state_of(object);
  switch (id) {
    case kPropModel: s.model = g_value_get_enum(value); break;
    case kPropStallAfter: s.stall_after = g_value_get_uint(value); break;
    case kPropCorruptEvery: s.corrupt_every = g_value_get_uint(value); break;
    case kPropResizeAfter: s.resize_after = g_value_get_uint(value); break;
    case kPropVanishAfter: s.vanish_after = g_value_get_uint(value); break;
    case kPropFlashEvery: s.flash_every = g_value_get_uint(value); break;
    // A new noise value makes the next dim paint rebuild its sample table.
    case kPropNoise: s.dim.options.noise = g_value_get_double(value); break;
    case kPropShake: s.dim.options.shake = g_value_get_uint(value); break;
    case kPropSeed: s.dim.options.seed = g_value_get_uint(value); break;
    case kPropMovingPatch: s.dim.options.moving_patch = g_value_get_boolean(value) != FALSE; break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  const State& s = state_of(object);
  switch (id) {
    case kPropModel: g_value_set_enum(value, s.model); break;
    case kPropStallAfter: g_value_set_uint(value, s.stall_after); break;
    case kPropCorruptEvery: g_value_set_uint(value, s.corrupt_every); break;
    case kPropResizeAfter: g_value_set_uint(value, s.resize_after); break;
    case kPropVanishAfter: g_value_set_uint(value, s.vanish_after); break;
    case kPropFlashEvery: g_value_set_uint(value, s.flash_every); break;
    case kPropNoise: g_value_set_double(value, s.dim.options.noise); break;
    case kPropShake: g_value_set_uint(value, s.dim.options.shake); break;
    case kPropSeed: g_value_set_uint(value, s.dim.options.seed); break;
    case kPropMovingPatch: g_value_set_boolean(value, s.dim.options.moving_patch); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  // State is deleted before chaining up, and nothing reads it after this point.
  delete reinterpret_cast<WebcamSrc*>(object)->state;
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Always offers the model's full table, whatever is negotiated now. With a filter, INTERSECT_FIRST
// keeps the filter's order of preference. The caller owns the result.
GstCaps* get_caps(GstBaseSrc* src, GstCaps* filter) {
  GstCaps* caps = caps_of(modes_of(state_of(src).model));
  if (filter == nullptr) return caps;
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

// Accepts only single-structure caps that match one table mode exactly, with rate n/1. On
// uvc-1080p, raw 1280x720 at 10/1 is accepted and at 30/1 is refused.
gboolean set_caps(GstBaseSrc* src, GstCaps* caps) {
  State& s = state_of(src);
  if (gst_caps_get_size(caps) != 1) return FALSE;
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  const bool jpeg = gst_structure_has_name(st, "image/jpeg");
  int width = 0;
  int height = 0;
  int fps_n = 0;
  int fps_d = 0;
  if (!gst_structure_get_int(st, "width", &width) || !gst_structure_get_int(st, "height", &height) ||
      !gst_structure_get_fraction(st, "framerate", &fps_n, &fps_d)) {
    return FALSE;
  }
  for (const Mode& mode : modes_of(s.model)) {
    if (mode.jpeg == jpeg && mode.width == width && mode.height == height && fps_d == 1 && mode.fps == fps_n) {
      s.mode = mode;
      s.negotiated = true;
      return TRUE;
    }
  }
  return FALSE;
}

gboolean start(GstBaseSrc* src) {
  State& s = state_of(src);
  // Every start builds a new compressor and resets the frame clock and counters, so each run
  // begins again at frame 0 and its own first moment.
  s.tj = tjInitCompress();
  s.first_due = GST_CLOCK_TIME_NONE;
  s.next_number = 0;
  s.sent = 0;
  s.negotiated = false;
  return s.tj != nullptr;
}

gboolean stop(GstBaseSrc* src) {
  State& s = state_of(src);
  if (s.tj != nullptr) tjDestroy(s.tj);
  s.tj = nullptr;
  return TRUE;
}

gboolean unlock(GstBaseSrc* src) {
  State& s = state_of(src);
  s.clock_wait.unlock();
  const std::lock_guard guard(s.lock);
  s.flushing = true;
  s.wake.notify_all();
  return TRUE;
}

gboolean unlock_stop(GstBaseSrc* src) {
  State& s = state_of(src);
  s.clock_wait.unlock_stop();
  const std::lock_guard guard(s.lock);
  s.flushing = false;
  return TRUE;
}

gboolean is_seekable(GstBaseSrc*) { return FALSE; }

// Returns 0 when there is no clock or the clock is not yet past the base time.
GstClockTime running_time(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (clock == nullptr) return 0;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

GstFlowReturn create(GstPushSrc* push, GstBuffer** out) {
  auto* element = GST_ELEMENT(push);
  State& s = state_of(push);
  if (!s.negotiated) return GST_FLOW_NOT_NEGOTIATED;
  // Unplugged at a moment: counted in frame periods, however many frames were sent.
  if (s.vanish_after != 0 && s.next_number >= s.vanish_after) {
    // Posts an error message on the bus. Because next_number also counts skipped frames, a source
    // that runs late still vanishes at the same moment on the clock.
    GST_ELEMENT_ERROR(element, RESOURCE, READ, ("Could not read from the camera: the device has been disconnected."),
                      ("the stand-in vanished after %u frames", s.vanish_after));
    return GST_FLOW_ERROR;
  }
  // sent does not change while stalled, so after unlock_stop the next create stalls again.
  if (s.stall_after != 0 && s.sent >= s.stall_after) {
    // Silent, as a camera whose firmware hung: nothing comes until the pipeline stops.
    std::unique_lock guard(s.lock);
    s.wake.wait(guard, [&] { return s.flushing; });
    return GST_FLOW_FLUSHING;
  }

  // Integer nanoseconds per frame: 5 fps gives 200 ms, and 30 fps gives 33333333 ns.
  const GstClockTime period = gst_util_uint64_scale_int(GST_SECOND, 1, s.mode.fps);
  const GstClockTime now = running_time(element);
  if (!GST_CLOCK_TIME_IS_VALID(s.first_due)) s.first_due = now;
  // Behind by more than a period: the frames that were due meanwhile are lost.
  const GstClockTime due = s.first_due + s.next_number * period;
  // At 30 fps with first_due 0 and next_number 10 (due at 333 ms): if now is 450 ms, which is past
  // 366 ms, next_number becomes 13 and frames 10 to 12 are lost. A frame less than a period late
  // is still made, just late.
  if (now > due + period) s.next_number = (now - s.first_due) / period;
  const std::uint64_t number = s.next_number++;

  int width = s.mode.width;
  int height = s.mode.height;
  // sent counts delivered buffers, so the frame after resize_after delivered ones is the first at
  // half size. Raw frames always stay at the negotiated size.
  if (s.mode.jpeg && s.resize_after != 0 && s.sent >= s.resize_after) {
    // A camera whose JPEGs change size without its caps saying so (a raw buffer's
    // size is fixed by the driver, so only MJPEG can do this).
    width /= 2;
    height /= 2;
  }
  s.picture.resize(width, height);
  // The dim model writes luma only. Chroma keeps what resize or an earlier paint left, which is
  // 128 for a fresh size.
  if (s.model == kDim) {
    s.dim.paint(number, width, height, s.picture.y);
  } else {
    s.picture.paint(number);
  }
  // The frame nearest each whole multiple of flash-every on the clock is white, so that a
  // clip shows when it was captured (a sound stand-in beeps on the same moments).
  if (s.flash_every != 0) {
    // Absolute clock time of the middle of this frame. Its remainder is below period for exactly
    // one frame per multiple when flash_every is longer than a period: the frame whose start lies
    // nearest that multiple. At 30 fps and 1000 ms, that is the frame whose midpoint falls within
    // 33 ms after each whole second.
    const GstClockTime at = gst_element_get_base_time(element) + s.first_due + number * period + period / 2;
    if (at % (GstClockTime{s.flash_every} * GST_MSECOND) < period) s.picture.fill_luma(0, 0, width, height, 235);
  }

  GstBuffer* buffer = nullptr;
  if (s.mode.jpeg) {
    // tjBufSize is the worst case for this size. With TJFLAG_NOREALLOC the encoder writes into the
    // scratch vector, and size returns the bytes it used.
    const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
    if (s.jpeg.size() < bound) s.jpeg.resize(bound);
    unsigned char* data = s.jpeg.data();
    unsigned long size = bound;
    const unsigned char* planes[3] = {s.picture.y.data(), s.picture.cb.data(), s.picture.cr.data()};
    if (tjCompressFromYUVPlanes(s.tj, planes, width, nullptr, height, TJSAMP_420, &data, &size, 80,
                                TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
      GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("The camera stand-in could not encode a frame."),
                        ("%s", tjGetErrorStr2(s.tj)));
      return GST_FLOW_ERROR;
    }
    // A broken frame: cut off after a third, as a USB transfer that lost its end.
    if (s.corrupt_every != 0 && (s.sent + 1) % s.corrupt_every == 0) size /= 3;
    // The bytes are copied, so the scratch vector can be reused for the next frame.
    buffer = gst_buffer_new_memdup(data, size);
  } else {
    // Two bytes per pixel in YUY2.
    const auto size = static_cast<gsize>(width) * static_cast<gsize>(height) * 2;
    buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      if (buffer != nullptr) gst_buffer_unref(buffer);
      return GST_FLOW_ERROR;
    }
    s.picture.pack_yuy2(map.data);
    gst_buffer_unmap(buffer, &map);
  }
  // PTS comes from the frame clock, not from when the frame was made. OFFSET is the frame number,
  // so frames skipped for lateness show up as gaps.
  GST_BUFFER_PTS(buffer) = s.first_due + number * period;
  GST_BUFFER_DURATION(buffer) = period;
  GST_BUFFER_OFFSET(buffer) = number;
  // On a flush the finished buffer is dropped and not counted in sent.
  if (!s.clock_wait.until(element, GST_BUFFER_PTS(buffer))) {
    gst_buffer_unref(buffer);
    return GST_FLOW_FLUSHING;
  }
  ++s.sent;
  *out = buffer;
  return GST_FLOW_OK;
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<WebcamSrc*>(instance);
  self->state = new State{};
  // A live source produces buffers only in PLAYING, and in time format its timestamps are running
  // times.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

void class_init(gpointer klass, gpointer) {
  parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, kPropModel,
      g_param_spec_enum("model", "Model", "The webcam stood in for", model_type(), kUvc1080p, flags));
  g_object_class_install_property(
      object_class, kPropStallAfter,
      g_param_spec_uint("stall-after", "Stall after", "Stop sending after this many frames (0: never)", 0, G_MAXUINT, 0,
                        flags));
  g_object_class_install_property(object_class, kPropCorruptEvery,
                                  g_param_spec_uint("corrupt-every", "Corrupt every",
                                                    "Cut every n-th JPEG short (0: never)", 0, G_MAXUINT, 0, flags));
  g_object_class_install_property(
      object_class, kPropResizeAfter,
      g_param_spec_uint("resize-after", "Resize after",
                        "Send JPEGs of half the size after this many frames, caps unchanged (0: never)", 0, G_MAXUINT,
                        0, flags));
  g_object_class_install_property(
      object_class, kPropVanishAfter,
      g_param_spec_uint("vanish-after", "Vanish after", "Fail as an unplugged camera after this many frame periods (0: never)",
                        0, G_MAXUINT, 0, flags));
  g_object_class_install_property(
      object_class, kPropFlashEvery,
      g_param_spec_uint("flash-every", "Flash every",
                        "Send a white frame at every multiple of this many milliseconds of the clock (0: never)", 0,
                        G_MAXUINT, 0, flags));
  // A default DimOptions supplies the defaults of the dim properties, so the specs match the
  // values State starts with.
  const DimOptions dim;
  g_object_class_install_property(
      object_class, kPropNoise,
      g_param_spec_double("noise", "Noise", "Model dim: standard deviation of the luma noise, in levels", 0, 64,
                          dim.noise, flags));
  g_object_class_install_property(
      object_class, kPropShake,
      g_param_spec_uint("shake", "Shake", "Model dim: the hand's movement, at most this many pixels each way", 0, 64,
                        dim.shake, flags));
  g_object_class_install_property(
      object_class, kPropSeed,
      g_param_spec_uint("seed", "Seed", "Model dim: seeds the noise and the shake", 0, G_MAXUINT, dim.seed, flags));
  g_object_class_install_property(
      object_class, kPropMovingPatch,
      g_param_spec_boolean("moving-patch", "Moving patch", "Model dim: a bright square crosses the room",
                           dim.moving_patch, flags));

  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Webcam stand-in", "Source/Video",
                                        "Offers the modes of a USB webcam and sends a numbered moving picture",
                                        "Camera");
  // The template admits both families; get_caps narrows them to the chosen model's modes.
  GstCaps* all = gst_caps_from_string("video/x-raw,format=YUY2; image/jpeg");
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, all));
  gst_caps_unref(all);

  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->get_caps = get_caps;
  base_class->set_caps = set_caps;
  base_class->start = start;
  base_class->stop = stop;
  base_class->unlock = unlock;
  base_class->unlock_stop = unlock_stop;
  base_class->is_seekable = is_seekable;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

GType webcam_src_type() {
  // Registered once per process, through static initialisation.
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(WebcamSrcClass);
    info.class_init = class_init;
    info.instance_size = sizeof(WebcamSrc);
    info.instance_init = instance_init;
    return g_type_register_static(GST_TYPE_PUSH_SRC, "CameraWebcamSrc", &info, static_cast<GTypeFlags>(0));
  }();
  return type;
}

// ---- The microphone stand-in ----------------------------------------------------------

// Mono 16-bit sound at 48 kHz in 10 ms buffers, live: silence, with a 1 kHz beep of 30 ms at
// every multiple of beep-every milliseconds of the clock (the moments the webcam stand-in
// flashes on with the same period).
struct BeepState {
  // The default matches the beep-every property's default.
  guint beep_every = 1000;
  // The same frame-clock scheme as the webcam's, except lateness never skips a buffer.
  GstClockTime first_due = GST_CLOCK_TIME_NONE;
  std::uint64_t next_number = 0;
  ClockWait clock_wait;
};

struct BeepSrc {
  GstPushSrc parent;
  BeepState* state;
};

struct BeepSrcClass {
  GstPushSrcClass parent_class;
};

constexpr guint kPropBeepEvery = 1;
constexpr int kBeepRate = 48'000;
// 480 samples at 48 kHz is 10 ms, or 960 bytes of S16.
constexpr int kBeepSamples = 480;

GstElementClass* beep_parent_class = nullptr;

BeepState& beep_state(gpointer self) { return *reinterpret_cast<BeepSrc*>(self)->state; }

void beep_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == kPropBeepEvery) {
    beep_state(object).beep_every = g_value_get_uint(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void beep_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropBeepEvery) {
    g_value_set_uint(value, beep_state(object).beep_every);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void beep_finalize(GObject* object) {
  delete reinterpret_cast<BeepSrc*>(object)->state;
  G_OBJECT_CLASS(beep_parent_class)->finalize(object);
}

gboolean beep_start(GstBaseSrc* src) {
  BeepState& s = beep_state(src);
  s.first_due = GST_CLOCK_TIME_NONE;
  s.next_number = 0;
  return TRUE;
}

GstFlowReturn beep_create(GstPushSrc* push, GstBuffer** out) {
  auto* element = GST_ELEMENT(push);
  BeepState& s = beep_state(push);
  // 480/48000 s, exactly 10 ms. A late source sends buffers back to back, each wait returning
  // EARLY, until it has caught up.
  const GstClockTime period = gst_util_uint64_scale_int(GST_SECOND, kBeepSamples, kBeepRate);
  const GstClockTime now = running_time(element);
  if (!GST_CLOCK_TIME_IS_VALID(s.first_due)) s.first_due = now;
  const std::uint64_t number = s.next_number++;
  const GstClockTime pts = s.first_due + number * period;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBeepSamples * 2, nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  const GstClockTime base = gst_element_get_base_time(element);
  // max(…, 1) keeps the modulo below from dividing by zero.
  const GstClockTime every = GstClockTime{std::max(s.beep_every, 1u)} * GST_MSECOND;
  auto* samples = reinterpret_cast<std::int16_t*>(map.data);
  for (int i = 0; i < kBeepSamples; ++i) {
    // Absolute clock time of sample i, reduced modulo the beep period; the first 30 ms of each
    // period beep.
    const GstClockTime at = (base + pts + gst_util_uint64_scale_int(GST_SECOND, i, kBeepRate)) % every;
    const bool beeping = at < 30 * GST_MSECOND;
    // A 1 kHz square wave: unmistakable, and its onset is sharp.
    samples[i] = static_cast<std::int16_t>(!beeping ? 0 : (at / (GST_MSECOND / 2)) % 2 == 0 ? 16000 : -16000);
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = period;
  // OFFSET counts samples, not buffers.
  GST_BUFFER_OFFSET(buffer) = number * kBeepSamples;
  if (!s.clock_wait.until(element, pts)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_FLUSHING;
  }
  *out = buffer;
  return GST_FLOW_OK;
}

// Only the clock wait can block here; the beep source has no stall.
gboolean beep_unlock(GstBaseSrc* src) {
  beep_state(src).clock_wait.unlock();
  return TRUE;
}

gboolean beep_unlock_stop(GstBaseSrc* src) {
  beep_state(src).clock_wait.unlock_stop();
  return TRUE;
}

void beep_instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<BeepSrc*>(instance);
  self->state = new BeepState{};
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

void beep_class_init(gpointer klass, gpointer) {
  beep_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = beep_set_property;
  object_class->get_property = beep_get_property;
  object_class->finalize = beep_finalize;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, kPropBeepEvery,
      g_param_spec_uint("beep-every", "Beep every", "Beep at every multiple of this many milliseconds of the clock", 1,
                        G_MAXUINT, 1000, flags));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Microphone stand-in", "Source/Audio",
                                        "Sends silence with a beep at fixed moments of the clock", "Camera");
  GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  // With no get_caps or set_caps overrides, the fixed template caps are what this source offers.
  // It has no stop, since it holds nothing to release.
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = beep_start;
  base_class->unlock = beep_unlock;
  base_class->unlock_stop = beep_unlock_stop;
  base_class->is_seekable = is_seekable;
  GST_PUSH_SRC_CLASS(klass)->create = beep_create;
}

GType beep_src_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(BeepSrcClass);
    info.class_init = beep_class_init;
    info.instance_size = sizeof(BeepSrc);
    info.instance_init = beep_instance_init;
    return g_type_register_static(GST_TYPE_PUSH_SRC, "CameraBeepSrc", &info, static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

std::vector<std::uint8_t> dim_room_luma(std::uint32_t width, std::uint32_t height) {
  // The picture starts dark everywhere. Later fills paint over earlier ones: window, cross bar,
  // wall, then stripes.
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height, kDimRoomLevels.dark);
  const auto fill = [&](DimRect r, std::uint8_t value) {
    // Rectangle corners are fractions of the frame, truncated to pixels and clipped to the frame.
    const auto x0 = static_cast<std::uint32_t>(r.x0 * width), x1 = static_cast<std::uint32_t>(r.x1 * width);
    const auto y0 = static_cast<std::uint32_t>(r.y0 * height), y1 = static_cast<std::uint32_t>(r.y1 * height);
    for (std::uint32_t row = y0; row < y1 && row < height; ++row) {
      for (std::uint32_t col = x0; col < x1 && col < width; ++col) y[std::size_t{row} * width + col] = value;
    }
  };
  fill(kDimRoomWindow, kDimRoomLevels.bright);
  // The window's cross bar: a dark line with sharp edges in the bright.
  fill({0.765, 0.08, 0.775, 0.42}, kDimRoomLevels.dark);
  fill(kDimRoomWall, kDimRoomLevels.mid);
  // Stripes of a thirty-second of the width: the sharp edges that show blur.
  const auto stripe = std::max<std::uint32_t>(width / 32, 1);
  const auto x0 = static_cast<std::uint32_t>(kDimRoomStripes.x0 * width);
  for (std::uint32_t row = static_cast<std::uint32_t>(kDimRoomStripes.y0 * height);
       row < static_cast<std::uint32_t>(kDimRoomStripes.y1 * height); ++row) {
    for (std::uint32_t col = x0; col < static_cast<std::uint32_t>(kDimRoomStripes.x1 * width); ++col) {
      y[std::size_t{row} * width + col] = ((col - x0) / stripe) % 2 == 0 ? kDimRoomLevels.stripe_dark
                                                                           : kDimRoomLevels.stripe_bright;
    }
  }
  return y;
}

bool register_microphone_stand_in() {
  // Registers at most once per process; later calls return the first result. Rank NONE keeps
  // autoplugging from ever choosing it.
  static const bool registered =
      gst_element_register(nullptr, kMicrophoneStandInElement, GST_RANK_NONE, beep_src_type()) != FALSE;
  return registered;
}

bool register_webcam_stand_in() {
  static const bool registered =
      gst_element_register(nullptr, kWebcamStandInElement, GST_RANK_NONE, webcam_src_type()) != FALSE;
  return registered;
}

// Accepts only the three enum nicks; any other name gives nullopt. Otherwise returns the model's
// full caps as a string.
std::optional<std::string> webcam_model_caps(std::string_view model) {
  int id = -1;
  if (model == "uvc-1080p") id = kUvc1080p;
  if (model == "uvc-4k") id = kUvc4k;
  if (model == "dim") id = kDim;
  if (id < 0) return std::nullopt;
  GstCaps* caps = caps_of(modes_of(id));
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

std::optional<std::string> webcam_fragment(std::string_view spec) {
  constexpr std::string_view kPrefix = "webcam:";
  // Returns nullopt for specs that are not "webcam:"; every "webcam:" spec yields a fragment.
  if (!spec.starts_with(kPrefix)) return std::nullopt;
  spec.remove_prefix(kPrefix.size());
  // Only a model's name goes into the launch string; anything else is an unknown model.
  const bool plain = !spec.empty() && std::ranges::all_of(spec, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  // An empty name, or one with spaces or pipeline syntax, becomes "unknown", which is no nick of
  // the model enum. The fragment therefore always sets exactly one property.
  return std::string(kWebcamStandInElement) + " model=" + (plain ? std::string(spec) : std::string("unknown"));
}

}  // namespace camera
