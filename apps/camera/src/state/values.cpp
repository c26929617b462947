/*
 * Maps each camera setting enum to its text forms through a table whose row order follows the
 * enum's numbering, so a value's underlying number selects its row. Lookups go through row(),
 * which falls back to row 0 for a number outside the table; the photo format picks its row by
 * comparison instead. The all_values specialisations hand out spans over constant arrays, and the
 * header's from_record_form and from_document_form search those arrays in order to turn text back
 * into a value.
 */
#include "apps/camera/src/state/values.hpp"

#include <iterator>

namespace camera {

namespace {

template <typename Table, typename Enum>
const auto& row(const Table& table, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  // An out-of-range number never reads past the table: a Facing byte of 5 gives index 5, which is
  // not below 3, so row 0, "Back", is returned.
  return table[index < std::size(table) ? index : 0];
}

struct ModeForms {
  std::string_view record;
  std::string_view document;
};
// Rows must stay in the same order as the enum's numbers, since a row placed out of order would
// pair values with the wrong text.
constexpr ModeForms kModeForms[] = {
    {"Photo", "photo"},
    {"Video", "video"},
};

struct FacingForms {
  std::string_view record;
  std::string_view document;
  std::string_view label;
  std::uint8_t scene_offset;
};
constexpr FacingForms kFacingForms[] = {
    {"Back", "back", "Rear", 0},
    {"Front", "front", "Front", 3},
    {"Wide", "wide", "Ultra-wide", 2},
};

struct ResolutionForms {
  std::string_view record;
  std::string_view document;
  std::string_view label;
};
constexpr ResolutionForms kResolutionForms[] = {
    {"R12MP", "12mp", "12 MP"},
    {"R4K", "4k", "4K"},
    {"R1080p", "1080p", "1080p"},
    {"R720p", "720p", "720p"},
};

struct FormatForms {
  std::string_view record;
  std::string_view document;
  std::string_view label;
};
constexpr FormatForms kFormatForms[] = {
    {"Jpeg", "jpeg", "JPEG"},
    {"Png", "png", "PNG"},
};

struct TimerForms {
  std::string_view record;
  std::int64_t seconds;
  std::string_view label;
};
constexpr TimerForms kTimerForms[] = {
    {"Off", 0, "Off"},
    {"S3", 3, "3s"},
    {"S10", 10, "10s"},
};

// Parsing tries these values in order and takes the first match, and an enumerator missing from
// its array can never be parsed back from text.
constexpr CameraMode kModes[] = {CameraMode::Photo, CameraMode::Video};
constexpr Facing kFacings[] = {Facing::Back, Facing::Front, Facing::Wide};
constexpr Resolution kResolutions[] = {Resolution::R12MP, Resolution::R4K, Resolution::R1080p, Resolution::R720p};
constexpr PhotoFormat kFormats[] = {PhotoFormat::Jpeg, PhotoFormat::Png};
constexpr SelfTimer kTimers[] = {SelfTimer::Off, SelfTimer::S3, SelfTimer::S10};

}  // namespace

std::string_view record_form(CameraMode mode) { return row(kModeForms, mode).record; }
std::string_view document_form(CameraMode mode) { return row(kModeForms, mode).document; }

std::string_view record_form(Facing facing) { return row(kFacingForms, facing).record; }
std::string_view document_form(Facing facing) { return row(kFacingForms, facing).document; }
std::string_view label(Facing facing) { return row(kFacingForms, facing).label; }
std::uint8_t sample_scene_offset(Facing facing) { return row(kFacingForms, facing).scene_offset; }

std::string_view record_form(Resolution resolution) { return row(kResolutionForms, resolution).record; }
std::string_view document_form(Resolution resolution) { return row(kResolutionForms, resolution).document; }
std::string_view label(Resolution resolution) { return row(kResolutionForms, resolution).label; }

// Any byte but 0 is PNG, as for the stored format.
std::string_view record_form(PhotoFormat format) { return kFormatForms[format == PhotoFormat::Jpeg ? 0 : 1].record; }
// As with record_form above, any value but Jpeg takes row 1, so an unknown byte reads as "png"
// rather than falling back to row 0.
std::string_view document_form(PhotoFormat format) {
  return kFormatForms[format == PhotoFormat::Jpeg ? 0 : 1].document;
}
std::string_view label(PhotoFormat format) { return kFormatForms[format == PhotoFormat::Jpeg ? 0 : 1].label; }

std::string_view record_form(SelfTimer timer) { return row(kTimerForms, timer).record; }
std::int64_t document_form(SelfTimer timer) { return row(kTimerForms, timer).seconds; }
std::string_view label(SelfTimer timer) { return row(kTimerForms, timer).label; }

template <>
std::span<const CameraMode> all_values<CameraMode>() {
  return kModes;
}
template <>
std::span<const Facing> all_values<Facing>() {
  return kFacings;
}
template <>
std::span<const Resolution> all_values<Resolution>() {
  return kResolutions;
}
template <>
std::span<const PhotoFormat> all_values<PhotoFormat>() {
  return kFormats;
}
template <>
std::span<const SelfTimer> all_values<SelfTimer>() {
  return kTimers;
}

}  // namespace camera
