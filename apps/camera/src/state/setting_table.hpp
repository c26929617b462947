#pragma once

// Every capture setting in one table: where the document keeps it, the record that changes
// it, its place on the Settings sheet, and the words the sheet, the controls and the
// catalogue use for it. The sheet, the controls, the catalogue entries, the document's
// settings map and the records that write it are all built from these rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

// In table order, which is also the catalogue's and the order a new document is written in.
enum class SettingKey : std::uint8_t {
  Resolution,
  PhotoFormat,
  Timer,
  Grid,
  Level,
  MirrorFront,
  Geotag,
  Hdr,
  Sound,
  DefaultFacing,
};

// One value of any setting; a setting holds one alternative only.
using SettingValue = std::variant<bool, Resolution, PhotoFormat, SelfTimer, Facing>;

// How the sheet shows a setting: a switch, a row whose press moves to the next value, or a
// segment per value.
enum class SettingControl : std::uint8_t { Switch, Cycle, Segments };

enum class SettingSection : std::uint8_t { Capture, Composition, Privacy };
inline constexpr SettingSection kSettingSections[] = {SettingSection::Capture, SettingSection::Composition,
                                                      SettingSection::Privacy};
std::string_view section_title(SettingSection section);

// Reads and writes one setting's field of CameraSettings, and converts it to and from the
// record that commits it.
struct SettingAccess {
  SettingValue (*read)(const CameraSettings&);
  // False, and nothing written, when the value is another setting's kind.
  bool (*write)(CameraSettings&, const SettingValue&);
  std::optional<CameraAction> (*record)(const SettingValue&);
  // The value a record sets, when it is this setting's record.
  std::optional<SettingValue> (*from_record)(const CameraAction&);
};

struct SettingRow {
  SettingKey key;
  // The member of the document's "settings" map.
  std::string_view document_key;
  SettingControl control;
  SettingSection section;
  std::uint8_t sheet_order;  // within its section
  std::string_view sheet_label;
  // The control's semantic identifier; a segment adds ":" and its value's document form.
  std::string_view control_id;
  // A switch's accessible label; the others read "Change <name>, currently <value>" or
  // "<value> <name>".
  std::string_view accessible_label;
  // In running text: "Turn on <name>", "This <name> is already selected".
  std::string_view name;
  // A switch's catalogue entry, or the prefix of one entry per value ("resolution-4k").
  std::string_view catalogue_id;
  // A value's entry reads "Use <value label> <option_suffix>".
  std::string_view option_suffix;
  // Written into a new document; settings added later are left out so older documents and
  // new ones read the same.
  bool in_new_documents;
  const SettingAccess* access;
};

std::span<const SettingRow> setting_table();
const SettingRow& setting_row(SettingKey key);
// The row whose record this is; none for records that are not settings.
const SettingRow* setting_row_of(const CameraAction& action);

// Every value in the order offered and cycled: off before on, enums in index order.
std::vector<SettingValue> setting_options(const SettingRow& row);
// The value after the current one, wrapping; a switch's other state.
SettingValue next_setting_value(const SettingRow& row, const CameraSettings& settings);

// As the interface shows a value: "4K", "PNG", "3s", "Rear"; empty for a switch.
std::string value_label(const SettingValue& value);
// As the document stores it: true, "4k", 3.
persist::Scalar document_value(const SettingValue& value);
// The document form as text, for identifiers: "4k", "png", "3", "back".
std::string value_identifier(const SettingValue& value);

// The row's value read from the document's settings map: absent or of the wrong kind keeps
// `fallback`; a value of the right kind that names no option gives the first option.
SettingValue read_setting_value(const SettingRow& row, const persist::Document& document, persist::ObjId map,
                                const SettingValue& fallback);

}  // namespace camera
