#pragma once

// Where photos are taken, from the desktop's location service: the Location portal on the
// session bus where it answers, else GeoClue on the system bus. The service is asked on a
// thread of its own, never on the UI thread; the UI thread only reads the newest fix.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/library/exif.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {

class LocationSource {
 public:
  struct Options {
    // How long the service has to give a usable position before it counts as unavailable.
    std::chrono::milliseconds answer_within{5000};
    // A fix older than this is not written into a photo.
    std::chrono::seconds fresh_for{600};
    // Whether GeoClue on the system bus is tried when the portal is not on the session bus.
    bool try_geoclue = true;
    // GeoClue grants or refuses by the desktop file's name.
    std::string desktop_id = std::string(kAppId);
  };

  LocationSource() : LocationSource(Options{}) {}
  explicit LocationSource(Options options);
  ~LocationSource();
  LocationSource(const LocationSource&) = delete;
  LocationSource& operator=(const LocationSource&) = delete;

  // Asks the service while `wanted` holds and stops asking when it no longer does.
  void want(bool wanted);
  bool asking() const { return thread_ != nullptr; }

  // The newest position when it is no older than the freshness bound at `now`.
  std::optional<GeoPosition> fresh_fix(std::chrono::system_clock::time_point now) const;

  // True once after the service refused, gave nothing usable in time, or was not there,
  // however often it is asked again, until `rearm`.
  bool take_unavailable();
  void rearm() { announced_ = false; }

  // Shared with the asking thread, which may outlive a bounded stop.
  struct Shared;

 private:
  void stop();

  Options options_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<runtime::sync::BoundedThread> thread_;
  bool announced_ = false;
};

}  // namespace camera
