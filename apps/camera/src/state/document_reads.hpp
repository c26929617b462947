#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/state/values.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

// Typed reads of the camera document. They never fail: a missing member or one of another
// kind reads as absent, and the caller falls back to its default. Other programs share the
// document, so nothing in it can be trusted to have the shape this program writes.

std::optional<std::string> read_text(const persist::Document& document, persist::ObjId map, std::string_view key);

// Signed integers as they are; unsigned ones reinterpreted as signed 64-bit; counters and
// timestamps by their value; floating values truncated toward zero and saturated, NaN as 0.
std::optional<std::int64_t> read_integer(const persist::Document& document, persist::ObjId map, std::string_view key);

std::optional<bool> read_bool(const persist::Document& document, persist::ObjId map, std::string_view key);

std::optional<persist::ObjId> read_map(const persist::Document& document, persist::ObjId map, std::string_view key);
std::optional<persist::ObjId> read_list(const persist::Document& document, persist::ObjId map, std::string_view key);
// The map at a list index.
std::optional<persist::ObjId> read_list_element(const persist::Document& document, persist::ObjId list,
                                                std::size_t index);

// Root "mode": "video" is video, anything else photo.
CameraMode read_mode(const persist::Document& document);
// Root "facing": "front" and "wide" as named, anything else back.
Facing read_facing(const persist::Document& document);

// Gives a new document its mode, facing and full settings, in one change of its own. A
// document that already has a root "mode" member, of whatever kind, is left alone.
std::expected<void, std::string> ensure_initialised(persist::Document& document);

}  // namespace camera
