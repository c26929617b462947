/*
 * Converts PipeWire node properties into camera entries, merges them with the V4L2 device list,
 * builds the pipewiresrc source that reads one, and keeps a live list on a thread of its own. That
 * thread asks GStreamer's PipeWire device provider for its video sources, converts each with
 * pipewire_camera, and publishes the result into a shared State under its mutex. It calls the
 * changed callback only when the list first arrives or differs. update sets a flag and wakes the
 * thread through the condition variable; the destructor sets stopping, clears the callback and
 * waits at most kStopWait.
 */
#include "apps/camera/src/capture/pipewire.hpp"

#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/sync/thread.hpp"

namespace camera {
namespace {

constexpr std::string_view kVideoSourceClass = "Video/Source";
constexpr std::string_view kPipeWirePrefix = "pipewire:";
constexpr const char* kWatchThreadName = "camera-pipewire";
// Long enough for a provider that is merely stopping; a daemon that hangs is left behind.
constexpr auto kStopWait = std::chrono::seconds(2);

// Accepts 1 to 20 ASCII digits, 20 being the digit count of the largest unsigned 64-bit value;
// longer text is refused before anything parses it.
bool is_decimal(std::string_view text) {
  return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// A missing key and an empty value both give null, so callers never see an empty property; the
// pointer refers into the map.
const std::string* find(const std::map<std::string, std::string>& properties, const char* key) {
  const auto it = properties.find(key);
  return it == properties.end() || it->second.empty() ? nullptr : &it->second;
}

// Tries api.v4l2.path as given, then device.path only when absolute, then object.path carrying the
// "v4l2:" prefix.
std::optional<std::string> v4l2_path_of(const std::map<std::string, std::string>& properties) {
  if (const auto* path = find(properties, "api.v4l2.path")) return *path;
  if (const auto* path = find(properties, "device.path"); path && path->starts_with('/')) return *path;
  // A V4L2 node's object path is "v4l2:" and the device path.
  if (const auto* path = find(properties, "object.path"); path && path->starts_with("v4l2:/")) {
    // Drops the five characters of "v4l2:" and keeps the slash: "v4l2:/dev/video2" gives
    // "/dev/video2".
    return path->substr(5);
  }
  return std::nullopt;
}

// Serials are decimal: the shorter is the smaller.
bool serial_less(const PipeWireCamera& a, const PipeWireCamera& b) {
  // As plain text "9" would follow "40"; by length first, "9" sorts before it. For equal lengths,
  // byte order of digits is numeric order.
  if (a.serial.size() != b.serial.size()) return a.serial.size() < b.serial.size();
  return a.serial < b.serial;
}

// A path that cannot be stat'ed counts as no socket, as does a plain file by that name.
bool is_socket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// pipewiresrc learnt to take a serial ("target-object") in PipeWire 0.3.64; before that it
// took a node id ("path").
bool pipewiresrc_takes_serials() {
  // The static lambda runs once per process and later calls reuse its answer. Failing GStreamer
  // init or a missing element answers true, so the target-object form is used.
  static const bool takes = [] {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return true;
    GstElementFactory* factory = gst_element_factory_find("pipewiresrc");
    if (factory == nullptr) return true;  // building the pipeline says what is missing
    bool found = true;
    // Loading registers the element type so its class can be asked for the property; if loading
    // fails, found stays true.
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) {
      const GType type = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
      if (type != G_TYPE_INVALID) {
        gpointer klass = g_type_class_ref(type);
        found = g_object_class_find_property(G_OBJECT_CLASS(klass), "target-object") != nullptr;
        g_type_class_unref(klass);
      }
      gst_object_unref(loaded);
    }
    gst_object_unref(factory);
    return found;
  }();
  return takes;
}

}  // namespace

std::optional<PipeWireCamera> pipewire_camera(const std::map<std::string, std::string>& properties,
                                              std::string caps) {
  const auto* media_class = find(properties, "media.class");
  // Accepts "Video/Source" and anything under "Video/Source/", but not "Video/Sink" or
  // "Audio/Source".
  if (media_class == nullptr ||
      !(*media_class == kVideoSourceClass || media_class->starts_with(std::string(kVideoSourceClass) + "/"))) {
    return std::nullopt;
  }
  const auto* serial = find(properties, "object.serial");
  // Only digits reach the launch string.
  if (serial == nullptr || !is_decimal(*serial)) return std::nullopt;
  PipeWireCamera camera;
  camera.serial = *serial;
  // A missing, non-numeric or over-32-bit object.id leaves id at 0; strtoull returns ULLONG_MAX on
  // overflow, which the bound below also rejects.
  if (const auto* id = find(properties, "object.id"); id && is_decimal(*id)) {
    const unsigned long long value = std::strtoull(id->c_str(), nullptr, 10);
    if (value <= 0xFFFFFFFFull) camera.id = static_cast<std::uint32_t>(value);
  }
  // The first non-empty of description, nick and name wins; with none, the fixed label follows.
  for (const char* key : {"node.description", "node.nick", "node.name"}) {
    if (const auto* name = find(properties, key)) {
      camera.name = *name;
      break;
    }
  }
  if (camera.name.empty()) camera.name = "PipeWire camera";
  camera.v4l2_path = v4l2_path_of(properties);
  camera.caps = std::move(caps);
  // A V4L2 camera keeps the names v4l2src would give its photos: driver and card.
  const auto* driver = find(properties, "api.v4l2.cap.driver");
  const auto* card = find(properties, "api.v4l2.cap.card");
  // Driver stays empty when unknown; card falls back to the display name, so a node without V4L2
  // properties is named after itself.
  camera.identity = {driver ? *driver : std::string(), card ? *card : camera.name};
  return camera;
}

std::string pipewire_device_name(const PipeWireCamera& camera) { return std::string(kPipeWirePrefix) + camera.serial; }

std::vector<ListedCamera> merge_cameras(std::span<const std::string> v4l2_devices,
                                        std::span<const PipeWireCamera> pipewire) {
  // Entries are keyed by device name; on duplicate V4L2 names try_emplace keeps the first.
  std::map<std::string, ListedCamera> by_name;  // byte-wise order, as the V4L2 listing
  for (const std::string& device : v4l2_devices) by_name.try_emplace(device, ListedCamera{device, std::nullopt});
  std::vector<PipeWireCamera> nodes(pipewire.begin(), pipewire.end());
  // Sorting by serial lets the lowest serial claim a shared V4L2 path: for nodes 40 and 9 on
  // /dev/video0, 9 arrives first and 40 finds the slot taken. stable_sort keeps input order
  // between equal serials.
  std::stable_sort(nodes.begin(), nodes.end(), serial_less);
  for (PipeWireCamera& node : nodes) {
    std::string name = node.v4l2_path.value_or(pipewire_device_name(node));
    auto [it, inserted] = by_name.try_emplace(name, ListedCamera{name, std::nullopt});
    // nodes is a local copy, so moving from it leaves the caller's span untouched.
    if (!it->second.pipewire) it->second.pipewire = std::move(node);
  }
  std::vector<ListedCamera> listed;
  listed.reserve(by_name.size());
  // Map order is byte-wise: "/dev/video10" precedes "/dev/video2", and "pipewire:..." follows
  // every "/dev/..." name.
  for (auto& [name, entry] : by_name) listed.push_back(std::move(entry));
  return listed;
}

std::string pipewire_source_element(const PipeWireCamera& camera) {
  if (pipewiresrc_takes_serials()) return "pipewiresrc target-object=" + camera.serial;
  return "pipewiresrc path=" + std::to_string(camera.id);
}

CameraSource pipewire_source(const CameraSource& base, const PipeWireCamera& camera) {
  CameraSource source = base;
  // Each callback ignores the device name it is passed and returns what was captured when the
  // source was built; empty caps are reported as nullopt rather than empty text.
  source.source_element = [element = pipewire_source_element(camera)](const std::string&) { return element; };
  source.known_caps = [caps = camera.caps](const std::string&) -> std::optional<std::string> {
    if (caps.empty()) return std::nullopt;
    return caps;
  };
  source.identify = [identity = camera.identity](const std::string&) { return identity; };
  return source;
}

bool pipewire_socket_present() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  // An unset or empty PIPEWIRE_REMOTE means "pipewire-0"; an absolute name is checked as it
  // stands.
  const std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
  if (name.starts_with('/')) return is_socket(name);
  // The first of these that is set is where libpipewire looks.
  for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    const char* dir = std::getenv(variable);
    // Only the first set directory is tried, even when it lacks the socket.
    if (dir != nullptr && *dir != '\0') return is_socket(std::string(dir) + "/" + name);
  }
  return false;
}

