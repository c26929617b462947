/*
 * Checks how settings are read from and written to a document, and how the setting table and the
 * option lists behave. Each test builds a fresh in-memory document and writes raw values into its
 * "settings" map through the test helpers. It then compares the folded CameraSettings or the
 * generated options with hand-written expectations.
 */
#include "apps/camera/src/state/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/setting_table.hpp"
#include "apps/camera/src/state/test_document.hpp"

namespace camera {
namespace {

using testing::put_map;
using testing::write;

TEST(ReadSettings, ADocumentWithoutSettingsGivesTheDefaults) {
  // Positional initialisation follows the field order from photo format to resolution; sound is
  // left out and keeps its default, on.
  const CameraSettings expected{PhotoFormat::Jpeg, true, false, true, false, true, SelfTimer::Off, Facing::Back,
                                Resolution::R12MP};
  EXPECT_EQ(default_settings(), expected);
  const auto empty = persist::new_memory_document();
  EXPECT_EQ(read_settings(*empty), expected);

  // "settings" of the wrong kind is as good as none.
  auto wrong = persist::new_memory_document();
  // A boolean stored where the map belongs gives no map, so the defaults come back.
  write(*wrong, [](persist::Transaction& t) { ASSERT_TRUE(t.put(persist::kRoot, "settings", true)); });
  EXPECT_EQ(read_settings(*wrong), expected);
}

TEST(ReadSettings, FoldsEachStoredValue) {
  struct Case {
    const char* key;
    persist::Scalar stored;
    CameraSettings expected;
  };
  const auto with = [](auto change) {
    CameraSettings settings = default_settings();
    change(settings);
    return settings;
  };
  const CameraSettings defaults = default_settings();
  // Each case stores one raw scalar under one key. Text must match a document form exactly, so
  // "4K" and "PNG" fall to the first option, which here is also the default. The timer accepts
  // several number types, with 3.7 read as three seconds. The number 5 names no timer, and the
  // text "3" is the wrong kind.
  const Case cases[] = {
      {"resolution", std::string("4k"), with([](auto& s) { s.resolution = Resolution::R4K; })},
      {"resolution", std::string("1080p"), with([](auto& s) { s.resolution = Resolution::R1080p; })},
      {"resolution", std::string("720p"), with([](auto& s) { s.resolution = Resolution::R720p; })},
      {"resolution", std::string("4K"), defaults},
      {"photo_format", std::string("png"), with([](auto& s) { s.photo_format = PhotoFormat::Png; })},
      {"photo_format", std::string("PNG"), defaults},
      {"photo_format", std::int64_t{1}, defaults},
      {"timer", std::int64_t{3}, with([](auto& s) { s.timer = SelfTimer::S3; })},
      {"timer", 10.0, with([](auto& s) { s.timer = SelfTimer::S10; })},
      {"timer", 3.7, with([](auto& s) { s.timer = SelfTimer::S3; })},
      {"timer", std::uint64_t{10}, with([](auto& s) { s.timer = SelfTimer::S10; })},
      {"timer", std::int64_t{5}, defaults},
      {"timer", std::string("3"), defaults},
      {"grid", false, with([](auto& s) { s.grid = false; })},
      {"grid", std::string("false"), defaults},
      {"level", true, with([](auto& s) { s.level = true; })},
      {"mirror_front", false, with([](auto& s) { s.mirror_front = false; })},
      {"geotag", true, with([](auto& s) { s.geotag = true; })},
      {"hdr", false, with([](auto& s) { s.hdr = false; })},
      {"sound", false, with([](auto& s) { s.sound = false; })},
      {"sound", std::int64_t{0}, defaults},
      {"default_facing", std::string("wide"), with([](auto& s) { s.default_facing = Facing::Wide; })},
      {"default_facing", std::string("front"), with([](auto& s) { s.default_facing = Facing::Front; })},
      {"default_facing", std::string("left"), defaults},
  };
  for (const auto& c : cases) {
    // A new document per case keeps one key's value from carrying into the next case.
    auto document = persist::new_memory_document();
    write(*document, [&](persist::Transaction& t) {
      ASSERT_TRUE(t.put(put_map(t, persist::kRoot, "settings"), c.key, c.stored));
    });
    EXPECT_EQ(read_settings(*document), c.expected) << c.key;
  }
}

TEST(ReadSettings, WriteAllSettingsRoundTrips) {
  // Every listed field differs from its default, so a value lost in writing would show. Sound is
  // omitted: it is not written for new documents and reads back as on, which matches odd.
  const CameraSettings odd{PhotoFormat::Png, false, true, false, true, false, SelfTimer::S10, Facing::Wide,
                           Resolution::R720p};
  auto document = persist::new_memory_document();
  write(*document, [&](persist::Transaction& t) { ASSERT_TRUE(write_all_settings(t, *document, odd)); });
  EXPECT_EQ(read_settings(*document), odd);
}

// For every row and every offered value, the record exists and maps back to the same row. Applying
// it stores exactly document_value under the row's key, and reading the document back gives the
// same value.
TEST(SettingTable, EveryValueIsStoredUnderItsKeyAndReadBack) {
  for (const SettingRow& row : setting_table()) {
    for (const SettingValue& value : setting_options(row)) {
      SCOPED_TRACE(std::string(row.document_key) + " = " + value_identifier(value));
      const auto record = row.access->record(value);
      ASSERT_TRUE(record);
      EXPECT_EQ(setting_row_of(*record), &row);
      auto document = persist::new_memory_document();
      ASSERT_TRUE(testing::apply_to(*document, *record));
      const auto map = read_map(*document, persist::kRoot, "settings");
      ASSERT_TRUE(map);
      const auto stored = document->get(*map, row.document_key);
      ASSERT_TRUE(stored && std::holds_alternative<persist::Scalar>(*stored));
      EXPECT_EQ(std::get<persist::Scalar>(*stored), document_value(value));
      EXPECT_EQ(row.access->read(read_settings(*document)), value);
    }
  }
  // A value of another kind gives no record; other records are no setting's.
  EXPECT_FALSE(setting_row(SettingKey::Grid).access->record(Resolution::R4K));
  EXPECT_EQ(setting_row_of(change::SetMode{CameraMode::Video}), nullptr);
  EXPECT_EQ(setting_row_of(change::SetFacing{Facing::Front}), nullptr);
}

TEST(SettingTable, TheNextValueFollowsTheOptionsAndWraps) {
  struct Case {
    SettingKey key;
    void (*arrange)(CameraSettings&);
    SettingValue next;
  };
  // The defaults are 12MP, Off, grid on and level off. The cases cover a step forward, a wrap from
  // the last option to the first, and a switch flipping each way.
  const Case cases[] = {
      {SettingKey::Resolution, [](CameraSettings&) {}, Resolution::R4K},
      {SettingKey::Resolution, [](CameraSettings& s) { s.resolution = Resolution::R1080p; }, Resolution::R720p},
      {SettingKey::Resolution, [](CameraSettings& s) { s.resolution = Resolution::R720p; }, Resolution::R12MP},
      {SettingKey::PhotoFormat, [](CameraSettings& s) { s.photo_format = PhotoFormat::Png; }, PhotoFormat::Jpeg},
      {SettingKey::Timer, [](CameraSettings&) {}, SelfTimer::S3},
      {SettingKey::Timer, [](CameraSettings& s) { s.timer = SelfTimer::S10; }, SelfTimer::Off},
      {SettingKey::DefaultFacing, [](CameraSettings& s) { s.default_facing = Facing::Wide; }, Facing::Back},
      {SettingKey::Grid, [](CameraSettings&) {}, false},
      {SettingKey::Level, [](CameraSettings&) {}, true},
  };
  for (const Case& c : cases) {
    CameraSettings settings = default_settings();
    c.arrange(settings);
    EXPECT_EQ(next_setting_value(setting_row(c.key), settings), c.next) << setting_row(c.key).document_key;
  }
}

// Looks up an option through a projection on its identifier member, reporting a test failure when
// none matches.
const SettingOption& find(const std::vector<SettingOption>& options, std::string_view identifier) {
  const auto found = std::ranges::find(options, identifier, &SettingOption::identifier);
  EXPECT_NE(found, options.end()) << identifier;
  return *found;
}

TEST(SettingsOptions, ListEveryChoiceInOrderWithItsRecord) {
  CameraSettings settings = default_settings();
  // The timer is moved to three seconds so that a non-default value is the one marked as taken.
  settings.timer = SelfTimer::S3;
  const auto options = settings_options(settings);

  std::vector<std::string> identifiers;
  for (const auto& option : options) identifiers.push_back(option.identifier);
  // Table order, each enum in its value order; each switch contributes one identifier with no
  // value suffix.
  EXPECT_EQ(identifiers, (std::vector<std::string>{"resolution-12mp", "resolution-4k", "resolution-1080p",
                                                   "resolution-720p", "format-jpeg", "format-png", "timer-0", "timer-3",
                                                   "timer-10", "grid", "level", "mirror-front", "geotag", "hdr", "sound",
                                                   "default-lens-back", "default-lens-front", "default-lens-wide"}));

  const Unavailable timer_taken{"already_selected", "This timer is already selected"};
  EXPECT_EQ(find(options, "timer-3"),
            (SettingOption{"timer-3", "Use 3s timer", change::SetTimer{SelfTimer::S3}, timer_taken}));
  EXPECT_EQ(find(options, "timer-0").unavailable, std::nullopt);
  EXPECT_EQ(find(options, "timer-10").title, "Use 10s timer");
  EXPECT_EQ(find(options, "resolution-12mp").unavailable,
            (Unavailable{"already_selected", "This resolution is already selected"}));
  EXPECT_EQ(find(options, "resolution-1080p").title, "Use 1080p resolution");
  EXPECT_EQ(find(options, "format-png").title, "Use PNG photos");
  EXPECT_EQ(find(options, "format-jpeg").unavailable->message, "This photo format is already selected");
  EXPECT_EQ(find(options, "default-lens-wide").title, "Use Ultra-wide as the default camera");
  EXPECT_EQ(find(options, "default-lens-back").unavailable->message, "This default camera is already selected");

  // Switches say what choosing them does, and are never unavailable.
  EXPECT_EQ(find(options, "grid"),
            (SettingOption{"grid", "Turn off composition grid", change::SetGrid{false}, std::nullopt}));
  EXPECT_EQ(find(options, "level"),
            (SettingOption{"level", "Turn on level guide", change::SetLevel{true}, std::nullopt}));
  EXPECT_EQ(find(options, "mirror-front").title, "Turn off front-camera mirroring");
  EXPECT_EQ(find(options, "geotag").title, "Turn on photo location");
  EXPECT_EQ(find(options, "hdr").record, CameraAction(change::SetHdr{false}));
  EXPECT_EQ(find(options, "sound"),
            (SettingOption{"sound", "Turn off sound", change::SetSound{false}, std::nullopt}));
}

TEST(SettingsOptions, ModeAndLensOptions) {
  const auto idle = mode_options(false);
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0], (SettingOption{"photo-mode", "Use photo mode", change::SetMode{CameraMode::Photo}, std::nullopt}));
  EXPECT_EQ(idle[1].identifier, "video-mode");
  // Every mode option is refused while recording, not only the one that would change the mode.
  for (const auto& option : mode_options(true)) {
    EXPECT_EQ(option.unavailable, (Unavailable{"recording_active", "Stop recording before changing mode"}));
  }

  // With the front lens active, only the second entry is taken. Titles use the label ("Rear"),
  // while identifiers use the document form ("back").
  const auto lenses = lens_options(Facing::Front);
  ASSERT_EQ(lenses.size(), 3u);
  EXPECT_EQ(lenses[0], (SettingOption{"lens-back", "Use Rear lens", change::SetFacing{Facing::Back}, std::nullopt}));
  EXPECT_EQ(lenses[1].unavailable, (Unavailable{"already_selected", "This lens is already selected"}));
  EXPECT_EQ(lenses[2].title, "Use Ultra-wide lens");
}

}  // namespace
}  // namespace camera
