/*
 * Keeps one constant row per capture setting and derives from it everything that reads, writes,
 * lists, labels or stores a setting. Each row points at a SettingAccess that make_access builds
 * from a pointer to a CameraSettings field and the record type that commits it. Callers therefore
 * move between settings, values, records and document scalars through the row alone. The value
 * functions visit a SettingValue and branch on the type it holds: bool, SelfTimer and the
 * remaining enums each have their own document form. A row's position must equal its key's number;
 * setting_row relies on this and a static_assert checks it.
 */
#include "apps/camera/src/state/setting_table.hpp"

#include <algorithm>
#include <type_traits>

#include "apps/camera/src/state/document_reads.hpp"

namespace camera {
namespace {

// The accessors of one CameraSettings field whose record is `Record`, a change with that
// field's value as its only member.
template <auto Field, typename Record>
constexpr SettingAccess make_access() {
  using T = std::remove_cvref_t<decltype(std::declval<CameraSettings&>().*Field)>;
  // All four accessors are captureless lambdas, which convert to the plain function pointers
  // SettingAccess holds; the field and the record enter only through the template arguments.
  return SettingAccess{
      .read = [](const CameraSettings& settings) { return SettingValue(settings.*Field); },
      .write = [](CameraSettings& settings, const SettingValue& value) {
        // The value may hold another setting's type, such as a Resolution handed to the grid row;
        // get_if then yields null and the field keeps its old value.
        const T* typed = std::get_if<T>(&value);
        if (typed) settings.*Field = *typed;
        return typed != nullptr;
      },
      .record = [](const SettingValue& value) -> std::optional<CameraAction> {
        // The same type test guards the record, so a mismatched value gives no action rather than
        // a record for the wrong setting.
        const T* typed = std::get_if<T>(&value);
        if (!typed) return std::nullopt;
        return CameraAction(Record{*typed});
      },
      .from_record = [](const CameraAction& action) -> std::optional<SettingValue> {
        // Any action that is not exactly this row's Record is rejected, which is how
        // setting_row_of tells which row a record belongs to.
        const Record* record = std::get_if<Record>(&action);
        if (!record) return std::nullopt;
        // The structured binding requires Record to have exactly one member, the field's value; a
        // record of any other shape fails to compile here.
        const auto& [value] = *record;
        return SettingValue(value);
      },
  };
}

// One constant accessor per field and record pair, with static storage, so a row can keep its
// address for the whole program.
template <auto Field, typename Record>
constexpr SettingAccess kAccess = make_access<Field, Record>();

// Rows follow SettingKey order, not sheet order. Within Capture, sheet_order places HDR (2)
// between photo format (1) and timer (3), with sound last (4). Sound is the only row left out of
// new documents.
constexpr SettingRow kRows[] = {
    {.key = SettingKey::Resolution,
     .document_key = "resolution",
     .control = SettingControl::Cycle,
     .section = SettingSection::Capture,
     .sheet_order = 0,
     .sheet_label = "Resolution",
     .control_id = "camera.resolution",
     .accessible_label = "",
     .name = "resolution",
     .catalogue_id = "resolution-",
     .option_suffix = "resolution",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::resolution, change::SetResolution>},
    {.key = SettingKey::PhotoFormat,
     .document_key = "photo_format",
     .control = SettingControl::Cycle,
     .section = SettingSection::Capture,
     .sheet_order = 1,
     .sheet_label = "Photo format",
     .control_id = "camera.format",
     .accessible_label = "",
     .name = "photo format",
     .catalogue_id = "format-",
     .option_suffix = "photos",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::photo_format, change::SetPhotoFormat>},
    {.key = SettingKey::Timer,
     .document_key = "timer",
     .control = SettingControl::Segments,
     .section = SettingSection::Capture,
     .sheet_order = 3,
     .sheet_label = "Self-timer",
     .control_id = "camera.timer",
     .accessible_label = "",
     .name = "timer",
     .catalogue_id = "timer-",
     .option_suffix = "timer",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::timer, change::SetTimer>},
    {.key = SettingKey::Grid,
     .document_key = "grid",
     .control = SettingControl::Switch,
     .section = SettingSection::Composition,
     .sheet_order = 0,
     .sheet_label = "Grid (rule of thirds)",
     .control_id = "camera.grid",
     .accessible_label = "Composition grid",
     .name = "composition grid",
     .catalogue_id = "grid",
     .option_suffix = "",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::grid, change::SetGrid>},
    {.key = SettingKey::Level,
     .document_key = "level",
     .control = SettingControl::Switch,
     .section = SettingSection::Composition,
     .sheet_order = 1,
     .sheet_label = "Level guide",
     .control_id = "camera.level",
     .accessible_label = "Level guide",
     .name = "level guide",
     .catalogue_id = "level",
     .option_suffix = "",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::level, change::SetLevel>},
    {.key = SettingKey::MirrorFront,
     .document_key = "mirror_front",
     .control = SettingControl::Switch,
     .section = SettingSection::Composition,
     .sheet_order = 2,
     .sheet_label = "Mirror front camera",
     .control_id = "camera.mirror",
     .accessible_label = "Mirror front camera",
     .name = "front-camera mirroring",
     .catalogue_id = "mirror-front",
     .option_suffix = "",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::mirror_front, change::SetMirrorFront>},
    {.key = SettingKey::Geotag,
     .document_key = "geotag",
     .control = SettingControl::Switch,
     .section = SettingSection::Privacy,
     .sheet_order = 0,
     .sheet_label = "Location tags",
     .control_id = "camera.geotag",
     .accessible_label = "Save location with photos",
     .name = "photo location",
     .catalogue_id = "geotag",
     .option_suffix = "",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::geotag, change::SetGeotag>},
    {.key = SettingKey::Hdr,
     .document_key = "hdr",
     .control = SettingControl::Switch,
     .section = SettingSection::Capture,
     .sheet_order = 2,
     .sheet_label = "HDR",
     .control_id = "camera.hdr",
     .accessible_label = "HDR",
     .name = "HDR",
     .catalogue_id = "hdr",
     .option_suffix = "",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::hdr, change::SetHdr>},
    {.key = SettingKey::Sound,
     .document_key = "sound",
     .control = SettingControl::Switch,
     .section = SettingSection::Capture,
     .sheet_order = 4,
     .sheet_label = "Record sound",
     .control_id = "camera.sound",
     .accessible_label = "Record sound",
     .name = "sound",
     .catalogue_id = "sound",
     .option_suffix = "",
     .in_new_documents = false,
     .access = &kAccess<&CameraSettings::sound, change::SetSound>},
    {.key = SettingKey::DefaultFacing,
     .document_key = "default_facing",
     .control = SettingControl::Cycle,
     .section = SettingSection::Privacy,
     .sheet_order = 1,
     .sheet_label = "Default camera",
     .control_id = "camera.default-facing",
     .accessible_label = "",
     .name = "default camera",
     .catalogue_id = "default-lens-",
     .option_suffix = "as the default camera",
     .in_new_documents = true,
     .access = &kAccess<&CameraSettings::default_facing, change::SetDefaultFacing>},
};

// Evaluated at compile time. A key added without its row, or a row out of place, stops the build
// instead of making setting_row return the wrong setting.
constexpr bool rows_follow_their_keys() {
  for (std::size_t index = 0; index < std::size(kRows); ++index) {
    if (static_cast<std::size_t>(kRows[index].key) != index) return false;
  }
  return true;
}
static_assert(rows_follow_their_keys(), "a row's index is its key");

template <typename T>
constexpr bool kIsEnum = std::is_enum_v<T>;

}  // namespace

std::string_view section_title(SettingSection section) {
  switch (section) {
    case SettingSection::Capture: return "Capture";
    case SettingSection::Composition: return "Composition";
    // Privacy breaks out to the shared return, which also answers for any value outside the enum.
    case SettingSection::Privacy: break;
  }
  return "Privacy & camera";
}

// The span views the static array, so it stays valid and keeps table order.
std::span<const SettingRow> setting_table() { return kRows; }

const SettingRow& setting_row(SettingKey key) {
  const auto index = static_cast<std::size_t>(key);
  // Because a row's index equals its key, lookup is direct; a key past the table falls back to the
  // first row, Resolution, rather than reading beyond the array.
  return kRows[index < std::size(kRows) ? index : 0];
}

const SettingRow* setting_row_of(const CameraAction& action) {
  // A linear search that asks each row's from_record. Every row has a different record type, so at
  // most one row claims an action; mode and facing changes are claimed by none.
  const auto found =
      std::ranges::find_if(kRows, [&](const SettingRow& row) { return row.access->from_record(action).has_value(); });
  return found == std::end(kRows) ? nullptr : &*found;
}

std::vector<SettingValue> setting_options(const SettingRow& row) {
  // The default settings only reveal the row's value type T; their values play no part. Switches
  // offer false then true, and every other type offers all_values<T>() in that order, so
  // resolution gives 12MP, 4K, 1080p, 720p.
  return std::visit(
      []<typename T>(const T&) {
        if constexpr (std::is_same_v<T, bool>) {
          return std::vector<SettingValue>{false, true};
        } else {
          const auto values = all_values<T>();
          return std::vector<SettingValue>(values.begin(), values.end());
        }
      },
      row.access->read(default_settings()));
}

SettingValue next_setting_value(const SettingRow& row, const CameraSettings& settings) {
  const std::vector<SettingValue> options = setting_options(row);
  // The current value is matched among the options; if it is the last one or matches none, the
  // first option comes next. Resolution at 720p, the last, wraps to 12MP; a switch that is on
  // gives false.
  const auto current = std::ranges::find(options, row.access->read(settings));
  if (current == options.end() || std::next(current) == options.end()) return options.front();
  return *std::next(current);
}

std::string value_label(const SettingValue& value) {
  return std::visit(
      []<typename T>(const T& typed) {
        // Only enums have a label; a bool gives the empty string, and a switch's wording comes
        // from its row instead.
        if constexpr (kIsEnum<T>) {
          return std::string(label(typed));
        } else {
          return std::string();
        }
      },
      value);
}

persist::Scalar document_value(const SettingValue& value) {
  return std::visit(
      []<typename T>(const T& typed) -> persist::Scalar {
        // Three stored forms: a switch stays a boolean, the self-timer stores its document_form as
        // a number (3 for three seconds), and every other enum stores its document_form as text,
        // such as "4k".
        if constexpr (std::is_same_v<T, bool>) {
          return typed;
        } else if constexpr (std::is_same_v<T, SelfTimer>) {
          return document_form(typed);
        } else {
          return std::string(document_form(typed));
        }
      },
      value);
}

std::string value_identifier(const SettingValue& value) {
  const persist::Scalar stored = document_value(value);
  // Handles the kinds document_value produces: the timer's number becomes decimal text, text is
  // kept as it is, and a boolean becomes "true" or "false".
  if (const auto* number = std::get_if<std::int64_t>(&stored)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&stored)) return *text;
  return std::get<bool>(stored) ? "true" : "false";
}

SettingValue read_setting_value(const SettingRow& row, const persist::Document& document, persist::ObjId map,
                                const SettingValue& fallback) {
  return std::visit(
      [&]<typename T>(const T&) -> SettingValue {
        if constexpr (std::is_same_v<T, bool>) {
          if (const auto on = read_bool(document, map, row.document_key)) return *on;
        } else if constexpr (std::is_same_v<T, SelfTimer>) {
          if (const auto seconds = read_integer(document, map, row.document_key)) {
            const auto values = all_values<T>();
            // The stored number is compared with each value's document form; a number naming no
            // timer, such as 5, gives the first value, Off.
            const auto found = std::ranges::find(values, *seconds, [](T v) { return document_form(v); });
            return found == values.end() ? values.front() : *found;
          }
        } else {
          if (const auto text = read_text(document, map, row.document_key)) {
            // Text naming no value, such as "4K" for resolution, gives the enum's first value
            // rather than the fallback.
            return from_document_form<T>(*text).value_or(all_values<T>().front());
          }
        }
        return fallback;
      },
      fallback);
}

}  // namespace camera
