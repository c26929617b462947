// Record JSON, as records arrive from the history and from other processes: anything that
// decodes must print back to JSON that decodes to the same record, describe itself, and apply
// to a document (or be refused) without harm. Applying the same record twice to two empty
// documents gives the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/camera/src/state/records.hpp"
#include "fuzz/check.hpp"
#include "runtime/persist/document.hpp"
#include "runtime/persist/json.hpp"

namespace {

std::string applied_json(const camera::CameraAction& action, std::uint8_t actor_byte) {
  persist::ActorId actor{};
  actor[0] = actor_byte;
  auto document = persist::new_memory_document(actor);
  auto transaction = document->begin();
  FUZZ_CHECK(transaction.has_value());
  if (camera::apply(action, **transaction, *document)) {
    FUZZ_CHECK((*transaction)->commit().has_value());
  }
  return persist::to_json(*document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const auto action = camera::decode_action(json);
  if (!action) {
    FUZZ_CHECK(!action.error().empty());
    return 0;
  }
  const std::string printed = camera::to_json(*action);
  const auto again = camera::decode_action(printed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *action);
  FUZZ_CHECK(camera::to_json(*again) == printed);
  FUZZ_CHECK(camera::debug_description(*action).starts_with(camera::variant_name(*action)));
  FUZZ_CHECK(applied_json(*action, 1) == applied_json(*action, 1));
  return 0;
}
