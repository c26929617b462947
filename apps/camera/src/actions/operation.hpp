#pragma once

// The operations other programs ask of the camera, in the JSON form they travel in: the
// variant's name as a string, or an object whose one member is the variant's name for the
// variants with a field ({"Reveal":{"screen":"Documents"}}).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "apps/camera/src/state/screen.hpp"
#include "runtime/actions/context.hpp"

namespace camera {

inline constexpr std::string_view kOperationKind = "camera.operation";
inline constexpr std::string_view kRecordPayloadKind = "camera.action";
inline constexpr std::string_view kLaunchKind = "zuvo.application.launch";

// A payload's JSON text and a device identifier are at most this long.
inline constexpr std::size_t kMaxOperationBytes = 16 * 1024;
inline constexpr std::size_t kMaxDeviceBytes = 4096;

namespace operation {
struct Reveal {
  CameraScreen screen = CameraScreen::Camera;
  friend bool operator==(const Reveal&, const Reveal&) = default;
};
#define CAMERA_EMPTY_OPERATION(Name) \
  struct Name {                      \
    friend bool operator==(const Name&, const Name&) = default; \
  };
CAMERA_EMPTY_OPERATION(Capture)
CAMERA_EMPTY_OPERATION(ToggleRecording)
CAMERA_EMPTY_OPERATION(RetryCamera)
CAMERA_EMPTY_OPERATION(OpenCameraPrivacySettings)
struct SelectCamera {
  std::string device;
  friend bool operator==(const SelectCamera&, const SelectCamera&) = default;
};
CAMERA_EMPTY_OPERATION(ImportCodeImage)
CAMERA_EMPTY_OPERATION(CaptureDocumentPage)
CAMERA_EMPTY_OPERATION(RotateDocumentPage)
CAMERA_EMPTY_OPERATION(RecognizeDocumentPage)
CAMERA_EMPTY_OPERATION(CopyDocumentText)
CAMERA_EMPTY_OPERATION(ExportDocument)
CAMERA_EMPTY_OPERATION(BeginDocumentCrop)
CAMERA_EMPTY_OPERATION(MoveDocumentPageEarlier)
CAMERA_EMPTY_OPERATION(MoveDocumentPageLater)
CAMERA_EMPTY_OPERATION(RemoveDocumentPage)
#undef CAMERA_EMPTY_OPERATION
}  // namespace operation

using CameraOperation =
    std::variant<operation::Reveal, operation::Capture, operation::ToggleRecording, operation::RetryCamera,
                 operation::OpenCameraPrivacySettings, operation::SelectCamera, operation::ImportCodeImage,
                 operation::CaptureDocumentPage, operation::RotateDocumentPage, operation::RecognizeDocumentPage,
                 operation::CopyDocumentText, operation::ExportDocument, operation::BeginDocumentCrop,
                 operation::MoveDocumentPageEarlier, operation::MoveDocumentPageLater, operation::RemoveDocumentPage>;

static_assert(std::variant_size_v<CameraOperation> == 16);

// "Camera", "Scanner", "Documents", "Settings": the screen inside a Reveal.
std::string_view record_form(CameraScreen screen);

std::string_view variant_name(const CameraOperation& op);
nlohmann::json to_json(const CameraOperation& op);

// Reads an operation from JSON that anyone may have sent. Codes: "camera.invalid_payload"
// (not JSON, too long, not a string or a one-member object, a field missing, of the wrong
// type or too long) and "camera.unknown_operation" (a name that is no variant). The message
// never repeats the sender's text.
std::expected<CameraOperation, actions::ActionError> parse_operation(const nlohmann::json& json);
std::expected<CameraOperation, actions::ActionError> parse_operation(std::string_view text);

}  // namespace camera
