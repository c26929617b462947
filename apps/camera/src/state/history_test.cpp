/*
 * Exercises the capture and scan history through change records applied with apply_to. It also
 * writes values straight into the document, as another program could. The tables push each limit
 * in history.hpp to its edge and just past it, and check that a refused record leaves the heads
 * unchanged. They also check that the readers default or skip odd stored values instead of
 * failing.
 */
#include "apps/camera/src/state/history.hpp"

#include <gtest/gtest.h>

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/test_document.hpp"

namespace camera {
namespace {

using testing::apply_to;
using testing::put_list;
using testing::put_map;
using testing::write;

// 64 digits mixing lower and upper case, so a valid media id needs both cases to pass.
const std::string kHex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";

// This is the valid baseline that each case alters. 4000 × 3000 = 12,000,000 pixels, which is
// under 2^25.
CaptureRecord photo() {
  return CaptureRecord{"IMG_1", "media:blake3:" + kHex, CameraMode::Photo, 1800000000, 4000, 3000,
                       0,       "New capture",          Facing::Front};
}

TEST(PortableMediaId, NeedsThePrefixAndSixtyFourHexDigits) {
  struct Case {
    std::string text;
    bool valid;
  };
  // substr(1) leaves 63 digits, and appending "0" makes 65. The "g" and space cases keep 64
  // characters but include one non-hex character. The prefix must match exactly and in lower case.
  const Case cases[] = {
      {"media:blake3:" + kHex, true},
      {"media:blake3:" + std::string(64, 'F'), true},
      {"media:blake3:" + kHex.substr(1), false},
      {"media:blake3:" + kHex + "0", false},
      {"media:blake3:" + kHex.substr(1) + "g", false},
      {"media:blake3: " + kHex.substr(1), false},
      {"Media:blake3:" + kHex, false},
      {"media:sha256:" + kHex, false},
      {kHex, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_portable_media_id(c.text), c.valid) << c.text;
}

TEST(RegisterCapture, ValidatesBeforeWriting) {
  struct Case {
    const char* name;
    void (*change)(CaptureRecord&);
    bool valid;
  };
  // Each case changes one field of photo() and applies it to a freshly initialised document.
  const Case cases[] = {
      {"as saved", [](CaptureRecord&) {}, true},
      {"exactly 2^25 pixels", [](CaptureRecord& c) { c.w = 8192, c.h = 4096; }, true},
      {"one column more", [](CaptureRecord& c) { c.w = 8193, c.h = 4096; }, false},
      {"overflowing product", [](CaptureRecord& c) { c.w = 65536, c.h = 65536; }, false},
      {"zero width", [](CaptureRecord& c) { c.w = 0; }, false},
      {"zero height", [](CaptureRecord& c) { c.h = 0; }, false},
      {"empty id", [](CaptureRecord& c) { c.id.clear(); }, false},
      {"160-byte id", [](CaptureRecord& c) { c.id.assign(160, 'i'); }, true},
      {"161-byte id", [](CaptureRecord& c) { c.id.assign(161, 'i'); }, false},
      {"256-byte label", [](CaptureRecord& c) { c.label.assign(256, 'l'); }, true},
      {"257-byte label", [](CaptureRecord& c) { c.label.assign(257, 'l'); }, false},
      {"empty label", [](CaptureRecord& c) { c.label.clear(); }, true},
      {"63 digits", [](CaptureRecord& c) { c.media_id.pop_back(); }, false},
      {"65 digits", [](CaptureRecord& c) { c.media_id += "a"; }, false},
      {"a g among them", [](CaptureRecord& c) { c.media_id.back() = 'g'; }, false},
  };
  for (const auto& c : cases) {
    CaptureRecord capture = photo();
    c.change(capture);
    auto document = persist::new_memory_document();
    ASSERT_TRUE(ensure_initialised(*document));
    const auto heads = document->heads();
    const auto applied = apply_to(*document, change::RegisterCapture{capture});
    if (c.valid) {
      EXPECT_TRUE(applied) << c.name;
      // A valid capture reads back field for field.
      EXPECT_EQ(read_recent_capture(*document), capture) << c.name;
    } else {
      EXPECT_EQ(applied, std::unexpected(std::string("capture metadata is invalid"))) << c.name;
      // Unchanged heads mean the refusal wrote nothing.
      EXPECT_EQ(document->heads(), heads) << c.name;
    }
  }
}

TEST(RegisterCapture, ReplacesTheRecentCaptureWithTheDocumentNames) {
  auto document = persist::new_memory_document();
  // This applies to a document that was never initialised.
  ASSERT_TRUE(apply_to(*document, change::RegisterCapture{photo()}));
  CaptureRecord clip{
      "VID_2", "media:blake3:" + std::string(64, 'b'), CameraMode::Video, 5, 1280, 720, 4200, "New clip", Facing::Wide};
  ASSERT_TRUE(apply_to(*document, change::RegisterCapture{clip}));
  EXPECT_EQ(read_recent_capture(*document), clip);

  const auto map = read_map(*document, persist::kRoot, "recent_capture");
  ASSERT_TRUE(map);
  // After the second capture replaces the first, the map still holds exactly nine keys, so none of
  // the first capture's members remain.
  EXPECT_EQ(document->keys(*map).size(), 9u);
  EXPECT_EQ(read_text(*document, *map, "media"), clip.media_id);
  EXPECT_EQ(read_text(*document, *map, "kind"), "video");
  EXPECT_EQ(read_text(*document, *map, "facing"), "wide");
  EXPECT_EQ(read_integer(*document, *map, "dur"), 4200);
}

TEST(ReadRecentCapture, ToleratesOddValuesAndRefusesIncompleteOnes) {
  struct Case {
    const char* name;
    const char* key;
    persist::Scalar stored;  // replaces one member of a valid stored capture
    bool readable;
    void (*expect)(const CaptureRecord&);
  };
  const auto none = [](const CaptureRecord&) {};
  // Each case overwrites one member of a valid stored capture.
  const Case cases[] = {
      {"w of -1", "w", std::int64_t{-1}, false, none},
      {"w of 2^32", "w", std::int64_t{4294967296}, false, none},
      {"w stored unsigned", "w", std::uint64_t{640}, true, [](const CaptureRecord& c) { EXPECT_EQ(c.w, 640u); }},
      {"w of 0", "w", std::int64_t{0}, false, none},
      {"w as text", "w", std::string("640"), false, none},
      {"w as float", "w", 640.9, true, [](const CaptureRecord& c) { EXPECT_EQ(c.w, 640u); }},
      {"too many pixels", "h", std::int64_t{1} << 24, false, none},
      {"id as number", "id", std::int64_t{1}, false, none},
      {"media with 63 digits", "media", "media:blake3:" + std::string(63, 'a'), false, none},
      {"300-byte label", "label", std::string(300, 'x'), true,
       [](const CaptureRecord& c) { EXPECT_EQ(c.label, "Capture"); }},
      {"label as number", "label", std::int64_t{3}, true,
       [](const CaptureRecord& c) { EXPECT_EQ(c.label, "Capture"); }},
      {"unknown kind", "kind", std::string("burst"), true,
       [](const CaptureRecord& c) { EXPECT_EQ(c.kind, CameraMode::Photo); }},
      {"unknown facing", "facing", std::string("side"), true,
       [](const CaptureRecord& c) { EXPECT_EQ(c.facing, Facing::Back); }},
      {"ts as text", "ts", std::string("now"), true, [](const CaptureRecord& c) { EXPECT_EQ(c.ts, 0); }},
      {"dur as counter", "dur", persist::Counter{99}, true, [](const CaptureRecord& c) { EXPECT_EQ(c.dur_ms, 99); }},
  };
  for (const auto& c : cases) {
    auto document = persist::new_memory_document();
    ASSERT_TRUE(apply_to(*document, change::RegisterCapture{photo()}));
    write(*document, [&](persist::Transaction& t) {
      // The put replaces one member inside the existing capture map.
      ASSERT_TRUE(t.put(*read_map(*document, persist::kRoot, "recent_capture"), c.key, c.stored));
    });
    const auto capture = read_recent_capture(*document);
    EXPECT_EQ(capture.has_value(), c.readable) << c.name;
    if (capture) c.expect(*capture);
  }
}

TEST(ReadRecentCapture, MissingMembersAndWrongKinds) {
  auto document = persist::new_memory_document();
  // The first read has no member at all; the second finds a boolean where a map is needed.
  EXPECT_EQ(read_recent_capture(*document), std::nullopt);
  write(*document, [](persist::Transaction& t) { ASSERT_TRUE(t.put(persist::kRoot, "recent_capture", true)); });
  EXPECT_EQ(read_recent_capture(*document), std::nullopt);

  // Only id, media, w and h are needed; the rest default.
  write(*document, [](persist::Transaction& t) {
    const auto map = put_map(t, persist::kRoot, "recent_capture");
    ASSERT_TRUE(t.put(map, "id", std::string("x")));
    ASSERT_TRUE(t.put(map, "media", "media:blake3:" + kHex));
    ASSERT_TRUE(t.put(map, "w", std::int64_t{2}));
    ASSERT_TRUE(t.put(map, "h", std::int64_t{3}));
  });
  // The missing members default: kind Photo, ts and dur 0, label "Capture", facing Back.
  EXPECT_EQ(read_recent_capture(*document),
            (CaptureRecord{"x", "media:blake3:" + kHex, CameraMode::Photo, 0, 2, 3, 0, "Capture", Facing::Back}));
}

// Gathers the payloads in the order read_scan_history returns them.
std::vector<std::string> raws(const persist::Document& document) {
  std::vector<std::string> out;
  for (const auto& scan : read_scan_history(document)) out.push_back(scan.raw);
  return out;
}

// Fills root "scans" with `count` entries "s0" (newest) ... as another program might.
void seed_scans(persist::Document& document, std::size_t count) {
  // Each entry's ts equals its index.
  write(document, [&](persist::Transaction& t) {
    const auto list = put_list(t, persist::kRoot, "scans");
    for (std::size_t i = 0; i < count; ++i) {
      const auto entry = t.insert_object(list, i, persist::ObjType::Map);
      ASSERT_TRUE(entry);
      ASSERT_TRUE(t.put(*entry, "raw", "s" + std::to_string(i)));
      ASSERT_TRUE(t.put(*entry, "ts", static_cast<std::int64_t>(i)));
    }
  });
}

// Counts every list element, including unreadable ones and those past 24, unlike
// read_scan_history.
std::size_t scan_count(const persist::Document& document) {
  const auto list = read_list(document, persist::kRoot, "scans");
  return list ? document.length(*list) : 0;
}

TEST(RecordScan, NewestFirstWithoutDuplicates) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"a", 1}}));
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"b", 2}}));
  // Recording "a" again moves it to the top with its new time and removes its older entry.
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"a", 3}}));
  EXPECT_EQ(read_scan_history(*document), (std::vector<ScanRecord>{{"a", 3}, {"b", 2}}));

  // Payloads are compared byte for byte.
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"A", 4}}));
  EXPECT_EQ(raws(*document), (std::vector<std::string>{"A", "a", "b"}));

  // The same code twice in a row: the newest entry is the duplicate, and only its time moves.
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"A", 5}}));
  EXPECT_EQ(read_scan_history(*document), (std::vector<ScanRecord>{{"A", 5}, {"a", 3}, {"b", 2}}));
}

