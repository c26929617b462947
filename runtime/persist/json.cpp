/*
 * Renders the document's visible state as JSON by walking from the root map: maps through keys()
 * and get(), lists through length() and get_at(), scalars through a visitor. nlohmann's default
 * object type keeps keys sorted, which makes equal documents print equal text.
 */
#include "runtime/persist/json.hpp"

#include <nlohmann/json.hpp>

namespace persist {
namespace {

using nlohmann::json;

// Deeper nesting than this only comes from a hostile change; recursing into it could exhaust
// the stack.
constexpr int kMaxDepth = 100;

json scalar_json(const Scalar& value) {
  struct Visit {
    json operator()(const std::string& v) const { return v; }
    json operator()(std::int64_t v) const { return v; }
    json operator()(std::uint64_t v) const { return v; }
    json operator()(double v) const { return v; }
    json operator()(bool v) const { return v; }
    json operator()(Counter v) const { return json{{"counter", v.value}}; }
    json operator()(Timestamp v) const { return json{{"timestamp", v.millis}}; }
  };
  return std::visit(Visit{}, value);
}

json value_json(const Document& doc, const Value& value, int depth);

json object_json(const Document& doc, const ObjectRef& ref, int depth) {
  // The root is depth 0 and each nested value adds one. Past the limit, a placeholder string
  // replaces the subtree.
  if (depth > kMaxDepth) return "(nested too deeply)";
  if (ref.type == ObjType::Map) {
    json out = json::object();
    for (const std::string& key : doc.keys(ref.id)) {
      // Keys for which get returns nothing are skipped.
      if (auto value = doc.get(ref.id, key)) out[key] = value_json(doc, *value, depth + 1);
    }
    return out;
  }
  json out = json::array();
  const std::size_t n = doc.length(ref.id);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto value = doc.get_at(ref.id, i)) out.push_back(value_json(doc, *value, depth + 1));
  }
  return out;
}

json value_json(const Document& doc, const Value& value, int depth) {
  if (const auto* scalar = std::get_if<Scalar>(&value)) return scalar_json(*scalar);
  return object_json(doc, std::get<ObjectRef>(value), depth);
}

}  // namespace

std::string to_json(const Document& document, int indent) {
  return object_json(document, ObjectRef{kRoot, ObjType::Map}, 0)
      .dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace persist
