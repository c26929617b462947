/*
 * Converts each camera change between its variant value, a one-member JSON record, a readable log
 * line and a write into the persisted document. One field table, for_each_field, drives all of
 * these: to_json and debug_description walk it to emit fields in order, and decode_variant walks
 * it to fill a default-built variant from a parsed object. A variant's index links kVariantNames
 * to CameraAction's alternatives, so both lists must keep the same order. apply sends each
 * alternative to a root key, a key of the settings map, capture or scan registration, or a
 * refusal, all inside the caller's transaction.
 */
#include "apps/camera/src/state/records.hpp"

#include <iomanip>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <type_traits>

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/history.hpp"
#include "apps/camera/src/state/overloaded.hpp"
#include "apps/camera/src/state/setting_table.hpp"

namespace camera {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kVariantNames[] = {
    "RegisterCapture", "RemoveCapture", "SetMode",          "SetFacing",   "SetResolution",
    "SetPhotoFormat",  "SetTimer",      "SetGrid",          "SetLevel",    "SetMirrorFront",
    "SetGeotag",       "SetHdr",        "SetDefaultFacing", "SetFavorite", "RecordScan",
    "SetSound",
};
// Only the count is checked; two swapped names would still compile.
static_assert(std::size(kVariantNames) == std::variant_size_v<CameraAction>);

// Fields added after records were first stored: absent when empty, so older readers and older
// records keep their shape, and an absent one decodes as empty.
bool optional_field(std::string_view field) { return field == "format"; }

// Calls f(name, member) for every field of a variant, in JSON order.
template <typename Self, typename F>
void for_each_field(Self& self, F&& f) {
  using T = std::remove_const_t<Self>;
  // The branch is chosen on the type at compile time. Self may be const (writing) or not
  // (decoding), so one table serves both directions. A new variant that matches no branch falls
  // into the final else and compiles only if it has a member `on`, which then becomes its only
  // field.
  if constexpr (std::is_same_v<T, change::RegisterCapture>) {
    // The capture's members are listed directly, so the JSON body is flat rather than nesting a
    // "capture" object.
    auto& c = self.capture;
    f("id", c.id);
    f("media_id", c.media_id);
    f("kind", c.kind);
    f("ts", c.ts);
    f("w", c.w);
    f("h", c.h);
    f("dur_ms", c.dur_ms);
    f("label", c.label);
    f("facing", c.facing);
  } else if constexpr (std::is_same_v<T, change::RemoveCapture>) {
    f("id", self.id);
  } else if constexpr (std::is_same_v<T, change::SetMode>) {
    f("mode", self.mode);
  } else if constexpr (std::is_same_v<T, change::SetFacing> || std::is_same_v<T, change::SetDefaultFacing>) {
    f("facing", self.facing);
  } else if constexpr (std::is_same_v<T, change::SetResolution>) {
    f("resolution", self.resolution);
  } else if constexpr (std::is_same_v<T, change::SetPhotoFormat>) {
    f("photo_format", self.photo_format);
  } else if constexpr (std::is_same_v<T, change::SetTimer>) {
    f("timer", self.timer);
  } else if constexpr (std::is_same_v<T, change::SetFavorite>) {
    f("id", self.id);
    f("on", self.on);
  } else if constexpr (std::is_same_v<T, change::RecordScan>) {
    // format comes last and is the one field optional_field accepts as absent.
    f("raw", self.scan.raw);
    f("ts", self.scan.ts);
    f("format", self.scan.format);
  } else {
    f("on", self.on);  // the switches
  }
}

template <typename T>
constexpr bool kIsEnum = std::is_enum_v<T>;

// Texts may hold bytes that are not UTF-8; JSON cannot carry those, so they become U+FFFD
// rather than failing the whole record.
std::string dump(const auto& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Enums are written as their record form text; strings, bools and the two integer types go in as
// themselves, so a uint32 stays unsigned and an int64 keeps its sign.
template <typename T>
OrderedJson encode_value(const T& value) {
  if constexpr (kIsEnum<T>) {
    return std::string(record_form(value));
  } else {
    return value;
  }
}

// field_error("SetGrid", "on", "is missing") gives `SetGrid: "on" is missing`.
std::string field_error(std::string_view variant, std::string_view field, std::string_view problem) {
  return std::string(variant) + ": \"" + std::string(field) + "\" " + std::string(problem);
}

// Every type is checked before get, so a mismatched JSON value becomes an error message rather
// than an exception from nlohmann's get.
template <typename T>
std::expected<void, std::string> decode_value(const Json& json, std::string_view variant, std::string_view field,
                                              T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) return std::unexpected(field_error(variant, field, "must be a text"));
    out = json.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) return std::unexpected(field_error(variant, field, "must be true or false"));
    out = json.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // A negative value is a signed integer and passes. An unsigned value passes only up to
    // INT64_MAX, so 9223372036854775808 is refused. 1.5 is a float and fails is_number_integer.
    const bool fits =
        json.is_number_integer() &&
        (!json.is_number_unsigned() ||
         json.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return std::unexpected(field_error(variant, field, "must be a signed 64-bit integer"));
    out = json.get<std::int64_t>();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // A negative number is number_integer but not number_unsigned.
    if (!json.is_number_unsigned() || json.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      // For example -1 (not unsigned), 4294967296 (too large) and 1.0 (a float) all end here.
      return std::unexpected(field_error(variant, field, "must be an integer from 0 to 4294967295"));
    }
    // Reached only for 0..4294967295, so the cast loses nothing.
    out = static_cast<std::uint32_t>(json.get<std::uint64_t>());
  } else {
    // Any member type not handled above must be an enum, so a field of some other type fails to
    // compile here.
    static_assert(kIsEnum<T>);
    // get_ptr gives null for a non-text value such as null or 10, and that takes the same error as
    // an unknown text. Only record forms are accepted, so a document form such as "4k" is refused.
    const auto* text = json.get_ptr<const Json::string_t*>();
    const auto value = text ? from_record_form<T>(*text) : std::nullopt;
    if (!value) return std::unexpected(field_error(variant, field, "has no such value"));
    out = *value;
  }
  return {};
}