// ---- The watch -------------------------------------------------------------------

struct PipeWireCameraWatch::State {
  // Cleared by the destructor, so a thread still running never calls into the owner afterwards.
  std::function<void()> changed;
  // Guards every field below; waits on asked use it too.
  mutable std::mutex lock;
  std::condition_variable asked;
  std::vector<PipeWireCamera> cameras;
  // Set by the first publish, empty lists included, or by the constructor when no thread started.
  bool known = false;
  // A pending request to list again, consumed by the watch loop.
  bool update_asked = false;
  bool stopping = false;
};

namespace {

using WatchState = PipeWireCameraWatch::State;

std::map<std::string, std::string> text_fields(const GstStructure* structure) {
  std::map<std::string, std::string> fields;
  if (structure == nullptr) return fields;
  const gint count = gst_structure_n_fields(structure);
  for (gint i = 0; i < count; ++i) {
    const gchar* key = gst_structure_nth_field_name(structure, static_cast<guint>(i));
    // gst_structure_get_string gives null for fields that are not strings, so only text properties
    // reach pipewire_camera.
    if (const gchar* value = gst_structure_get_string(structure, key)) fields.emplace(key, value);
  }
  return fields;
}

// One round trip to the daemon: connect, list its nodes and their formats, disconnect. (The
// provider's monitoring mode is not used: PipeWire 0.3.65's frees a proxy twice when it stops.)
std::vector<PipeWireCamera> probe_cameras(GstDeviceProvider* provider) {
  std::vector<PipeWireCamera> cameras;
  // The list, each device, its properties and its caps text are all owned here and freed before
  // returning.
  GList* devices = gst_device_provider_get_devices(provider);
  for (GList* at = devices; at != nullptr; at = at->next) {
    auto* device = GST_DEVICE(at->data);
    if (!gst_device_has_classes(device, kVideoSourceClass.data())) continue;
    GstStructure* properties = gst_device_get_properties(device);
    std::string caps;
    if (GstCaps* offered = gst_device_get_caps(device)) {
      gchar* text = gst_caps_to_string(offered);
      caps = text;
      g_free(text);
      gst_caps_unref(offered);
    }
    if (auto camera = pipewire_camera(text_fields(properties), std::move(caps))) cameras.push_back(std::move(*camera));
    if (properties != nullptr) gst_structure_free(properties);
  }
  g_list_free_full(devices, gst_object_unref);
  return cameras;
}

void publish(WatchState& state, std::vector<PipeWireCamera> cameras) {
  std::function<void()> changed;
  {
    const std::lock_guard guard(state.lock);
    // After the first publish an unchanged list returns without a call; the first one always
    // calls, even when empty.
    if (state.known && state.cameras == cameras) return;
    state.cameras = std::move(cameras);
    state.known = true;
    // The callback is copied under the lock and run outside it, so it may call cameras() or
    // known() without deadlock.
    changed = state.changed;
  }
  if (changed) changed();
}

GstDeviceProvider* pipewire_provider() {
  // No daemon to talk to: nothing of PipeWire is loaded.
  if (!pipewire_socket_present() || !gst_init_check(nullptr, nullptr, nullptr)) return nullptr;
  GstDeviceProviderFactory* factory = gst_device_provider_factory_find("pipewiredeviceprovider");
  if (factory == nullptr) return nullptr;
  GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
  gst_object_unref(factory);
  return provider;
}

void watch(const std::shared_ptr<WatchState>& state) {
  GstDeviceProvider* provider = pipewire_provider();
  // Without a provider, one empty list is published and the thread ends.
  if (provider == nullptr) return publish(*state, {});
  for (;;) {
    // A daemon that never answers keeps this thread here, and only here.
    publish(*state, probe_cameras(provider));
    std::unique_lock guard(state->lock);
    // An update asked while a probe ran leaves the flag set, so the loop probes again without
    // waiting; several such updates fold into one probe.
    state->asked.wait(guard, [&] { return state->update_asked || state->stopping; });
    // Stopping is checked first, so a pending update is not served at shutdown.
    if (state->stopping) break;
    state->update_asked = false;
  }
  gst_object_unref(provider);
}

}  // namespace

