/*
 * Turns entry text into lower-case word tokens and sorted three-byte pieces, and answers scored,
 * paged word queries over a catalog of such entries. publish indexes every entry outside the lock,
 * then swaps the whole list in under the exclusive lock and advances the version. query_page
 * normalizes the query the same way and scores each entry with word_score under a shared lock.
 * Cursors carry that version, so any publish makes them stale.
 */
#include "runtime/ui/desktop/search.hpp"

#include <algorithm>
#include <mutex>

namespace ui {
namespace {

// ASCII letters and digits count as word bytes, and so does every byte from 0x80 up, so UTF-8
// characters stay whole inside words.
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// How well one query word matches an entry: 3 for a whole token, 2 for the start of one,
// 1 for the inside of one, 0 for no match.
std::uint32_t word_score(std::string_view word, const std::vector<std::string>& tokens,
                         const std::vector<std::string>& grams) {
  std::uint32_t best = 0;
  for (const std::string& token : tokens) {
    if (token == word) return 3;
    // A prefix only raises the best to 2 and the loop goes on, since a later token may still match
    // whole and return 3.
    if (token.starts_with(word)) best = 2;
  }
  if (best > 0 || word.size() < 3) return best;
  // The word's first piece must be among the entry's pieces before tokens are searched.
  if (!std::ranges::binary_search(grams, word.substr(0, 3))) return 0;
  // A token holding a word of three or more bytes has the word's first three bytes among its
  // pieces, so the filter above drops no real match. "anning" passes on "ann" from "scanning" and
  // scores 1.
  for (const std::string& token : tokens) {
    if (token.find(word) != std::string::npos) return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> SearchResult::action_address() const {
  std::string_view text = address;
  if (!text.starts_with(kActionAddressPrefix)) return std::nullopt;
  return text.substr(kActionAddressPrefix.size());
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (!is_word_byte(c)) {
      // A separator only sets a pending space, and only after a word was written, so leading,
      // repeated and trailing separators add nothing: "  Scan\0cam " gives "scan cam".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : raw);
  }
  return out;
}

std::vector<std::string> index_tokens(std::string_view normalized) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) tokens.emplace_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

std::vector<std::string> index_grams(const std::vector<std::string>& tokens) {
  std::vector<std::string> grams;
  for (const std::string& token : tokens) {
    if (token.size() <= 3) {
      grams.push_back(token);
      continue;
    }
    // A token of n bytes gives n minus 2 windows, so "scan" gives "sca" and "can".
    for (std::size_t i = 0; i + 3 <= token.size(); ++i) grams.push_back(token.substr(i, 3));
  }
  std::ranges::sort(grams);
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  return grams;
}

std::expected<void, SearchError> SearchCatalog::publish(std::vector<SearchEntry> entries) {
  if (entries.size() > max_entries_) {
    return std::unexpected(SearchError{SearchError::Kind::TooManyEntries,
                                       "too many search entries (" + std::to_string(entries.size()) + ", at most " +
                                           std::to_string(max_entries_) + ")"});
  }
  // Every entry is indexed before the lock is taken, so a refusal returns with entries_ and
  // version_ untouched, and readers are held off only for the swap.
  std::vector<Indexed> indexed;
  indexed.reserve(entries.size());
  for (SearchEntry& entry : entries) {
    if (entry.search_text.size() > kMaxSearchTextBytes) {
      return std::unexpected(SearchError{SearchError::Kind::EntryTooLarge,
                                         "the search text of " + entry.resource_id + " is too long"});
    }
    // The title is searched as well as the search text.
    std::vector<std::string> tokens = index_tokens(normalize_search_text(entry.title + ' ' + entry.search_text));
    std::vector<std::string> grams = index_grams(tokens);
    indexed.push_back(Indexed{std::move(entry), std::move(tokens), std::move(grams)});
  }
  std::unique_lock guard(lock_);
  entries_ = std::move(indexed);
  // The version advances even when the new entries equal the old ones, so earlier cursors go
  // stale.
  ++version_;
  return {};
}

SearchPage SearchCatalog::query_page(std::optional<SearchCursor> cursor, std::string_view text, std::size_t max_page,
                                     std::size_t requested) const {
  queries_.fetch_add(1, std::memory_order_relaxed);
  const std::vector<std::string> words = index_tokens(normalize_search_text(text));
  const std::size_t size = std::min(requested, max_page);

  std::shared_lock guard(lock_);
  if (cursor && cursor->version != version_) return SearchPage{.unavailable = true};
  struct Hit {
    std::size_t index;
    std::uint32_t score;
  };
  std::vector<Hit> hits;
  // With no query words, every entry is a hit scoring 0, and the stable sort leaves these hits in
  // catalog order.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::uint32_t total = 0;
    bool all = true;
    for (const std::string& word : words) {
      const std::uint32_t score = word_score(word, entries_[i].tokens, entries_[i].grams);
      if (score == 0) {
        all = false;
        break;
      }
      total += score;
    }
    if (all) hits.push_back(Hit{i, total});
  }
  std::ranges::stable_sort(hits, [](const Hit& a, const Hit& b) { return a.score > b.score; });

  SearchPage page;
  const std::size_t offset = cursor ? cursor->offset : 0;
  for (std::size_t i = offset; i < hits.size() && page.results.size() < size; ++i) {
    const SearchEntry& entry = entries_[hits[i].index].entry;
    page.results.push_back(
        SearchResult{entry.resource_id, entry.group, entry.title, entry.address, entry.kind, hits[i].score});
  }
  const std::size_t end = offset + page.results.size();
  // A cursor is made only while hits remain and the page size is not zero. Five hits in pages of
  // two give cursors at 2 and then 4, and the last page gets none.
  if (end < hits.size() && size > 0) page.next = SearchCursor{version_, end};
  return page;
}

SearchStats SearchCatalog::stats() const {
  std::shared_lock guard(lock_);
  SearchStats stats{.entries = entries_.size(), .version = version_,
                    .queries = queries_.load(std::memory_order_relaxed)};
  for (const Indexed& indexed : entries_) stats.tokens += indexed.tokens.size();
  return stats;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
  std::shared_lock guard(lock_);
  return cursor.version == version_;
}

std::vector<SearchEntry> SearchCatalog::entries() const {
  std::shared_lock guard(lock_);
  std::vector<SearchEntry> out;
  out.reserve(entries_.size());
  for (const Indexed& indexed : entries_) out.push_back(indexed.entry);
  return out;
}

bool SearchCatalog::holds(const std::vector<SearchEntry>& entries) const {
  std::shared_lock guard(lock_);
  return std::ranges::equal(entries_, entries, {}, &Indexed::entry);
}

}  // namespace ui
