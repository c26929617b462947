/*
 * Checks text normalization and the catalog's matching, ranking, paging and refusal rules on small
 * fixed catalogs.
 */
#include <gtest/gtest.h>

#include "runtime/ui/desktop/search.hpp"

namespace ui {
namespace {

SearchEntry entry(std::string id, std::string title, std::string text) {
  // The address is the action prefix followed by the id, so action_address() of each result gives
  // back its id.
  return SearchEntry{id, "Group", std::move(title), std::move(text), std::string(kActionAddressPrefix) + id, 1};
}

TEST(SearchText, NormalizesToLowerCaseWords) {
  using namespace std::string_literals;
  EXPECT_EQ(normalize_search_text("  Scan\0camera.document-scanner\0\0Crop  PAGE!"s),
            "scan camera document scanner crop page");
  EXPECT_EQ(index_tokens("a bb ccc"), (std::vector<std::string>{"a", "bb", "ccc"}));
  EXPECT_EQ(index_grams({"scan", "ab"}), (std::vector<std::string>{"ab", "can", "sca"}));
}

TEST(SearchCatalog, MatchesEveryWordAndRanksWholeWordsFirst) {
  SearchCatalog catalog;
  ASSERT_TRUE(catalog.publish({entry("a", "Capture", "take a photo"), entry("b", "Documents", "scan a page"),
                               entry("c", "Scanner", "scanning codes")}));
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // For "SCAN", b scores 3 from its whole token "scan" while c scores 2 from "scanner", so b comes
  // first. "an" begins no token and is too short to be found inside one.
  const std::vector<Case> cases = {
      {"photo", {"a"}},
      {"SCAN", {"b", "c"}},       // the whole word before the word it begins
      {"scan page", {"b"}},       // every word must match
      {"anning", {"c"}},          // inside a word, three bytes or more
      {"an", {}},                 // too short to be found inside a word
      {"", {"a", "b", "c"}},      // nothing asked: everything, in order
      {"zebra", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const auto& r : catalog.query_page(std::nullopt, c.query, 256, 256).results) ids.push_back(r.resource_id);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST(SearchCatalog, PagesFollowCursorsOfTheCurrentVersionOnly) {
  SearchCatalog catalog;
  std::vector<SearchEntry> entries;
  // Equal texts give equal scores, so hits stay in catalog order e0 to e4 and the page boundaries
  // are predictable.
  for (int i = 0; i < 5; ++i) entries.push_back(entry("e" + std::to_string(i), "Entry", "common"));
  ASSERT_TRUE(catalog.publish(entries));
  const SearchPage first = catalog.query_page(std::nullopt, "common", 2, 10);  // capped at 2
  ASSERT_EQ(first.results.size(), 2u);
  ASSERT_TRUE(first.next);
  EXPECT_TRUE(catalog.cursor_is_current(*first.next));
  const SearchPage second = catalog.query_page(first.next, "common", 2, 2);
  ASSERT_EQ(second.results.size(), 2u);
  EXPECT_EQ(second.results[0].resource_id, "e2");

  // Republishing identical entries still advances the version, which makes the second page's
  // cursor stale.
  ASSERT_TRUE(catalog.publish(entries));
  EXPECT_FALSE(catalog.cursor_is_current(*second.next));
  EXPECT_TRUE(catalog.query_page(second.next, "common", 2, 2).unavailable);
}

TEST(SearchCatalog, RefusedPublicationKeepsThePreviousEntries) {
  SearchCatalog catalog(2);
  ASSERT_TRUE(catalog.publish({entry("a", "A", "x")}));
  // Three entries exceed the limit of 2, so the publish is refused before any indexing.
  const auto refused = catalog.publish({entry("a", "A", "x"), entry("b", "B", "x"), entry("c", "C", "x")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SearchError::Kind::TooManyEntries);
  EXPECT_EQ(catalog.stats().entries, 1u);
  // The version stays at 1 from the first publish, which shows the refusal changed nothing.
  EXPECT_EQ(catalog.stats().version, 1u);
  EXPECT_EQ(catalog.query_page(std::nullopt, "", 256, 256).results[0].action_address(), "a");
}

}  // namespace
}  // namespace ui
