/*
 * Tests pin the exact JSON text of every CameraAction variant and check that it decodes back to an
 * equal value. They check that decoding refuses malformed, mistyped or out-of-range records, each
 * with a non-empty error. They check that apply puts each change in the expected place of a fresh
 * in-memory document, touching nothing else. apply_to and scalar_at from the test document helpers
 * are used to run actions and read single stored values.
 */
#include "apps/camera/src/state/records.hpp"

#include <gtest/gtest.h>

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/test_document.hpp"

namespace camera {
namespace {

using testing::apply_to;
using testing::scalar_at;

// Shaped like a real media id: the prefix followed by 64 hexadecimal digits.
const std::string kMedia = "media:blake3:" + std::string(64, 'a');

TEST(CameraActionJson, EveryVariantRoundTripsThroughItsWrittenForm) {
  struct Case {
    CameraAction action;
    std::string json;
  };
  // The capture's negative ts of -7 shows the timestamp is signed. The scan's quote and newline
  // show that texts are escaped as \" and \n in the written form.
  const Case cases[] = {
      {change::RegisterCapture{{"c-1", kMedia, CameraMode::Video, -7, 1920, 1080, 4500, "New clip", Facing::Wide}},
       R"({"RegisterCapture":{"id":"c-1","media_id":")" + kMedia +
           R"(","kind":"Video","ts":-7,"w":1920,"h":1080,"dur_ms":4500,"label":"New clip","facing":"Wide"}})"},
      {change::RemoveCapture{"c-1"}, R"({"RemoveCapture":{"id":"c-1"}})"},
      {change::SetMode{CameraMode::Video}, R"({"SetMode":{"mode":"Video"}})"},
      {change::SetFacing{Facing::Front}, R"({"SetFacing":{"facing":"Front"}})"},
      {change::SetResolution{Resolution::R1080p}, R"({"SetResolution":{"resolution":"R1080p"}})"},
      {change::SetPhotoFormat{PhotoFormat::Png}, R"({"SetPhotoFormat":{"photo_format":"Png"}})"},
      {change::SetTimer{SelfTimer::S10}, R"({"SetTimer":{"timer":"S10"}})"},
      {change::SetGrid{true}, R"({"SetGrid":{"on":true}})"},
      {change::SetLevel{false}, R"({"SetLevel":{"on":false}})"},
      {change::SetMirrorFront{true}, R"({"SetMirrorFront":{"on":true}})"},
      {change::SetGeotag{true}, R"({"SetGeotag":{"on":true}})"},
      {change::SetHdr{false}, R"({"SetHdr":{"on":false}})"},
      {change::SetDefaultFacing{Facing::Back}, R"({"SetDefaultFacing":{"facing":"Back"}})"},
      {change::SetFavorite{"c-1", true}, R"({"SetFavorite":{"id":"c-1","on":true}})"},
      {change::RecordScan{{"WIFI:S:\"x\";\n", 1800000000}},
       R"({"RecordScan":{"raw":"WIFI:S:\"x\";\n","ts":1800000000}})"},
      {change::SetSound{false}, R"({"SetSound":{"on":false}})"},
  };
  // A new variant without a case fails here before any comparison runs.
  ASSERT_EQ(std::size(cases), std::variant_size_v<CameraAction>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Case i must be alternative i, so the table also checks the variant order against the written
    // names.
    EXPECT_EQ(c.action.index(), i) << "cases follow the variant order";
    EXPECT_EQ(to_json(c.action), c.json);
    const auto decoded = decode_action(c.json);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.action) << c.json;
  }
}

// A scan names its symbology only when it is not a QR code, so QR records keep the form that
// older peers and stored records have, and a record without it is a QR code.
TEST(CameraActionJson, RecordScanFormatIsOptional) {
  // A non-QR scan carries its format, which is then written because it is not empty.
  const CameraAction barcode = change::RecordScan{{"9780306406157", 5, "EAN-13"}};
  const std::string json = R"({"RecordScan":{"raw":"9780306406157","ts":5,"format":"EAN-13"}})";
  EXPECT_EQ(to_json(barcode), json);
  EXPECT_EQ(decode_action(json), barcode);
  // A record without format decodes with an empty one, i.e. as a QR code.
  EXPECT_EQ(decode_action(R"({"RecordScan":{"raw":"x","ts":5}})"), CameraAction(change::RecordScan{{"x", 5, ""}}));
  // Optional means it may be absent, not that it may have the wrong type.
  EXPECT_FALSE(decode_action(R"({"RecordScan":{"raw":"x","ts":5,"format":7}})"));
}