TEST(RecordScan, KeepsTheFormat) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"https://example.com", 1}}));
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"9780306406157", 2, "EAN-13"}}));
  EXPECT_EQ(read_scan_history(*document),
            (std::vector<ScanRecord>{{"9780306406157", 2, "EAN-13"}, {"https://example.com", 1, ""}}));
  // A 33-byte format is refused.
  EXPECT_FALSE(apply_to(*document, change::RecordScan{{"x", 3, std::string(kMaxScanFormatBytes + 1, 'F')}}));

  // A format of the wrong kind, or longer than any we write, reads as none.
  auto odd = persist::new_memory_document();
  // Entry 0 holds an integer format and entry 1 a 33-byte format. Neither has a ts, so both read
  // with ts 0.
  write(*odd, [](persist::Transaction& t) {
    const auto list = put_list(t, persist::kRoot, "scans");
    for (std::size_t index = 0; index < 2; ++index) {
      const auto map = t.insert_object(list, index, persist::ObjType::Map);
      ASSERT_TRUE(map);
      ASSERT_TRUE(t.put(*map, "raw", std::string("r") + std::to_string(index)));
      ASSERT_TRUE(index == 0 ? t.put(*map, "format", std::int64_t{13})
                             : t.put(*map, "format", std::string(kMaxScanFormatBytes + 1, 'F')));
    }
  });
  EXPECT_EQ(read_scan_history(*odd), (std::vector<ScanRecord>{{"r0", 0, ""}, {"r1", 0, ""}}));
}

