#pragma once

#include <string>

namespace actions {

// Who asks for an action and what it is, carried along with a dispatch.
struct ActionContext {
  std::string application_id;
  std::string application_name;
  std::string title;
  std::string payload_json;

  // This context with every empty field taken from `other`: what the invoker said stays,
  // what it left out is filled in.
  ActionContext enriched_by(const ActionContext& other) const;

  friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

// A refused or failed action: a dotted code for programs and a sentence for people.
struct ActionError {
  std::string code;
  std::string message;

  // The text shown to the user: the message, or the code when there is no message.
  std::string display() const;

  friend bool operator==(const ActionError&, const ActionError&) = default;
};

}  // namespace actions
