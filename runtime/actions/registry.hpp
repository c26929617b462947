#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/actions/context.hpp"
#include "runtime/actions/record.hpp"

namespace actions {

// Turns a stored record's JSON text back into a record, or says why it cannot.
using RecordDecoder = std::function<std::expected<std::unique_ptr<ActionRecord>, std::string>(std::string_view json)>;

// The typed-action kinds an application understands, each with its decoder.
class ActionRegistry {
 public:
  // Refused ("actions.duplicate_kind") when the kind is already registered, and
  // ("actions.invalid_kind") for an empty kind or a missing decoder.
  std::expected<void, ActionError> register_kind(std::string kind, RecordDecoder decoder);

  bool has_kind(std::string_view kind) const;

  // "actions.unknown_kind" for a kind nobody registered; "actions.decode_failed" carrying
  // the decoder's own text when the JSON does not make a record.
  std::expected<std::unique_ptr<ActionRecord>, ActionError> decode(std::string_view kind, std::string_view json) const;

 private:
  std::map<std::string, RecordDecoder, std::less<>> decoders_;
};

}  // namespace actions
