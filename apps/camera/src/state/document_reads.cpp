/*
 * Reads typed values from a persist document without ever failing. Each reader fetches one member
 * and keeps it only when it has the expected scalar or object type; anything else returns nullopt.
 * read_mode and read_facing build on read_text and add fixed defaults. ensure_initialised writes
 * the root mode, facing and default settings in one transaction, and only when the root has no
 * "mode".
 */
#include "apps/camera/src/state/document_reads.hpp"

#include <cmath>
#include <limits>

#include "apps/camera/src/state/settings.hpp"

namespace camera {

namespace {

// Null when the member is absent or holds an object reference rather than a scalar.
const persist::Scalar* as_scalar(const std::optional<persist::Value>& value) {
  return value ? std::get_if<persist::Scalar>(&*value) : nullptr;
}

// Returns the id only when the reference has the requested type, so a list found where a map is
// asked for reads as absent.
std::optional<persist::ObjId> as_object(const std::optional<persist::Value>& value, persist::ObjType type) {
  const auto* object = value ? std::get_if<persist::ObjectRef>(&*value) : nullptr;
  if (object == nullptr || object->type != type) return std::nullopt;
  return object->id;
}

// Examples: 3.99 → 3, -3.99 → -3, 1e300 and +infinity → the int64 maximum, -infinity → the
// minimum, NaN → 0.
std::int64_t saturating_truncate(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // -2^63 equals the int64 minimum exactly, so mapping it to min loses nothing, while +2^63 is one
  // past the maximum.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // Inside the range the cast truncates toward zero, and the result is defined because the value
  // fits.
  return static_cast<std::int64_t>(value);
}

// The visitor has one overload per scalar alternative. Text and booleans give nullopt rather than
// having "3" parsed or true turned into 1.
struct IntegerOf {
  std::optional<std::int64_t> operator()(std::int64_t value) const { return value; }
  // The conversion is modular, so the uint64 maximum reads as -1.
  std::optional<std::int64_t> operator()(std::uint64_t value) const { return static_cast<std::int64_t>(value); }
  std::optional<std::int64_t> operator()(double value) const { return saturating_truncate(value); }
  std::optional<std::int64_t> operator()(persist::Counter counter) const { return counter.value; }
  std::optional<std::int64_t> operator()(persist::Timestamp stamp) const { return stamp.millis; }
  std::optional<std::int64_t> operator()(const std::string&) const { return std::nullopt; }
  std::optional<std::int64_t> operator()(bool) const { return std::nullopt; }
};

}  // namespace

std::optional<std::string> read_text(const persist::Document& document, persist::ObjId map, std::string_view key) {
  const auto value = document.get(map, key);
  const auto* scalar = as_scalar(value);
  const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::int64_t> read_integer(const persist::Document& document, persist::ObjId map, std::string_view key) {
  const auto value = document.get(map, key);
  const auto* scalar = as_scalar(value);
  if (scalar == nullptr) return std::nullopt;
  return std::visit(IntegerOf{}, *scalar);
}

std::optional<bool> read_bool(const persist::Document& document, persist::ObjId map, std::string_view key) {
  const auto value = document.get(map, key);
  const auto* scalar = as_scalar(value);
  const auto* flag = scalar ? std::get_if<bool>(scalar) : nullptr;
  if (flag == nullptr) return std::nullopt;
  return *flag;
}

std::optional<persist::ObjId> read_map(const persist::Document& document, persist::ObjId map, std::string_view key) {
  return as_object(document.get(map, key), persist::ObjType::Map);
}

std::optional<persist::ObjId> read_list(const persist::Document& document, persist::ObjId map, std::string_view key) {
  return as_object(document.get(map, key), persist::ObjType::List);
}

std::optional<persist::ObjId> read_list_element(const persist::Document& document, persist::ObjId list,
                                                std::size_t index) {
  return as_object(document.get_at(list, index), persist::ObjType::Map);
}

CameraMode read_mode(const persist::Document& document) {
  // Comparing the optional with "video" treats absent and non-text values as Photo. The match is
  // case-sensitive, so "Video" also reads as Photo.
  return read_text(document, persist::kRoot, "mode") == "video" ? CameraMode::Video : CameraMode::Photo;
}

Facing read_facing(const persist::Document& document) {
  // from_document_form yields nullopt for unknown text, which then falls back to Back.
  return from_document_form<Facing>(read_text(document, persist::kRoot, "facing")).value_or(Facing::Back);
}

std::expected<void, std::string> ensure_initialised(persist::Document& document) {
  // A member of any kind under "mode" counts as initialised, so a second call writes nothing.
  if (document.get(persist::kRoot, "mode")) return {};
  // If begin fails, its error is returned unchanged and nothing is written.
  auto transaction = document.begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  persist::Transaction& writes = **transaction;
  // The puts stop at the first failure and return that failing expected as it is.
  if (auto put = writes.put(persist::kRoot, "mode", std::string(document_form(CameraMode::Photo))); !put) return put;
  if (auto put = writes.put(persist::kRoot, "facing", std::string(document_form(Facing::Back))); !put) return put;
  if (auto put = write_all_settings(writes, document, default_settings()); !put) return put;
  // All the writes land in one commit, so a new document gains exactly one change.
  if (auto committed = writes.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return {};
}

}  // namespace camera
