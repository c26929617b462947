#pragma once

// The desktop search's view of an application: a small catalog of entries that the
// application replaces as a whole, and the queries the desktop search makes of it. Publishing
// runs on the UI thread; queries may come from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Put before an action address in an entry's address: picking such an entry invokes the
// action rather than opening something.
inline constexpr std::string_view kActionAddressPrefix = "\x01" "action" "\x1f";

struct SearchEntry {
  std::string resource_id;
  std::string group;
  std::string title;
  // Everything the entry is found by; parts may be separated by NUL characters.
  std::string search_text;
  std::string address;
  std::uint8_t kind = 0;
  friend bool operator==(const SearchEntry&, const SearchEntry&) = default;
};

struct SearchResult {
  std::string resource_id;
  std::string group;
  std::string title;
  std::string address;
  std::uint8_t kind = 0;
  std::uint32_t score = 0;

  // The action address inside an action entry's address; nothing for other entries.
  std::optional<std::string_view> action_address() const;
};

// Where a paged query goes on: valid only for the catalog version it was made for.
struct SearchCursor {
  std::uint64_t version = 0;
  std::size_t offset = 0;
  friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};

struct SearchPage {
  std::vector<SearchResult> results = {};
  std::optional<SearchCursor> next = std::nullopt;  // present when more results follow
  // The catalog could not answer (it is gone, or the cursor is stale).
  bool unavailable = false;
};

struct SearchStats {
  std::size_t entries = 0;
  std::size_t tokens = 0;
  std::uint64_t version = 0;
  std::uint64_t queries = 0;
};

struct SearchError {
  enum class Kind : std::uint8_t { TooManyEntries, EntryTooLarge };
  Kind kind = Kind::TooManyEntries;
  std::string message;
};

// Lower-case ASCII, every run of characters that are not letters or digits (NUL included)
// made one space, no space at either end. Bytes of other scripts are kept as they are.
std::string normalize_search_text(std::string_view text);
// The words of a normalized text.
std::vector<std::string> index_tokens(std::string_view normalized);
// The distinct three-byte pieces of each token (the whole token when shorter), sorted.
std::vector<std::string> index_grams(const std::vector<std::string>& tokens);

class SearchCatalog {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 32;
  static constexpr std::size_t kMaxSearchTextBytes = 16 * 1024;

  explicit SearchCatalog(std::size_t max_entries = kDefaultMaxEntries) : max_entries_(max_entries) {}

  // Replaces every entry at once and advances the version. Refused, leaving the catalog as it
  // was, for more entries than the catalog takes or an entry whose search text is too long.
  std::expected<void, SearchError> publish(std::vector<SearchEntry> entries);

  // Entries matching every word of `text` (a word matches a token it begins, or any token
  // holding it when it is three or more bytes long), best first, then in catalog order.
  // An empty text lists every entry. `requested` is capped at `max_page`. With a cursor the
  // page continues where that cursor points; a cursor of another version gives an unavailable
  // page.
  SearchPage query_page(std::optional<SearchCursor> cursor, std::string_view text, std::size_t max_page,
                        std::size_t requested) const;
  SearchStats stats() const;
  bool cursor_is_current(const SearchCursor& cursor) const;
  std::vector<SearchEntry> entries() const;
  // Whether the catalog holds exactly these entries, in this order.
  bool holds(const std::vector<SearchEntry>& entries) const;

 private:
  struct Indexed {
    SearchEntry entry;
    std::vector<std::string> tokens;
    std::vector<std::string> grams;
  };

  std::size_t max_entries_;
  mutable std::shared_mutex lock_;
  std::vector<Indexed> entries_;
  std::uint64_t version_ = 0;
  mutable std::atomic<std::uint64_t> queries_ = 0;
};

}  // namespace ui
