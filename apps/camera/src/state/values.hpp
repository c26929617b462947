#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace camera {

// Each value enum has a record form (inside CameraAction JSON), a document form (inside
// the camera document) and, where the interface shows it, a label. The index order is
// also the order of the options offered for it.

enum class CameraMode : std::uint8_t { Photo = 0, Video = 1 };

// Lens positions; the index is also the position in the camera list.
enum class Facing : std::uint8_t { Back = 0, Front = 1, Wide = 2 };

enum class Resolution : std::uint8_t { R12MP = 0, R4K = 1, R1080p = 2, R720p = 3 };

enum class PhotoFormat : std::uint8_t { Jpeg = 0, Png = 1 };

enum class SelfTimer : std::uint8_t { Off = 0, S3 = 1, S10 = 2 };

std::string_view record_form(CameraMode mode);
std::string_view document_form(CameraMode mode);

std::string_view record_form(Facing facing);
std::string_view document_form(Facing facing);
std::string_view label(Facing facing);

std::string_view record_form(Resolution resolution);
std::string_view document_form(Resolution resolution);
std::string_view label(Resolution resolution);

std::string_view record_form(PhotoFormat format);
std::string_view document_form(PhotoFormat format);
std::string_view label(PhotoFormat format);

std::string_view record_form(SelfTimer timer);
// The countdown in seconds, which is also how the document stores it: 0, 3 or 10.
std::int64_t document_form(SelfTimer timer);
std::string_view label(SelfTimer timer);

// The sample scenes shown for a lens when there is no real camera.
std::uint8_t sample_scene_offset(Facing facing);

// Every value of an enum in index order.
template <typename Enum>
std::span<const Enum> all_values();
template <>
std::span<const CameraMode> all_values<CameraMode>();
template <>
std::span<const Facing> all_values<Facing>();
template <>
std::span<const Resolution> all_values<Resolution>();
template <>
std::span<const PhotoFormat> all_values<PhotoFormat>();
template <>
std::span<const SelfTimer> all_values<SelfTimer>();

// The value whose record form is exactly `text`.
template <typename Enum>
std::optional<Enum> from_record_form(std::string_view text) {
  for (const Enum value : all_values<Enum>()) {
    if (record_form(value) == text) return value;
  }
  return std::nullopt;
}

// The value whose document form is exactly `text`; for the enums stored as text.
template <typename Enum>
std::optional<Enum> from_document_form(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (const Enum value : all_values<Enum>()) {
    if (document_form(value) == *text) return value;
  }
  return std::nullopt;
}

}  // namespace camera