// INT64_MIN, UINT32_MAX and INT64_MAX sit at the edges of the signed and unsigned range checks in
// decoding.
TEST(CameraActionJson, IntegersKeepTheirFullRange) {
  const CameraAction extremes =
      change::RegisterCapture{{"c", kMedia, CameraMode::Photo, INT64_MIN, UINT32_MAX, 0, INT64_MAX, "", Facing::Back}};
  EXPECT_EQ(decode_action(to_json(extremes)), extremes);
}

TEST(CameraActionJson, DecodingRefusesMalformedRecords) {
  // A capture frame is split around w and h, so the size rows change only those two fields.
  const std::string capture_head = R"({"RegisterCapture":{"id":"c","media_id":"m","kind":"Photo","ts":1,)";
  const std::string capture_tail = R"(,"dur_ms":0,"label":"l","facing":"Back"}})";
  // Each row has one fault: not JSON or unterminated; not a one-member object; two variants; a
  // missing field; a body that is not an object; a wrong type; a wrong-case name or unknown
  // variant; a text that is not a record form ("S5", "4k", "photo"); null; a float; 2^63; or a
  // width that is negative, too large, fractional or comes without h.
  const std::string cases[] = {
      "",
      "not json",
      R"({"SetGrid":{"on":true})",  // unterminated
      "[]",
      "42",
      "{}",
      R"({"SetGrid":{"on":true},"SetHdr":{"on":true}})",
      R"({"SetGrid":{}})",
      R"({"SetGrid":true})",
      R"({"SetGrid":{"on":1}})",
      R"({"SetGrid":{"on":"true"}})",
      R"({"setGrid":{"on":true}})",
      R"({"Unknown":{}})",
      R"({"SetTimer":{"timer":"S5"}})",
      R"({"SetTimer":{"timer":10}})",
      R"({"SetResolution":{"resolution":"4k"}})",
      R"({"SetMode":{"mode":"photo"}})",
      R"({"SetFacing":{"facing":null}})",
      R"({"RecordScan":{"raw":"x"}})",
      R"({"RecordScan":{"raw":"x","ts":1.5}})",
      R"({"RecordScan":{"raw":"x","ts":9223372036854775808}})",
      R"({"RecordScan":{"raw":7,"ts":1}})",
      capture_head + R"("w":-1,"h":1)" + capture_tail,
      capture_head + R"("w":4294967296,"h":1)" + capture_tail,
      capture_head + R"("w":1.0,"h":1)" + capture_tail,
      capture_head + R"("w":1)" + capture_tail,
  };
  for (const auto& json : cases) {
    const auto decoded = decode_action(json);
    EXPECT_FALSE(decoded) << json;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty()) << json;
    }
  }
  // The same frame with in-range sizes decodes, so the rows above fail for their one fault.
  EXPECT_TRUE(decode_action(capture_head + R"("w":4294967295,"h":0)" + capture_tail));
}

