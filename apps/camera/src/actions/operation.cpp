/*
 * Converts camera operations to and from the JSON they travel in. kNames lists the variant names
 * by variant index, so variant_name, to_json and parse_operation all rely on it matching
 * CameraOperation's order. Parsing looks the name up, builds the fieldless variants by index, and
 * reads the fields of Reveal and SelectCamera. Every failure comes back as an error, never as an
 * exception.
 */
#include "apps/camera/src/actions/operation.hpp"

#include <array>

#include "apps/camera/src/state/overloaded.hpp"

namespace camera {
namespace {

// Position i must name CameraOperation's alternative i, because variant_name indexes this array
// with op.index().
constexpr std::array<std::string_view, 16> kNames = {
    "Reveal",           "Capture",           "ToggleRecording",   "RetryCamera",
    "OpenCameraPrivacySettings", "SelectCamera", "ImportCodeImage", "CaptureDocumentPage",
    "RotateDocumentPage", "RecognizeDocumentPage", "CopyDocumentText", "ExportDocument",
    "BeginDocumentCrop", "MoveDocumentPageEarlier", "MoveDocumentPageLater", "RemoveDocumentPage"};

constexpr std::array<CameraScreen, 4> kScreens = {CameraScreen::Camera, CameraScreen::Scanner, CameraScreen::Documents,
                                                  CameraScreen::Settings};

// The variant with this index, for the variants without a field.
template <std::size_t... I>
CameraOperation empty_variant(std::size_t index, std::index_sequence<I...>) {
  // A fold over every index assigns the alternative whose index matches. If no index matches, op
  // stays default-constructed: a Reveal of the Camera screen.
  CameraOperation op;
  ((index == I ? (void)(op = std::variant_alternative_t<I, CameraOperation>{}) : (void)0), ...);
  return op;
}

actions::ActionError invalid(std::string message) {
  return actions::ActionError{"camera.invalid_payload", std::move(message)};
}

}  // namespace

std::string_view record_form(CameraScreen screen) {
  switch (screen) {
    case CameraScreen::Camera: return "Camera";
    case CameraScreen::Scanner: return "Scanner";
    case CameraScreen::Documents: return "Documents";
    case CameraScreen::Settings: return "Settings";
  }
  // Reached only for a value outside the four enumerators.
  return "Camera";
}

std::string_view variant_name(const CameraOperation& op) { return kNames[op.index()]; }

nlohmann::json to_json(const CameraOperation& op) {
  return std::visit(Overloaded{
                        [](const operation::Reveal& r) -> nlohmann::json {
                          return {{"Reveal", {{"screen", std::string(record_form(r.screen))}}}};
                        },
                        [](const operation::SelectCamera& s) -> nlohmann::json {
                          return {{"SelectCamera", {{"device", s.device}}}};
                        },
                        [&op](const auto&) -> nlohmann::json { return std::string(variant_name(op)); },
                    },
                    op);
}

std::expected<CameraOperation, actions::ActionError> parse_operation(const nlohmann::json& json) {
  std::string_view name;
  const nlohmann::json* fields = nullptr;
  // A bare string leaves fields null. An object must have exactly one member, whose key is the
  // name, as in {"SelectCamera":{"device":"/dev/video0"}}.
  if (json.is_string()) {
    name = json.get_ref<const std::string&>();
  } else if (json.is_object() && json.size() == 1) {
    name = json.begin().key();
    fields = &json.begin().value();
  } else {
    return std::unexpected(invalid("an operation is a name or an object with one member"));
  }
  // index stays at kNames.size() when no name matches, which marks the name as unknown.
  std::size_t index = kNames.size();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) index = i;
  }
  if (index == kNames.size()) {
    return std::unexpected(actions::ActionError{"camera.unknown_operation", "the camera has no such operation"});
  }
  // Indexes 0 and 5 are Reveal and SelectCamera, the only variants with a field.
  const bool has_field = index == 0 || index == 5;
  if (!has_field) {
    // {"Capture":null} and {"Capture":{}} say the same as "Capture".
    if (fields && !fields->is_null() && !(fields->is_object() && fields->empty())) {
      return std::unexpected(invalid(std::string(name) + " takes no fields"));
    }
    return empty_variant(index, std::make_index_sequence<std::variant_size_v<CameraOperation>>{});
  }
  if (!fields || !fields->is_object()) return std::unexpected(invalid(std::string(name) + " needs its fields"));
  if (index == 0) {
    const auto screen = fields->find("screen");
    if (screen == fields->end() || !screen->is_string()) {
      return std::unexpected(invalid("Reveal needs a screen name"));
    }
    // The screen text must equal one record form exactly, so "documents" matches no screen.
    for (const CameraScreen candidate : kScreens) {
      if (record_form(candidate) == screen->get_ref<const std::string&>()) return operation::Reveal{candidate};
    }
    return std::unexpected(invalid("Reveal names no screen of the camera"));
  }
  const auto device = fields->find("device");
  if (device == fields->end() || !device->is_string()) {
    return std::unexpected(invalid("SelectCamera needs a device text"));
  }
  const std::string& text = device->get_ref<const std::string&>();
  // The device text must be between 1 and kMaxDeviceBytes bytes long.
  if (text.empty() || text.size() > kMaxDeviceBytes) {
    return std::unexpected(invalid("SelectCamera's device is empty or too long"));
  }
  return operation::SelectCamera{text};
}

std::expected<CameraOperation, actions::ActionError> parse_operation(std::string_view text) {
  // A text that is too long is refused before any parsing.
  if (text.size() > kMaxOperationBytes) return std::unexpected(invalid("the operation is too long"));
  // No exceptions: a malformed text is an ordinary failure here.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected(invalid("the operation is not valid JSON"));
  return parse_operation(json);
}

}  // namespace camera
