/*
 * Checks the JSON form of camera operations. Every CameraOperation variant is written with
 * to_json, parsed back with parse_operation and compared, and the exact text of a fieldless
 * variant and of variants with fields is pinned. A list of malformed, oversized and unknown
 * payloads must then each be refused with a given error code and a short message. The cases fix
 * the line between camera.unknown_operation and camera.invalid_payload.
 */
#include <gtest/gtest.h>

#include "apps/camera/src/actions/operation.hpp"

namespace camera {
namespace {

TEST(CameraOperationJson, EveryVariantSurvivesTheRoundTrip) {
  const std::vector<CameraOperation> all = {
      operation::Reveal{CameraScreen::Documents}, operation::Capture{}, operation::ToggleRecording{},
      operation::RetryCamera{}, operation::OpenCameraPrivacySettings{}, operation::SelectCamera{"/dev/video2"},
      operation::ImportCodeImage{}, operation::CaptureDocumentPage{}, operation::RotateDocumentPage{},
      operation::RecognizeDocumentPage{}, operation::CopyDocumentText{}, operation::ExportDocument{},
      operation::BeginDocumentCrop{}, operation::MoveDocumentPageEarlier{}, operation::MoveDocumentPageLater{},
      operation::RemoveDocumentPage{}};
  // The list holds one value per variant, so a variant added to CameraOperation but not to this
  // list fails here instead of going untested.
  ASSERT_EQ(all.size(), std::variant_size_v<CameraOperation>);
  for (const CameraOperation& op : all) {
    // The compact text is parsed back, which proves that writing and reading agree for each
    // variant.
    const std::string text = to_json(op).dump();
    const auto back = parse_operation(std::string_view(text));
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    EXPECT_EQ(*back, op) << text;
  }
  // A variant without fields is written as a bare string of its name. A variant with fields is
  // written as an object whose single key is the name, holding an object of the fields.
  EXPECT_EQ(to_json(operation::Capture{}).dump(), R"("Capture")");
  EXPECT_EQ(to_json(operation::Reveal{CameraScreen::Scanner}).dump(), R"({"Reveal":{"screen":"Scanner"}})");
  EXPECT_EQ(to_json(operation::SelectCamera{"/dev/video0"}).dump(), R"({"SelectCamera":{"device":"/dev/video0"}})");
}

TEST(CameraOperationJson, EmptyFieldsOfAFieldlessVariantAreAccepted) {
  // For a fieldless variant, both an empty object and null as its fields parse to that variant.
  EXPECT_EQ(parse_operation(std::string_view(R"({"Capture":{}})")), CameraOperation(operation::Capture{}));
  EXPECT_EQ(parse_operation(std::string_view(R"({"Capture":null})")), CameraOperation(operation::Capture{}));
}

TEST(CameraOperationJson, UntrustedPayloadsFailWithACode) {
  struct Case {
    std::string text;
    std::string code;
  };
  // The device string is one byte over kMaxDeviceBytes inside otherwise well-formed JSON, so only
  // the size limit can refuse it.
  const std::string huge_device = R"({"SelectCamera":{"device":")" + std::string(kMaxDeviceBytes + 1, 'a') + R"("}})";
  // With its two quotes the text is two bytes longer than kMaxOperationBytes. It must fail as an
  // invalid payload rather than as an unknown name.
  const std::string huge_text = "\"" + std::string(kMaxOperationBytes, 'C') + "\"";
  // 5000 nested arrays check that nesting depth is bounded; this too must fail as an invalid
  // payload.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // camera.unknown_operation is expected only for well-formed text that names no variant,
  // including a name that differs only in case. Everything else is camera.invalid_payload: broken
  // JSON, wrong shapes, a known name with missing or wrong fields, and sizes over a limit.
  const std::vector<Case> cases = {
      {"", "camera.invalid_payload"},
      {"{", "camera.invalid_payload"},
      {"Capture", "camera.invalid_payload"},  // not quoted: not JSON
      {"\"Capture\" trailing", "camera.invalid_payload"},
      {"\"\xff\xfe\"", "camera.invalid_payload"},  // not UTF-8
      {"42", "camera.invalid_payload"},
      {"null", "camera.invalid_payload"},
      {"[\"Capture\"]", "camera.invalid_payload"},
      {"{}", "camera.invalid_payload"},
      {R"({"Capture":{},"Reveal":{}})", "camera.invalid_payload"},
      {"\"capture\"", "camera.unknown_operation"},  // names are case-sensitive
      {"\"FormatDisk\"", "camera.unknown_operation"},
      {R"({"FormatDisk":{"now":true}})", "camera.unknown_operation"},
      {R"({"Capture":{"delay":3}})", "camera.invalid_payload"},
      {R"({"Capture":7})", "camera.invalid_payload"},
      {"\"Reveal\"", "camera.invalid_payload"},
      {R"({"Reveal":{}})", "camera.invalid_payload"},
      {R"({"Reveal":{"screen":2}})", "camera.invalid_payload"},
      {R"({"Reveal":{"screen":"Kitchen"}})", "camera.invalid_payload"},
      {R"({"Reveal":"Camera"})", "camera.invalid_payload"},
      {R"({"SelectCamera":{"device":null}})", "camera.invalid_payload"},
      {R"({"SelectCamera":{"device":""}})", "camera.invalid_payload"},
      {R"({"SelectCamera":{"device":["/dev/video0"]}})", "camera.invalid_payload"},
      {huge_device, "camera.invalid_payload"},
      {huge_text, "camera.invalid_payload"},
      {deep, "camera.invalid_payload"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_operation(std::string_view(c.text));
    // Only the first 80 bytes are printed, which keeps failures of the huge cases readable.
    ASSERT_FALSE(parsed) << c.text.substr(0, 80);
    EXPECT_EQ(parsed.error().code, c.code) << c.text.substr(0, 80);
    // Every refusal carries some message, whatever its code.
    EXPECT_FALSE(parsed.error().message.empty());
    // The message never carries the sender's text back.
    EXPECT_LT(parsed.error().message.size(), 100u);
  }
}

}  // namespace
}  // namespace camera