PipeWireCameraWatch::PipeWireCameraWatch(std::function<void()> changed)
    : state_(std::make_shared<State>()), deadline_(std::chrono::steady_clock::now() + kFirstPipeWireListWait) {
  state_->changed = std::move(changed);
  // The thread holds the state, so that one left behind by a hung daemon outlives the watch.
  auto thread = runtime::sync::BoundedThread::spawn(kWatchThreadName, [state = state_] { watch(state); });
  if (thread) {
    thread_ = std::move(*thread);
  } else {
    // With no thread the list is marked known at once, so waiting for it ends; it stays empty and
    // changed is never called.
    const std::lock_guard guard(state_->lock);
    state_->known = true;
  }
}

PipeWireCameraWatch::~PipeWireCameraWatch() {
  {
    const std::lock_guard guard(state_->lock);
    state_->stopping = true;
    // Cleared under the lock, so no later publish reaches the owner's callback.
    state_->changed = nullptr;
  }
  // Whatever join_within reports is ignored; a thread stuck in a probe keeps its own reference to
  // State.
  state_->asked.notify_all();
  (void)thread_.join_within(kStopWait);
}

void PipeWireCameraWatch::update() {
  {
    const std::lock_guard guard(state_->lock);
    // Set under the lock and notified after it, so the waiting thread's predicate sees the flag.
    state_->update_asked = true;
  }
  state_->asked.notify_all();
}

std::vector<PipeWireCamera> PipeWireCameraWatch::cameras() const {
  const std::lock_guard guard(state_->lock);
  // Returns a copy, so the caller's list is unaffected by later publishes.
  return state_->cameras;
}

bool PipeWireCameraWatch::known() const {
  const std::lock_guard guard(state_->lock);
  return state_->known;
}

}  // namespace camera
