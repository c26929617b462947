/*
 * Folds the document's settings map into CameraSettings, writes a new document's settings, and
 * turns settings, modes and lenses into ready SettingOption entries. Everything specific to a
 * setting comes from the setting table's rows, so these functions only loop over the rows and
 * build strings and records.
 */
#include "apps/camera/src/state/settings.hpp"

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/setting_table.hpp"

namespace camera {

namespace {

// Only the value that is current gets the "already_selected" reason; every other option stays
// choosable.
std::optional<Unavailable> already_selected(bool selected, std::string_view message) {
  if (!selected) return std::nullopt;
  return Unavailable{"already_selected", std::string(message)};
}

std::string text(std::string_view view) { return std::string(view); }

}  // namespace

CameraSettings default_settings() { return CameraSettings{}; }

CameraSettings read_settings(const persist::Document& document) {
  CameraSettings settings = default_settings();
  const auto map = read_map(document, persist::kRoot, "settings");
  // A missing "settings" entry, or one that is not a map, leaves every field at its default.
  if (!map) return settings;
  for (const SettingRow& row : setting_table()) {
    // The current field is the fallback, so a missing key or a value of the wrong kind keeps the
    // default. The write always succeeds because read_setting_value returns the row's own type.
    row.access->write(settings, read_setting_value(row, document, *map, row.access->read(settings)));
  }
  return settings;
}

std::expected<void, std::string> write_all_settings(persist::Transaction& transaction,
                                                    const persist::Document& document, const CameraSettings& settings) {
  auto map = read_map(document, persist::kRoot, "settings");
  if (!map) {
    auto created = transaction.put_object(persist::kRoot, "settings", persist::ObjType::Map);
    if (!created) return std::unexpected(std::move(created.error()));
    map = *created;
  }
  for (const SettingRow& row : setting_table()) {
    // Rows kept out of new documents, sound among them, are not written; their keys stay absent
    // and read back as defaults.
    if (!row.in_new_documents) continue;
    if (auto put = transaction.put(*map, row.document_key, document_value(row.access->read(settings))); !put) {
      // The first failing put ends the loop with its error; keys put before it are not removed
      // here.
      return put;
    }
  }
  return {};
}

std::vector<SettingOption> settings_options(const CameraSettings& settings) {
  std::vector<SettingOption> options;
  for (const SettingRow& row : setting_table()) {
    const SettingValue current = row.access->read(settings);
    // A switch gets one entry that flips it. With the grid on, "grid" is titled "Turn off
    // composition grid" and carries SetGrid{false}. The dereference holds because a bool always
    // yields a record for a switch row.
    if (row.control == SettingControl::Switch) {
      const bool on = std::get<bool>(current);
      options.push_back({std::string(row.catalogue_id), (on ? "Turn off " : "Turn on ") + text(row.name),
                         *row.access->record(!on), std::nullopt});
      continue;
    }
    const std::string taken = "This " + text(row.name) + " is already selected";
    for (const SettingValue& value : setting_options(row)) {
      // Each value gets an identifier of catalogue_id plus its identifier ("format-png") and a
      // title joining label and suffix ("Use PNG photos").
      options.push_back({text(row.catalogue_id) + value_identifier(value),
                         "Use " + value_label(value) + " " + text(row.option_suffix), *row.access->record(value),
                         already_selected(value == current, taken)});
    }
  }
  return options;
}

std::vector<SettingOption> mode_options(bool recording) {
  std::vector<SettingOption> options;
  for (const CameraMode value : all_values<CameraMode>()) {
    std::optional<Unavailable> unavailable;
    // While recording, every mode entry carries the same refusal, the current mode included.
    if (recording) unavailable = Unavailable{"recording_active", "Stop recording before changing mode"};
    options.push_back({text(document_form(value)) + "-mode", "Use " + text(document_form(value)) + " mode",
                       change::SetMode{value}, std::move(unavailable)});
  }
  return options;
}

std::vector<SettingOption> lens_options(Facing active) {
  std::vector<SettingOption> options;
  for (const Facing value : all_values<Facing>()) {
    options.push_back({"lens-" + text(document_form(value)), "Use " + text(label(value)) + " lens",
                       change::SetFacing{value}, already_selected(value == active, "This lens is already selected")});
  }
  return options;
}

}  // namespace camera