TEST(CameraActionJson, UnknownMembersInsideTheVariantAreIgnored) {
  // Unknown members are skipped whatever they hold, including nested objects and arrays.
  const auto decoded = decode_action(R"({"SetGrid":{"on":false,"since":"yesterday","extra":{"a":[1]}}})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, CameraAction(change::SetGrid{false}));
}

TEST(CameraActionJson, DeeplyNestedInputDoesNotCrash) {
  // A deeply nested but balanced value inside an ignored member still decodes; the unbalanced run
  // of brackets is simply invalid JSON.
  const std::string deep =
      R"({"SetGrid":{"on":true,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  EXPECT_TRUE(decode_action(deep));
  EXPECT_FALSE(decode_action(std::string(100'000, '[')));
}

TEST(CameraActionJson, TextsThatAreNotUtf8StillSerialise) {
  // Each invalid byte becomes U+FFFD when written, so two bytes decode as two replacement
  // characters.
  const std::string json = to_json(change::RecordScan{{"\xff\xfe", 1}});
  const auto decoded = decode_action(json);
  ASSERT_TRUE(decoded) << json;
  EXPECT_EQ(std::get<change::RecordScan>(*decoded).scan.raw, "\uFFFD\uFFFD");
}

TEST(CameraActionDebug, NamesTheVariantAndItsFields) {
  // Shows texts JSON-quoted, enums in record form and integers as plain numbers.
  EXPECT_EQ(debug_description(change::SetFavorite{"a\"b", true}), R"(SetFavorite { id: "a\"b", on: true })");
  EXPECT_EQ(debug_description(change::SetTimer{SelfTimer::S3}), "SetTimer { timer: S3 }");
  EXPECT_EQ(debug_description(change::RecordScan{{"x", -2}}), R"(RecordScan { raw: "x", ts: -2 })");
}

TEST(CameraActionApply, EachSettingWritesOnlyItsOwnKey) {
  struct Case {
    CameraAction action;
    const char* key;
    persist::Scalar stored;
  };
  // The stored values are document forms: enums become lowercase text, the timer an integer,
  // switches bools.
  const Case cases[] = {
      {change::SetResolution{Resolution::R4K}, "resolution", std::string("4k")},
      {change::SetResolution{Resolution::R720p}, "resolution", std::string("720p")},
      {change::SetPhotoFormat{PhotoFormat::Png}, "photo_format", std::string("png")},
      {change::SetTimer{SelfTimer::S10}, "timer", std::int64_t{10}},
      {change::SetTimer{SelfTimer::S3}, "timer", std::int64_t{3}},
      {change::SetGrid{false}, "grid", false},
      {change::SetLevel{true}, "level", true},
      {change::SetMirrorFront{false}, "mirror_front", false},
      {change::SetGeotag{true}, "geotag", true},
      {change::SetHdr{false}, "hdr", false},
      {change::SetDefaultFacing{Facing::Wide}, "default_facing", std::string("wide")},
      {change::SetSound{false}, "sound", false},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so the key checks below prove each setting writes only its
    // own key and creates only the settings map.
    auto document = persist::new_memory_document();
    ASSERT_TRUE(apply_to(*document, c.action)) << c.key;
    EXPECT_EQ(document->keys(persist::kRoot), std::vector<std::string>{"settings"}) << c.key;
    const auto settings = read_map(*document, persist::kRoot, "settings");
    ASSERT_TRUE(settings) << c.key;
    EXPECT_EQ(document->keys(*settings), std::vector<std::string>{c.key});
    EXPECT_EQ(scalar_at(*document, *settings, c.key), c.stored) << c.key;
  }
}

TEST(CameraActionApply, SettingsJoinTheExistingMap) {
  auto document = persist::new_memory_document();
  // Starts from an initialised document, so the two settings join an existing map and every other
  // setting keeps its default.
  ASSERT_TRUE(ensure_initialised(*document));
  ASSERT_TRUE(apply_to(*document, change::SetGrid{false}));
  ASSERT_TRUE(apply_to(*document, change::SetTimer{SelfTimer::S3}));
  CameraSettings expected = default_settings();
  expected.grid = false;
  expected.timer = SelfTimer::S3;
  EXPECT_EQ(read_settings(*document), expected);
}

TEST(CameraActionApply, ModeAndFacingGoToTheRoot) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(apply_to(*document, change::SetMode{CameraMode::Video}));
  ASSERT_TRUE(apply_to(*document, change::SetFacing{Facing::Wide}));
  EXPECT_EQ(scalar_at(*document, persist::kRoot, "mode"), persist::Scalar(std::string("video")));
  EXPECT_EQ(scalar_at(*document, persist::kRoot, "facing"), persist::Scalar(std::string("wide")));
  // Exactly two root members: mode and facing create no settings map.
  EXPECT_EQ(document->length(persist::kRoot), 2u);
}

TEST(CameraActionApply, RetiredVariantsAreRefusedAndChangeNothing) {
  struct Case {
    CameraAction action;
    const char* error;
  };
  const Case cases[] = {
      {change::RemoveCapture{"x"}, "Camera no longer removes media; use Photos or Video Player"},
      {change::SetFavorite{"x", true}, "Camera no longer manages favorites; use Photos"},
  };
  for (const auto& c : cases) {
    auto document = persist::new_memory_document();
    ASSERT_TRUE(ensure_initialised(*document));
    // Comparing heads before and after shows the refused action wrote nothing.
    const auto heads = document->heads();
    EXPECT_EQ(apply_to(*document, c.action), std::unexpected(std::string(c.error)));
    EXPECT_EQ(document->heads(), heads);
  }
}

}  // namespace
}  // namespace camera
