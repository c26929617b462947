#pragma once

// Camera device nodes: how they are found, which one a lens position stands
// for, and the GStreamer source element that reads one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/state/values.hpp"

namespace camera {

// "v4l2src device=<path>", the path quoted only when it holds characters the
// launch-string parser would split on.
std::string v4l2_source_element(const std::string& device);

// What a photo names as its camera: for a V4L2 device its driver and card names.
struct DeviceIdentity {
  std::string make;
  std::string model;
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// Asks the device node (VIDIOC_QUERYCAP); empty names when it is not a V4L2 device or
// cannot be opened.
DeviceIdentity v4l2_identity(const std::string& device);

// Where cameras come from. The default is the real system: the device nodes
// in /dev read by v4l2src. Tests point it at a folder of stand-in names and a
// videotestsrc, and the rest of the capture code runs unchanged.
struct CameraSource {
  std::filesystem::path device_dir = "/dev";
  // The first element(s) of the launch string for one device; must end in an
  // element whose source pad feeds videoconvert.
  std::function<std::string(const std::string& device)> source_element = v4l2_source_element;
  // How long a start waits for the first frame or a refusal before it
  // assumes the camera is merely slow.
  std::chrono::milliseconds start_timeout{3000};
  // The names a device's photos carry; asked once per open, off the UI thread.
  std::function<DeviceIdentity(const std::string& device)> identify = v4l2_identity;
  // What a device offers (GStreamer caps text) when that is known without opening it, as
  // for a PipeWire node; unset or nothing: the source is asked in READY.
  std::function<std::optional<std::string>(const std::string& device)> known_caps = {};
  // Whether PipeWire's cameras are listed beside the device nodes.
  bool pipewire = true;
};

// Whether a V4L2 node delivers pictures, from its VIDIOC_QUERYCAP answer: video capture,
// single- or multi-planar, in the node's own capabilities where the driver states them.
bool captures_video(std::uint32_t capabilities, std::uint32_t device_caps);

// Entries named "video" followed by one or more ASCII digits, as full paths,
// sorted byte-wise (so video10 comes before video2), without the V4L2 nodes that
// deliver no pictures (a UVC camera's metadata node). An unreadable folder
// gives an empty list.
std::vector<std::string> list_video_devices(const CameraSource& source = {});

inline constexpr std::size_t kMaxChooserCameras = 16;

// What the chooser and the device actions offer: the first 16 devices, and
// none at all without a photo library to save into.
std::vector<std::string> list_cameras(const CameraSource& source, bool has_library_dir);

// The video devices of a folder, listed again only once the folder has changed (an inotify
// watch says when), so that every paint and tick can ask for them. Where no watch can be
// set, every call lists the folder afresh.
class DeviceWatch {
 public:
  explicit DeviceWatch(std::filesystem::path dir);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // As list_video_devices gives them.
  const std::vector<std::string>& devices() const;
  // As list_cameras gives them.
  std::vector<std::string> cameras(bool has_library_dir) const;
  // How often the folder was read.
  std::uint64_t listings() const { return listings_; }

 private:
  std::filesystem::path dir_;
  mutable int watch_fd_ = -1;  // none: list on every call
  mutable bool stale_ = true;
  mutable std::vector<std::string> devices_;
  mutable std::uint64_t listings_ = 0;
};

// The preferred device while it is still listed; otherwise the device at the
// facing's position, falling back to the first one; nothing when the list is empty.
std::optional<std::string> choose_device(const std::vector<std::string>& devices,
                                         const std::optional<std::string>& preferred, Facing facing);

struct StreamSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const StreamSize&, const StreamSize&) = default;
};

// The stream size asked of the camera for a photo resolution setting. 12MP
// asks for the same stream as 4K: photos keep whatever size the camera sends.
StreamSize requested_stream_size(Resolution resolution);

// Asked for when a camera refuses the size of the setting.
inline constexpr StreamSize kFallbackStreamSize{1280, 720};

}  // namespace camera
