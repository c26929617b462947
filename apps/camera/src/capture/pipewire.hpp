#pragma once

// Cameras that PipeWire offers. A desktop with PipeWire (and any Flatpak sandbox, through the
// camera portal) serves its cameras as PipeWire nodes of class "Video/Source": the V4L2
// webcams it found itself (each node names the /dev/video* node it reads) and cameras that
// have no V4L2 node at all (libcamera, virtual cameras). They are listed here beside the
// V4L2 nodes, one entry per camera, and opened with pipewiresrc.
//
// PipeWire is optional: without the daemon or GStreamer's PipeWire plugin the list is the
// V4L2 one, reached without waiting (the socket is looked for before anything is loaded),
// and a daemon that does not answer never holds up the UI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/camera/src/capture/devices.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {

struct PipeWireCamera {
  std::string serial = {};                    // object.serial: what pipewiresrc is pointed at
  std::uint32_t id = 0;                       // object.id: for a pipewiresrc too old to know serials
  std::string name = {};                      // node.description, else node.name
  std::optional<std::string> v4l2_path = {};  // the /dev/video* node it reads, if it is a V4L2 camera
  std::string caps = {};                      // what it offers, as GStreamer caps text
  DeviceIdentity identity = {};               // what its photos name as their camera
  friend bool operator==(const PipeWireCamera&, const PipeWireCamera&) = default;
};

// A node's properties (as PipeWire states them, all text) and caps, as a camera; nothing
// for a node that is not a video source or has no usable serial.
std::optional<PipeWireCamera> pipewire_camera(const std::map<std::string, std::string>& properties,
                                              std::string caps);

// How the app names a camera that has no V4L2 node: "pipewire:<serial>".
std::string pipewire_device_name(const PipeWireCamera& camera);

// One camera as the app lists it.
struct ListedCamera {
  // The V4L2 path where the camera has one (PipeWire or not: the name stays when the
  // daemon comes or goes), else pipewire_device_name.
  std::string device;
  // Read through PipeWire when set; through v4l2src otherwise.
  std::optional<PipeWireCamera> pipewire;
  friend bool operator==(const ListedCamera&, const ListedCamera&) = default;
};

// The V4L2 nodes and the PipeWire cameras as one list, sorted byte-wise by device name. A
// camera that both list is one entry, read through PipeWire: the daemon may be streaming it
// to another application already (which would make the V4L2 node busy), and in a sandbox
// the node is not even there. Of several PipeWire nodes on one V4L2 node the lowest serial
// is kept.
std::vector<ListedCamera> merge_cameras(std::span<const std::string> v4l2_devices,
                                        std::span<const PipeWireCamera> pipewire);

// The source that reads a PipeWire camera: pipewiresrc pointed at the node, its caps taken
// from the listing (pipewiresrc can say what a node offers only once it streams), its
// photos named after the node.
CameraSource pipewire_source(const CameraSource& base, const PipeWireCamera& camera);

// "pipewiresrc target-object=<serial>" (path=<id> where the plugin predates target-object).
std::string pipewire_source_element(const PipeWireCamera& camera);

// Whether a PipeWire daemon's socket is there to connect to, as libpipewire looks for it
// (PIPEWIRE_REMOTE, then pipewire-0 in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR).
bool pipewire_socket_present();

// PipeWire's cameras, listed on a thread of its own through GStreamer's PipeWire device
// provider: once at the start and again whenever asked (when the device nodes change, and on
// a refresh, which makes a new watch). Nothing is asked of PipeWire when its socket is missing
// or the plugin is not installed: the list stays empty and is known at once.
class PipeWireCameraWatch {
 public:
  // `changed` is called on the watch's thread whenever the list changes, and when it is
  // first known.
  explicit PipeWireCameraWatch(std::function<void()> changed);
  // Lists again, on the watch's thread; never waits.
  void update();
  ~PipeWireCameraWatch();
  PipeWireCameraWatch(const PipeWireCameraWatch&) = delete;
  PipeWireCameraWatch& operator=(const PipeWireCameraWatch&) = delete;

  // The cameras last seen; empty until known and without PipeWire.
  std::vector<PipeWireCamera> cameras() const;
  // Whether the first list came (empty ones included). Opening waits for it, at most
  // kFirstListWait, so that a camera PipeWire serves is not opened through V4L2 first.
  bool known() const;
  // When the wait for the first list ends.
  std::chrono::steady_clock::time_point first_list_deadline() const { return deadline_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::chrono::steady_clock::time_point deadline_;
  runtime::sync::BoundedThread thread_;
};

inline constexpr std::chrono::milliseconds kFirstPipeWireListWait{1500};

}  // namespace camera
