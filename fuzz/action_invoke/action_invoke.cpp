// An action invocation as another program sends it: an address and, perhaps, a JSON payload.
// The input's first byte picks the camera's state (which entries exist and which are
// available), the rest is "ADDRESS" or "ADDRESS\nPAYLOAD". Whatever arrives is either refused
// with a code and a message that does not repeat the sender's text, or read into the
// operation or record it names, which prints back to the same operation or record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/actions/catalogue.hpp"
#include "apps/camera/src/actions/invocation.hpp"
#include "apps/camera/src/actions/operation.hpp"
#include "apps/camera/src/state/records.hpp"
#include "fuzz/check.hpp"

namespace {

camera::CatalogueState state_from(std::uint8_t bits) {
  camera::CatalogueState state;
  state.camera_usable = (bits & 1) != 0;
  state.mode = (bits & 2) != 0 ? camera::CameraMode::Video : camera::CameraMode::Photo;
  state.recording = (bits & 4) != 0;
  state.document_busy = (bits & 8) != 0;
  state.scanner_selected = (bits & 16) != 0;
  state.page_selected = (bits & 32) != 0;
  if ((bits & 64) != 0) {
    state.devices = {"/dev/video0", "/dev/video2"};
    state.selected_device = "/dev/video0";
  }
  if ((bits & 128) != 0) {
    camera::CaptureRecord capture;
    capture.id = "c1";
    capture.kind = state.mode;
    state.recent_capture = capture;
  }
  return state;
}

void check_refusal(const actions::ActionError& error, std::string_view sent) {
  FUZZ_CHECK(!error.code.empty());
  FUZZ_CHECK(!error.message.empty());
  // Our messages are plain printable text: a long sent text with a control byte in it can
  // only be in the message if the message repeated it.
  const bool marked = std::ranges::any_of(sent, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (marked && sent.size() >= 16) FUZZ_CHECK(error.message.find(sent) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const camera::CatalogueState state = state_from(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t newline = text.find('\n');
  const std::string_view address = text.substr(0, newline);
  std::optional<std::string_view> payload;
  if (newline != std::string_view::npos) payload = text.substr(newline + 1);

  const auto target = camera::read_action_address(address);
  if (!target) {
    check_refusal(target.error(), address);
    return 0;
  }
  FUZZ_CHECK(actions::ActionAddress::decode(target->encode()) == *target);

  const actions::Resource root = camera::build_action_resource(state);
  const auto checked = camera::check_invocation(root, *target, payload);
  if (!checked) {
    check_refusal(checked.error(), payload.value_or(address));
    return 0;
  }
  const std::string& kind = checked->spec->payload_kind();
  if (kind == camera::kOperationKind) {
    const auto op = camera::parse_operation(checked->payload);
    if (!op) {
      check_refusal(op.error(), payload.value_or(""));
      FUZZ_CHECK(op.error().code == "camera.invalid_payload" || op.error().code == "camera.unknown_operation");
      return 0;
    }
    const auto again = camera::parse_operation(camera::to_json(*op));
    FUZZ_CHECK(again.has_value() && *again == *op);
  } else if (kind == camera::kRecordPayloadKind) {
    const auto record = camera::decode_action(checked->payload.dump());
    if (!record) return 0;
    const auto again = camera::decode_action(camera::to_json(*record));
    FUZZ_CHECK(again.has_value() && *again == *record);
  }
  return 0;
}