template <std::size_t I = 0>
std::expected<CameraAction, std::string> decode_variant(std::size_t index, const Json& body) {
  if constexpr (I < std::variant_size_v<CameraAction>) {
    if (index != I) return decode_variant<I + 1>(index, body);
    const std::string_view name = kVariantNames[I];
    if (!body.is_object()) return std::unexpected(std::string(name) + ": the fields must be an object");
    // Starts from the variant's defaults; an optional field left absent keeps its empty string.
    std::variant_alternative_t<I, CameraAction> value;
    std::expected<void, std::string> result;
    // Fields are visited in JSON order. Once result holds an error, later fields are skipped, so
    // the message names the first bad field.
    for_each_field(value, [&](std::string_view field, auto& member) {
      if (!result) return;
      const auto found = body.find(field);
      // An absent optional field is not an error; the member stays empty, which for a scan's
      // format means a QR code.
      if (found == body.end() && optional_field(field)) return;
      if (found == body.end()) {
        result = std::unexpected(field_error(name, field, "is missing"));
        return;
      }
      result = decode_value(*found, name, field, member);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    return CameraAction(std::in_place_index<I>, std::move(value));
  } else {
    // decode_action passes only indices it found in kVariantNames, so it never reaches this
    // branch.
    return std::unexpected("unknown record variant");
  }
}

// Writes one setting into the root "settings" map, creating the map when there is none.
std::expected<void, std::string> put_setting(persist::Transaction& transaction, const persist::Document& document,
                                             std::string_view key, persist::Scalar value) {
  constexpr std::string_view kFailed = "couldn't update settings";
  // read_map reads through `document`, which sees this transaction's writes, so the map is created
  // at most once even across several puts in one transaction.
  auto settings = read_map(document, persist::kRoot, "settings");
  if (!settings) {
    // With no settings map yet, the map is created first and the setting goes into the new map's
    // id.
    auto created = transaction.put_object(persist::kRoot, "settings", persist::ObjType::Map);
    if (!created) return std::unexpected(std::string(kFailed));
    settings = *created;
  }
  if (!transaction.put(*settings, key, std::move(value))) return std::unexpected(std::string(kFailed));
  return {};
}

// Writes a text value at a root key, turning a failed put into the given user-facing sentence.
std::expected<void, std::string> put_root(persist::Transaction& transaction, std::string_view key,
                                          std::string_view value, std::string_view failure) {
  if (!transaction.put(persist::kRoot, key, std::string(value))) return std::unexpected(std::string(failure));
  return {};
}

}  // namespace

std::string_view variant_name(const CameraAction& action) { return kVariantNames[action.index()]; }

// OrderedJson keeps insertion order, so fields come out in for_each_field order and the text is
// stable byte for byte, as the tests compare it.
std::string to_json(const CameraAction& action) {
  OrderedJson fields = OrderedJson::object();
  std::visit(
      [&](const auto& variant) {
        for_each_field(variant, [&](std::string_view field, const auto& member) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
            // An empty optional field is left out, so RecordScan{{"x", 5, ""}} writes only raw and
            // ts.
            if (optional_field(field) && member.empty()) return;
          }
          fields[std::string(field)] = encode_value(member);
        });
      },
      action);
  OrderedJson record = OrderedJson::object();
  record[std::string(variant_name(action))] = std::move(fields);
  // Dumped compactly with no spaces, e.g. {"SetGrid":{"on":true}}.
  return dump(record);
}

