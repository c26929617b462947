#pragma once

#include <string>

#include "runtime/persist/document.hpp"

namespace persist {

// The document's visible state as JSON, keys in byte order, so that equal documents give equal
// text. Counters and timestamps, which JSON has no type for, become {"counter": n} and
// {"timestamp": ms}. Text that is not UTF-8 is shown with U+FFFD in place of bad bytes.
std::string to_json(const Document& document, int indent = -1);

}  // namespace persist