TEST(RecordScan, DuplicatesLeftByOthersAreAllRemoved) {
  auto document = persist::new_memory_document();
  // The stored order is other, dup, other, dup, and both stored dups are removed.
  write(*document, [](persist::Transaction& t) {
    const auto list = put_list(t, persist::kRoot, "scans");
    for (std::size_t i = 0; i < 4; ++i) {
      const auto entry = t.insert_object(list, i, persist::ObjType::Map);
      ASSERT_TRUE(entry);
      ASSERT_TRUE(t.put(*entry, "raw", std::string(i % 2 ? "dup" : "other")));
    }
  });
  // The new "dup" goes on top of the two remaining "other" entries.
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"dup", 9}}));
  EXPECT_EQ(raws(*document), (std::vector<std::string>{"dup", "other", "other"}));
}

TEST(RecordScan, KeepsTheHistoryAtTwentyFour) {
  struct Case {
    std::size_t stored;
    std::string raw;
    std::size_t after;  // 0: refused
  };
  // Traces: 24 + new → 25, trimmed to 24. 24 with s23 or s0 → 23 + 1, no trim. 25 + new → 26,
  // trimmed to 25. 25 with s3 → 24 + 1 = 25, trimmed to 24. 26 is more than 25 and is refused
  // before any write.
  const Case cases[] = {
      {24, "new", 24}, {24, "s23", 24},  // a repeat of the oldest moves up, nothing is trimmed
      {24, "s0", 24},  {25, "new", 25},  // one over is tolerated but does not shrink
      {25, "s3", 24},  {26, "new", 0},
  };
  for (const auto& c : cases) {
    auto document = persist::new_memory_document();
    seed_scans(*document, c.stored);
    const auto heads = document->heads();
    const auto applied = apply_to(*document, change::RecordScan{{c.raw, 100}});
    if (c.after == 0) {
      EXPECT_EQ(applied, std::unexpected(std::string("scan history exceeds the supported safety limit")));
      // A refused scan leaves the document heads unchanged.
      EXPECT_EQ(document->heads(), heads);
      continue;
    }
    ASSERT_TRUE(applied) << c.stored << " " << c.raw;
    EXPECT_EQ(scan_count(*document), c.after) << c.stored << " " << c.raw;
    const auto history = read_scan_history(*document);
    ASSERT_FALSE(history.empty());
    // Whatever the case, the recorded payload ends up first with ts 100.
    EXPECT_EQ(history.front(), (ScanRecord{c.raw, 100}));
  }

  // The oldest entry is the one that goes.
  auto document = persist::new_memory_document();
  seed_scans(*document, 24);
  // The new scan pushes the list to 25, and the trim drops the last entry, s23.
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"new", 100}}));
  const auto history = raws(*document);
  EXPECT_EQ(history[1], "s0");
  // s0 moves to second place and s22 becomes the oldest.
  EXPECT_EQ(history.back(), "s22");
}

