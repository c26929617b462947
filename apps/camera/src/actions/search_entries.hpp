#pragma once

// The camera's actions in the desktop search: one entry per resource that has actions, found
// by its title, its identifier and its actions' identifiers, titles and descriptions. Picking
// an entry invokes the resource's first action; availability is decided when it is invoked.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/catalog.hpp"
#include "runtime/ui/desktop/search.hpp"

namespace camera {

inline constexpr std::string_view kSearchGroup = "Camera actions";
inline constexpr std::uint8_t kSearchEntryKind = 28;
inline constexpr std::size_t kMaxSearchPage = 256;

// Depth first: a resource's entry, then its children's.
std::vector<ui::SearchEntry> search_entries(const actions::Resource& root);

// Publishes the tree's entries, replacing the previous ones at once unless they are the same;
// the catalog's error when it refuses them (the previous entries stay).
std::expected<void, std::string> publish_search_entries(ui::SearchCatalog& catalog, const actions::Resource& root);

// What the desktop search calls. It reaches the catalog through a weak handle: once the
// application is gone, it answers that it cannot.
class CameraSearchProvider {
 public:
  CameraSearchProvider(std::weak_ptr<const ui::SearchCatalog> catalog,
                       std::function<std::optional<actions::Resource>()> build_tree = {})
      : catalog_(std::move(catalog)), build_tree_(std::move(build_tree)) {}

  std::optional<std::string> icon() const { return std::nullopt; }
  std::string_view title() const { return kSearchGroup; }
  std::optional<ui::SearchStats> stats() const;
  bool cursor_is_current(const ui::SearchCursor& cursor) const;
  std::vector<ui::SearchResult> first_page(std::string_view text) const { return query(text, kMaxSearchPage); }
  std::vector<ui::SearchResult> query(std::string_view text, std::size_t requested) const;
  ui::SearchPage query_with_cursor(std::optional<ui::SearchCursor> cursor, std::string_view text,
                                   std::size_t requested) const;
  // The current tree, when the application can still build it.
  std::optional<actions::Resource> resource_tree() const;

 private:
  std::weak_ptr<const ui::SearchCatalog> catalog_;
  std::function<std::optional<actions::Resource>()> build_tree_;
};

}  // namespace camera
