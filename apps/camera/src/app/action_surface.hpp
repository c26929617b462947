#pragma once

// What the session bus may ask of the running application: its action catalogue, invocations
// and their outcomes, the files other programs open in it, its window's raising, and the
// entries of the desktop search. The application implements it; the bus knows nothing else
// of it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/actions/catalog.hpp"
#include "runtime/ui/desktop/search.hpp"

namespace camera {

class ActionSurface {
 public:
  virtual ~ActionSurface() = default;

  // The catalogue as it stands now.
  virtual actions::Resource action_resource() const = 0;
  // Invokes the action at an encoded address; without a payload the catalogue's own is used.
  // A pending outcome is reported later under `invocation` (take_action_reports).
  virtual actions::ActionOutcome invoke_action(const actions::InvocationId& invocation, std::string_view address,
                                               std::optional<std::string_view> payload_json) = 0;
  // The invocation is no longer wanted; false when nothing waited for it.
  virtual bool action_cancelled(const actions::InvocationId& invocation) = 0;
  // The outcomes of pending invocations that have ended, oldest first.
  virtual std::vector<std::pair<actions::InvocationId, actions::ActionOutcome>> take_action_reports() = 0;
  // A local image opened from outside; how its reading ends is reported under `invocation`.
  // The sentence says why it cannot be opened.
  virtual std::expected<void, std::string> scan_image_file(const std::filesystem::path& path,
                                                           const actions::InvocationId& invocation) = 0;
  // Brings the window to the front.
  virtual void raise_window() = 0;
  // What the desktop search finds.
  virtual std::shared_ptr<const ui::SearchCatalog> search_catalog() const = 0;
};

}  // namespace camera
