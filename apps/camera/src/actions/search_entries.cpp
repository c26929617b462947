/*
 * Turns the action resource tree into desktop search entries, keeps the shared search catalog up
 * to date, and answers the desktop search through CameraSearchProvider. collect walks the tree
 * depth first and makes one entry per resource that has actions. publish_search_entries rebuilds
 * that list and hands it to the catalog only when it differs. The provider holds the catalog
 * weakly, so each query locks it first and answers "unavailable" or empty once the catalog is
 * gone.
 */
#include "apps/camera/src/actions/search_entries.hpp"

#include <algorithm>

namespace camera {
namespace {

// The search text joins the title, the id and, for each action, its id, title and description,
// with NUL bytes between the fields. For example, a resource titled "Scanner" with id "s" and one
// action "c" titled "Capture" with no description gives "Scanner\0s\0c\0Capture\0".
void collect(const actions::Resource& node, std::vector<ui::SearchEntry>& out) {
  if (!node.actions().empty()) {
    std::string text = node.title();
    text.push_back('\0');
    text += node.id();
    for (const actions::ActionSpec& action : node.actions()) {
      text.push_back('\0');
      text += action.id();
      text.push_back('\0');
      text += action.title();
      text.push_back('\0');
      text += action.description().value_or("");
    }
    // Picking the entry invokes the resource's first action. Its encoded address is prefixed with
    // ui::kActionAddressPrefix.
    const actions::ActionAddress first{node.id(), node.actions().front().id()};
    out.push_back(ui::SearchEntry{
        .resource_id = node.id(),
        .group = std::string(kSearchGroup),
        .title = node.title(),
        .search_text = std::move(text),
        .address = std::string(ui::kActionAddressPrefix) + first.encode(),
        .kind = kSearchEntryKind,
    });
  }
  // Children come after their parent's entry, so parents always precede their descendants in the
  // list.
  for (const actions::Resource& child : node.children()) collect(child, out);
}

}  // namespace

std::vector<ui::SearchEntry> search_entries(const actions::Resource& root) {
  std::vector<ui::SearchEntry> entries;
  collect(root, entries);
  return entries;
}

std::expected<void, std::string> publish_search_entries(ui::SearchCatalog& catalog, const actions::Resource& root) {
  std::vector<ui::SearchEntry> entries = search_entries(root);
  // Every tick rebuilds the entries, and they seldom change: the same list is not published
  // again, so the search's cursors stay current and nothing is indexed twice.
  if (catalog.holds(entries)) return {};
  // When the catalog refuses the list, only its message is passed on; the entries published before
  // stay in place.
  if (auto published = catalog.publish(std::move(entries)); !published) {
    return std::unexpected(std::move(published.error().message));
  }
  return {};
}

std::optional<ui::SearchStats> CameraSearchProvider::stats() const {
  // The catalog is locked on every call, so a provider that outlives the application answers with
  // nothing instead of touching a freed catalog.
  const auto catalog = catalog_.lock();
  if (!catalog) return std::nullopt;
  return catalog->stats();
}

bool CameraSearchProvider::cursor_is_current(const ui::SearchCursor& cursor) const {
  const auto catalog = catalog_.lock();
  return catalog && catalog->cursor_is_current(cursor);
}

std::vector<ui::SearchResult> CameraSearchProvider::query(std::string_view text, std::size_t requested) const {
  return query_with_cursor(std::nullopt, text, requested).results;
}

ui::SearchPage CameraSearchProvider::query_with_cursor(std::optional<ui::SearchCursor> cursor, std::string_view text,
                                                       std::size_t requested) const {
  const auto catalog = catalog_.lock();
  if (!catalog) return ui::SearchPage{.unavailable = true};
  // The requested count is clamped, e.g. 1000 becomes 256 (kMaxSearchPage), and kMaxSearchPage is
  // also passed as the page limit.
  return catalog->query_page(cursor, text, kMaxSearchPage, std::min(requested, kMaxSearchPage));
}

std::optional<actions::Resource> CameraSearchProvider::resource_tree() const {
  // Without a tree builder there is no tree to give.
  if (!build_tree_) return std::nullopt;
  return build_tree_();
}

}  // namespace camera
