#pragma once

// For tests: the application ticked as the window's loop would until an invocation's outcome
// is reported.

#include <optional>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {

// Nothing when no outcome came within the wait's bound.
inline std::optional<actions::ActionOutcome> wait_for_report(CameraApp& app, const actions::InvocationId& id) {
  std::optional<actions::ActionOutcome> found;
  test_support::wait_until([&] { return found.has_value(); },
                           [&] {
                             app.tick();
                             for (auto& [reported, outcome] : app.take_action_reports()) {
                               if (reported == id) found = std::move(outcome);
                             }
                           });
  return found;
}

}  // namespace camera
