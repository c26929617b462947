#pragma once

// What pressing a result-card button does, decided apart from doing it so that the rules for
// untrusted payloads can be checked on their own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/codes/decode.hpp"

namespace camera {

struct ResultActionPlan {
  std::string label;                // the button's label
  std::optional<std::string> open;  // a vetted target for the desktop opener
  std::string copy;                 // what goes to the clipboard
  std::string status;               // said once the copy succeeded
};

// The index-th action of the hit's kind; an index past the list copies. A payload reaches the
// opener only for the action that fits its kind and only as a well-formed http(s), mailto,
// tel or geo target: no other scheme (file:, javascript:, ...), no control characters, no
// white space, no invalid UTF-8. "Call" on a contact card dials its telephone number; "Search
// the web" on a product and "Look up book" on a book open a web search or a public catalogue
// page for the number.
ResultActionPlan plan_result_action(const ScanHit& hit, std::size_t index);

// The target the opener may be given for this action on this hit, or nothing.
std::optional<std::string> open_target(const ScanHit& hit, std::string_view action);

}  // namespace camera
