/*
 * Checks the document readers against values put directly through transactions, as another program
 * sharing the document might write them. The tests cover every numeric scalar kind passed through
 * read_integer, each reader's refusal of the other kinds, the photo and back fallbacks of mode and
 * facing, and ensure_initialised writing its defaults only once.
 */
#include "apps/camera/src/state/document_reads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/test_document.hpp"

namespace camera {
namespace {

using testing::put_list;
using testing::put_map;
using testing::scalar_at;
using testing::write;

// These are the saturation results expected from out-of-range floating values.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DocumentReads, IntegersFromEveryNumericKind) {
  struct Case {
    const char* name;
    persist::Scalar stored;
    std::optional<std::int64_t> read;
  };
  // Each case is stored under its own name as a root key, so one document holds every case.
  const Case cases[] = {
      {"signed", std::int64_t{-42}, -42},
      {"unsigned", std::uint64_t{42}, 42},
      {"unsigned past the signed range", std::numeric_limits<std::uint64_t>::max(), -1},
      {"counter", persist::Counter{7}, 7},
      {"timestamp", persist::Timestamp{1234}, 1234},
      {"float", 3.0, 3},
      {"float truncated", 3.99, 3},
      {"negative float truncated", -3.99, -3},
      {"huge float", 1e300, kMax},
      {"huge negative float", -1e300, kMin},
      {"2^63", 9223372036854775808.0, kMax},
      {"-2^63", -9223372036854775808.0, kMin},
      {"infinity", std::numeric_limits<double>::infinity(), kMax},
      {"not a number", std::nan(""), 0},
      {"text", std::string("3"), std::nullopt},
      {"boolean", true, std::nullopt},
  };
  // All the puts go into a single write before any read happens.
  auto document = persist::new_memory_document();
  write(*document, [&](persist::Transaction& t) {
    for (const auto& c : cases) ASSERT_TRUE(t.put(persist::kRoot, c.name, c.stored));
  });
  for (const auto& c : cases) EXPECT_EQ(read_integer(*document, persist::kRoot, c.name), c.read) << c.name;
}

TEST(DocumentReads, OtherKindsReadAsAbsent) {
  auto document = persist::new_memory_document();
  persist::ObjId map, list;
  write(*document, [&](persist::Transaction& t) {
    ASSERT_TRUE(t.put(persist::kRoot, "text", std::string("hi")));
    ASSERT_TRUE(t.put(persist::kRoot, "flag", false));
    map = put_map(t, persist::kRoot, "map");
    list = put_list(t, persist::kRoot, "list");
    // The list holds an integer at index 0, a map at 1 and a list at 2, so only index 1 reads as a
    // map element.
    ASSERT_TRUE(t.insert(list, 0, std::int64_t{1}));
    ASSERT_TRUE(t.insert_object(list, 1, persist::ObjType::Map));
    ASSERT_TRUE(t.insert_object(list, 2, persist::ObjType::List));
  });
  const auto& d = *document;
  const auto root = persist::kRoot;

  EXPECT_EQ(read_text(d, root, "text"), "hi");
  EXPECT_EQ(read_bool(d, root, "flag"), false);
  EXPECT_EQ(read_map(d, root, "map"), map);
  EXPECT_EQ(read_list(d, root, "list"), list);
  EXPECT_TRUE(read_list_element(d, list, 1));

  // Each reader refuses every other kind as well as a missing key.
  for (const char* key : {"flag", "map", "list", "missing"}) EXPECT_EQ(read_text(d, root, key), std::nullopt) << key;
  for (const char* key : {"text", "map", "missing"}) EXPECT_EQ(read_bool(d, root, key), std::nullopt) << key;
  for (const char* key : {"map", "list", "missing"}) EXPECT_EQ(read_integer(d, root, key), std::nullopt) << key;
  for (const char* key : {"text", "list", "missing"}) EXPECT_EQ(read_map(d, root, key), std::nullopt) << key;
  for (const char* key : {"text", "map", "missing"}) EXPECT_EQ(read_list(d, root, key), std::nullopt) << key;
  // Index 3 is past the end of the three-element list and also reads as nullopt.
  for (const std::size_t index : {0, 2, 3}) EXPECT_EQ(read_list_element(d, list, index), std::nullopt) << index;
}

TEST(DocumentReads, ModeAndFacingFallBackToPhotoAndBack) {
  struct Case {
    persist::Scalar stored;
    CameraMode mode;
    Facing facing;
  };
  // The same scalar is stored as both mode and facing. The capitalised "Video" shows the match is
  // case-sensitive, and the integer 1 is the wrong kind for both.
  const Case cases[] = {
      {std::string("video"), CameraMode::Video, Facing::Back}, {std::string("front"), CameraMode::Photo, Facing::Front},
      {std::string("wide"), CameraMode::Photo, Facing::Wide},  {std::string("Video"), CameraMode::Photo, Facing::Back},
      {std::int64_t{1}, CameraMode::Photo, Facing::Back},
  };
  for (const auto& c : cases) {
    auto document = persist::new_memory_document();
    write(*document, [&](persist::Transaction& t) {
      ASSERT_TRUE(t.put(persist::kRoot, "mode", c.stored));
      ASSERT_TRUE(t.put(persist::kRoot, "facing", c.stored));
    });
    EXPECT_EQ(read_mode(*document), c.mode);
    EXPECT_EQ(read_facing(*document), c.facing);
  }
  // A document with neither member falls back to Photo and Back.
  const auto empty = persist::new_memory_document();
  EXPECT_EQ(read_mode(*empty), CameraMode::Photo);
  EXPECT_EQ(read_facing(*empty), Facing::Back);
}

TEST(EnsureInitialised, WritesDefaultsOnceAsOneChange) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(ensure_initialised(*document));
  EXPECT_EQ(scalar_at(*document, persist::kRoot, "mode"), persist::Scalar(std::string("photo")));
  EXPECT_EQ(scalar_at(*document, persist::kRoot, "facing"), persist::Scalar(std::string("back")));
  const auto settings = read_map(*document, persist::kRoot, "settings");
  ASSERT_TRUE(settings);
  // Nine members: the full default settings map.
  EXPECT_EQ(document->length(*settings), 9u);
  EXPECT_EQ(scalar_at(*document, *settings, "timer"), persist::Scalar(std::int64_t{0}));
  EXPECT_EQ(scalar_at(*document, *settings, "resolution"), persist::Scalar(std::string("12mp")));
  EXPECT_EQ(read_settings(*document), default_settings());
  // One change after the first call, and still one after the second call, which finds "mode" and
  // writes nothing.
  EXPECT_EQ(document->changes().size(), 1u);

  ASSERT_TRUE(ensure_initialised(*document));
  EXPECT_EQ(document->changes().size(), 1u);
}

TEST(EnsureInitialised, LeavesAnyDocumentWithAModeAlone) {
  auto document = persist::new_memory_document();
  // An integer "mode" counts as present, so nothing else is added, yet read_mode still reads it as
  // Photo.
  write(*document, [](persist::Transaction& t) { ASSERT_TRUE(t.put(persist::kRoot, "mode", std::int64_t{1})); });
  ASSERT_TRUE(ensure_initialised(*document));
  EXPECT_EQ(document->keys(persist::kRoot), std::vector<std::string>{"mode"});
  EXPECT_EQ(read_mode(*document), CameraMode::Photo);
}

}  // namespace
}  // namespace camera