TEST(RecordScan, PayloadSizeLimits) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  };
  // These sit on each side of both payload limits: empty is refused, and 16,384 bytes is the
  // largest accepted.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{16'384, true}, Case{16'385, false}}) {
    auto document = persist::new_memory_document();
    const auto applied = apply_to(*document, change::RecordScan{{std::string(c.bytes, 'q'), 1}});
    EXPECT_EQ(applied.has_value(), c.accepted) << c.bytes;
    if (!applied) {
      EXPECT_EQ(applied.error(), "scan payload is invalid or too large");
    }
    // A refused scan does not even create the list.
    EXPECT_EQ(scan_count(*document), c.accepted ? 1u : 0u) << c.bytes;
  }
}

TEST(RecordScan, ReplacesScansOfAnotherKind) {
  auto document = persist::new_memory_document();
  // A "scans" map is the wrong kind and is replaced by a new list.
  write(*document, [](persist::Transaction& t) { put_map(t, persist::kRoot, "scans"); });
  ASSERT_TRUE(apply_to(*document, change::RecordScan{{"x", 1}}));
  EXPECT_EQ(raws(*document), std::vector<std::string>{"x"});
}

TEST(ReadScanHistory, SkipsUnreadableEntriesAndStopsAtTwentyFour) {
  auto document = persist::new_memory_document();
  // The entries are: "kept" at 0, a non-map at 1, an empty raw at 2, a numeric raw at 3, no raw at
  // 4, and a float ts at 5. Entries n6 to n29 follow, for 30 in all.
  write(*document, [](persist::Transaction& t) {
    const auto list = put_list(t, persist::kRoot, "scans");
    std::size_t index = 0;
    auto entry = [&](auto fill) {
      const auto map = t.insert_object(list, index++, persist::ObjType::Map);
      ASSERT_TRUE(map);
      fill(*map);
    };
    entry([&](persist::ObjId m) { ASSERT_TRUE(t.put(m, "raw", std::string("kept"))); });  // ts defaults to 0
    ASSERT_TRUE(t.insert(list, index++, std::string("not a map")));
    entry([&](persist::ObjId m) { ASSERT_TRUE(t.put(m, "raw", std::string())); });
    entry([&](persist::ObjId m) { ASSERT_TRUE(t.put(m, "raw", std::int64_t{5})); });
    entry([&](persist::ObjId) {});
    entry([&](persist::ObjId m) {
      ASSERT_TRUE(t.put(m, "raw", std::string("float ts")));
      ASSERT_TRUE(t.put(m, "ts", 7.9));
    });
    // Padding to 30 entries makes the list run past the 24 positions that are read.
    while (index < 30) {
      const std::string raw = "n" + std::to_string(index);
      entry([&](persist::ObjId m) { ASSERT_TRUE(t.put(m, "raw", raw)); });
    }
  });
  const auto history = read_scan_history(*document);
  ASSERT_EQ(history.size(), 24u - 4u);  // the first 24 entries less the four unreadable ones
  EXPECT_EQ(history[0], (ScanRecord{"kept", 0}));
  // The float ts of 7.9 reads as 7.
  EXPECT_EQ(history[1], (ScanRecord{"float ts", 7}));
  EXPECT_EQ(history.back().raw, "n23");

  const auto empty = persist::new_memory_document();
  EXPECT_TRUE(read_scan_history(*empty).empty());
}

}  // namespace
}  // namespace camera
