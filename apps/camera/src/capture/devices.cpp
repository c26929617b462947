#include "apps/camera/src/capture/devices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace camera {

namespace {

bool is_video_device_name(std::string_view name) {
  constexpr std::string_view prefix = "video";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_plain_launch_word(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '-' || c == '.' || c == '+';
  });
}

}  // namespace

std::string v4l2_source_element(const std::string& device) {
  if (is_plain_launch_word(device)) return "v4l2src device=" + device;
  // Quote anything else so that a space or a '!' in a path cannot end the
  // property value and start another element.
  std::string quoted = "\"";
  for (const char c : device) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "v4l2src device=" + quoted;
}

namespace {

// What the node says it is; nothing when it cannot be opened or is not a V4L2 device.
std::optional<v4l2_capability> query_capability(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability caps{};
  int rc = 0;
  do {
    rc = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  if (rc < 0) return std::nullopt;
  return caps;
}

}  // namespace

bool captures_video(std::uint32_t capabilities, std::uint32_t device_caps) {
  // The node's own capabilities when the driver states them; else the whole device's.
  const std::uint32_t own = (capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? device_caps : capabilities;
  return (own & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

DeviceIdentity v4l2_identity(const std::string& device) {
  const auto queried = query_capability(device);
  if (!queried) return {};
  const v4l2_capability& caps = *queried;
  // Both are NUL-padded fields; a driver that fills one to the brim leaves no NUL.
  const auto text = [](const std::uint8_t* field, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(field);
    return std::string(chars, ::strnlen(chars, size));
  };
  return {text(caps.driver, sizeof caps.driver), text(caps.card, sizeof caps.card)};
}

std::vector<std::string> list_video_devices(const CameraSource& source) {
  std::vector<std::string> devices;
  std::error_code ec;
  std::filesystem::directory_iterator it(source.device_dir, ec);
  if (ec) return devices;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Names are compared as bytes; a name that passes is plain ASCII, so it is valid UTF-8 too.
    const std::string name = it->path().filename().native();
    if (!is_video_device_name(name)) continue;
    // A UVC camera has a second node for its metadata, which sends no pictures. A node that
    // does not answer stays listed: opening it tells the user why it cannot be used.
    if (const auto caps = query_capability(it->path().native());
        caps && !captures_video(caps->capabilities, caps->device_caps)) {
      continue;
    }
    devices.push_back(it->path().native());
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

std::vector<std::string> list_cameras(const CameraSource& source, bool has_library_dir) {
  if (!has_library_dir) return {};
  std::vector<std::string> devices = list_video_devices(source);
  if (devices.size() > kMaxChooserCameras) devices.resize(kMaxChooserCameras);
  return devices;
}

DeviceWatch::DeviceWatch(std::filesystem::path dir) : dir_(std::move(dir)) {
  watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ < 0) return;
  // Entries that come, go or are renamed; the folder itself replaced or gone.
  constexpr std::uint32_t kEvents =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(watch_fd_, dir_.c_str(), kEvents) < 0) {
    ::close(watch_fd_);
    watch_fd_ = -1;
  }
}

DeviceWatch::~DeviceWatch() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

const std::vector<std::string>& DeviceWatch::devices() const {
  if (watch_fd_ >= 0) {
    // Any event (an overflow included) means the listing may be out of date.
    alignas(inotify_event) char events[4096];
    bool watch_lost = false;
    for (;;) {
      const ssize_t n = ::read(watch_fd_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      stale_ = true;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // The folder itself went: a new one by that name is not watched.
        if (event->mask & IN_IGNORED) watch_lost = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (watch_lost) {
      ::close(watch_fd_);
      watch_fd_ = -1;
    }
  }
  if (stale_ || watch_fd_ < 0) {
    devices_ = list_video_devices(CameraSource{.device_dir = dir_});
    ++listings_;
    stale_ = false;
  }
  return devices_;
}

std::vector<std::string> DeviceWatch::cameras(bool has_library_dir) const {
  if (!has_library_dir) return {};
  const std::vector<std::string>& all = devices();
  return std::vector<std::string>(all.begin(),
                                  all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxChooserCameras)));
}

std::optional<std::string> choose_device(const std::vector<std::string>& devices,
                                         const std::optional<std::string>& preferred, Facing facing) {
  if (preferred && std::find(devices.begin(), devices.end(), *preferred) != devices.end()) return preferred;
  const auto position = static_cast<std::size_t>(facing);
  if (position < devices.size()) return devices[position];
  if (!devices.empty()) return devices.front();
  return std::nullopt;
}

StreamSize requested_stream_size(Resolution resolution) {
  switch (resolution) {
    case Resolution::R12MP:
    case Resolution::R4K: return {3840, 2160};
    case Resolution::R1080p: return {1920, 1080};
    case Resolution::R720p: return {1280, 720};
  }
  return {3840, 2160};
}

}  // namespace camera
