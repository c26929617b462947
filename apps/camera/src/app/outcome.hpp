#pragma once

// How a command ended, as the owner that answered it says: completed with a value, pending
// on work that goes on (a worker job, a picker, a countdown), failed with a code and a
// sentence, or cancelled. The action framework's own outcome, so that an invocation reports
// what the owner answered and nothing has to be read back from the screen.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/actions/catalog.hpp"

namespace camera {

using Outcome = actions::ActionOutcome;

inline Outcome completed(nlohmann::json value = nlohmann::json::object()) {
  return actions::outcome::Completed{std::move(value)};
}
inline Outcome pending(std::optional<std::uint64_t> job = std::nullopt) { return actions::outcome::Pending{job}; }
inline Outcome cancelled(std::string message) { return actions::outcome::Cancelled{std::move(message)}; }
using actions::failed;

inline bool is_pending(const Outcome& outcome) { return std::holds_alternative<actions::outcome::Pending>(outcome); }
inline bool is_completed(const Outcome& outcome) {
  return std::holds_alternative<actions::outcome::Completed>(outcome);
}
// The job a pending outcome waits for.
inline std::optional<std::uint64_t> pending_job(const Outcome& outcome) {
  const auto* waiting = std::get_if<actions::outcome::Pending>(&outcome);
  return waiting ? waiting->job : std::nullopt;
}

}  // namespace camera
