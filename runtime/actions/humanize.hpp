#pragma once

#include <string>
#include <string_view>

namespace actions {

// A readable label for an identifier: "RegisterCapture" -> "Register capture",
// "camera.document_scan" -> "Camera document scan", "SetHDRMode" -> "Set hdr mode".
// Words split at '_', '.', '-' and spaces and at camel-case boundaries; a run of capitals
// stays one word and digits stay with the word they follow. The first word is capitalised,
// the rest are lower case. Only ASCII letters change case.
std::string humanize_identifier(std::string_view identifier);

}  // namespace actions
