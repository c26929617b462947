#pragma once

// Helpers for the state tests: arrange a document by hand, as another program might.

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>

#include "apps/camera/src/state/records.hpp"
#include "runtime/persist/document.hpp"

namespace camera::testing {

// Runs `write` in one transaction and commits it.
inline void write(persist::Document& document, const std::function<void(persist::Transaction&)>& write) {
  auto transaction = document.begin();
  ASSERT_TRUE(transaction) << transaction.error();
  write(**transaction);
  ASSERT_TRUE((*transaction)->commit());
}

// Applies a record the way the local transport does: committed only when it succeeds.
inline std::expected<void, std::string> apply_to(persist::Document& document, const CameraAction& action) {
  auto transaction = document.begin();
  if (!transaction) return std::unexpected(transaction.error());
  if (auto applied = apply(action, **transaction, document); !applied) return applied;
  if (auto committed = (*transaction)->commit(); !committed) return std::unexpected(committed.error());
  return {};
}

inline persist::ObjId put_map(persist::Transaction& transaction, persist::ObjId parent, std::string_view key) {
  auto map = transaction.put_object(parent, key, persist::ObjType::Map);
  EXPECT_TRUE(map);
  return map.value_or(persist::kRoot);
}

inline persist::ObjId put_list(persist::Transaction& transaction, persist::ObjId parent, std::string_view key) {
  auto list = transaction.put_object(parent, key, persist::ObjType::List);
  EXPECT_TRUE(list);
  return list.value_or(persist::kRoot);
}

inline std::optional<persist::Scalar> scalar_at(const persist::Document& document, persist::ObjId map,
                                                std::string_view key) {
  const auto value = document.get(map, key);
  if (!value) return std::nullopt;
  const auto* scalar = std::get_if<persist::Scalar>(&*value);
  return scalar ? std::optional(*scalar) : std::nullopt;
}

}  // namespace camera::testing