std::expected<CameraAction, std::string> decode_action(std::string_view json) {
  // With exceptions off, a parse failure returns a discarded value instead of throwing.
  const Json record = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded()) return std::unexpected("record is not valid JSON");
  // Arrays, scalars, {} and a record holding two variants are all refused here.
  if (!record.is_object() || record.size() != 1) {
    return std::unexpected("record must be an object with exactly one member");
  }
  // Names match exactly, so "setGrid" is unknown. Members the variant does not list are ignored,
  // because decode_variant looks up only known fields.
  const std::string& name = record.begin().key();
  for (std::size_t index = 0; index < std::size(kVariantNames); ++index) {
    if (kVariantNames[index] == name) return decode_variant(index, record.begin().value());
  }
  return std::unexpected("unknown record variant \"" + name + "\"");
}

// E.g. SetTimer{S3} gives "SetTimer { timer: S3 }".
std::string debug_description(const CameraAction& action) {
  std::string text(variant_name(action));
  text += " {";
  bool first = true;
  std::visit(
      [&](const auto& variant) {
        for_each_field(variant, [&](std::string_view field, const auto& member) {
          using T = std::remove_cvref_t<decltype(member)>;
          // An optional field left empty is shown as the JSON form leaves it: not at all.
          if constexpr (std::is_same_v<T, std::string>) {
            if (optional_field(field) && member.empty()) return;
          }
          text += first ? " " : ", ";
          first = false;
          text += field;
          text += ": ";
          if constexpr (std::is_same_v<T, std::string>) {
            // Texts go through JSON escaping, so a"b shows as "a\"b" and bad UTF-8 appears as
            // U+FFFD, just as in the record.
            text += dump(Json(member));
          } else if constexpr (std::is_same_v<T, bool>) {
            text += member ? "true" : "false";
          } else if constexpr (kIsEnum<T>) {
            text += record_form(member);
          } else {
            // The two integer types are written as plain decimal.
            text += std::to_string(member);
          }
        });
      },
      action);
  // A space goes before the closing brace only when some field was written.
  text += first ? "}" : " }";
  return text;
}

std::expected<void, std::string> apply(const CameraAction& action, persist::Transaction& transaction,
                                       const persist::Document& document) {
  using Result = std::expected<void, std::string>;
  // The specific lambdas are non-template exact matches, so they win over the generic one, which
  // receives only the settings variants: resolution, photo format, timer, grid, level, mirror,
  // geotag, HDR, default facing and sound.
  return std::visit(
      Overloaded{
          [&](const change::RegisterCapture& r) -> Result { return register_capture(transaction, document, r.capture); },
          [](const change::RemoveCapture&) -> Result {
            // Refused without any write, so the document's heads stay the same.
            return std::unexpected(std::string("Camera no longer removes media; use Photos or Video Player"));
          },
          [&](const change::SetMode& r) -> Result {
            // Stores the document form, e.g. CameraMode::Video becomes "video".
            return put_root(transaction, "mode", document_form(r.mode), "couldn't update capture mode");
          },
          [&](const change::SetFacing& r) -> Result {
            return put_root(transaction, "facing", document_form(r.facing), "couldn't update camera facing");
          },
          [](const change::SetFavorite&) -> Result {
            return std::unexpected(std::string("Camera no longer manages favorites; use Photos"));
          },
          [&](const change::RecordScan& r) -> Result { return record_scan(transaction, document, r.scan); },
          // The settings, each into its own key of the settings map.
          [&](const auto&) -> Result {
            // The setting's row is looked up from the whole action. It supplies the key in the
            // settings map and converts the value into its stored scalar, e.g. SetTimer S10
            // becomes integer 10 and Resolution R4K becomes "4k".
            const SettingRow* row = setting_row_of(action);
            if (!row) return std::unexpected(std::string("couldn't update settings"));
            return put_setting(transaction, document, row->document_key,
                               document_value(*row->access->from_record(action)));
          },
      },
      action);
}

// std::quoted escapes quotes and backslashes in raw; format is not printed.
void PrintTo(const ScanRecord& scan, std::ostream* out) {
  *out << "ScanRecord{raw=" << std::quoted(scan.raw) << ", ts=" << scan.ts << "}";
}

}  // namespace camera
