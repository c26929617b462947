/*
 * Merges two action contexts field by field and chooses the text shown for an error.
 */
#include "runtime/actions/context.hpp"

namespace actions {

namespace {
// Returns a reference into one argument; the caller copies it into a new string at once.
const std::string& first_set(const std::string& own, const std::string& fallback) {
  return own.empty() ? fallback : own;
}
}  // namespace

// A field counts as set when it is non-empty: own title "" with other's "Scan" gives "Scan", while
// own "Photo" stays "Photo".
ActionContext ActionContext::enriched_by(const ActionContext& other) const {
  return ActionContext{
      .application_id = first_set(application_id, other.application_id),
      .application_name = first_set(application_name, other.application_name),
      .title = first_set(title, other.title),
      .payload_json = first_set(payload_json, other.payload_json),
  };
}

std::string ActionError::display() const { return message.empty() ? code : message; }

}  // namespace actions
