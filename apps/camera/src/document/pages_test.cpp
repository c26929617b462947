#include "apps/camera/src/document/pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace camera {
namespace {

// Pixel (x, y) is {x, y, 7, 255}, so every pixel says where it came from.
image::RgbaImage numbered_image(std::uint32_t width, std::uint32_t height) {
  image::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  return image;
}

// The source position a pixel of an effective image came from.
std::pair<int, int> origin_at(const image::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1]};
}

RecognizedText words(std::initializer_list<std::pair<const char*, std::uint32_t>> texts_and_lines) {
  RecognizedText text;
  text.language = "eng";
  for (const auto& [word, line] : texts_and_lines) text.words.push_back({.text = word, .page = 1, .line = line});
  return text;
}

// A document of `count` pages, page i being (i + 1) pixels wide so pages can be told apart.
DocumentModel model_with_pages(std::uint32_t count) {
  DocumentModel model;
  for (std::uint32_t i = 0; i < count; ++i) model.add_page(numbered_image(i + 1, 4));
  return model;
}

std::vector<std::uint32_t> page_widths(const DocumentModel& model) {
  std::vector<std::uint32_t> widths;
  for (const auto& page : model.document().pages) widths.push_back(page.image->width);
  return widths;
}

TEST(DocumentModel, AddedPagesStartUncroppedAndBecomeSelected) {
  DocumentModel model;
  EXPECT_EQ(model.add_page(numbered_image(5, 3)), "Page 1 captured");
  EXPECT_EQ(model.add_page(numbered_image(2, 2)), "Page 2 captured");
  const auto& document = model.document();
  EXPECT_EQ(document.selected, 1u);
  EXPECT_EQ(document.pages[0].crop, (PageCrop{0, 0, 5, 3}));
  EXPECT_EQ(document.pages[0].rotation, 0);
  EXPECT_FALSE(document.pages[0].recognized);
  EXPECT_FALSE(document.pages[0].deskew_angle);
}

// The selection moves only by adding, removing and moving, so each case reaches its
// selection by moving the last page earlier.
TEST(DocumentModel, RemovingKeepsTheSelectionOnAPage) {
  struct Case {
    const char* name;
    std::uint32_t pages;
    int moves_earlier;
    std::vector<std::uint32_t> left;
    std::size_t selected;
  };
  const Case cases[] = {
      {"the only page", 1, 0, {}, 0},
      {"the last of three", 3, 0, {1, 2}, 1},
      {"the first of three", 3, 2, {1, 2}, 0},   // [3, 1, 2]: the former second page follows
      {"the middle of three", 3, 1, {1, 2}, 1},  // [1, 3, 2]
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model = model_with_pages(c.pages);
    for (int i = 0; i < c.moves_earlier; ++i) ASSERT_TRUE(model.move_selected(false, false));
    EXPECT_EQ(model.remove_selected(false), "Page removed");
    EXPECT_EQ(page_widths(model), c.left);
    EXPECT_EQ(model.document().selected, c.selected);
  }
  DocumentModel empty;
  EXPECT_EQ(empty.remove_selected(false), std::nullopt);
}

TEST(DocumentModel, MovingStopsAtTheEndsAndKeepsThePageSelected) {
  DocumentModel model = model_with_pages(3);  // page 3 selected
  EXPECT_EQ(model.move_selected(true, false), std::nullopt);
  EXPECT_EQ(model.move_selected(false, false), "Page moved to position 2");
  EXPECT_EQ(page_widths(model), (std::vector<std::uint32_t>{1, 3, 2}));
  EXPECT_EQ(model.move_selected(true, false), "Page moved to position 3");
  EXPECT_EQ(page_widths(model), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(model.document().selected, 2u);
  EXPECT_EQ(model.move_selected(false, false), "Page moved to position 2");
  EXPECT_EQ(model.move_selected(false, false), "Page moved to position 1");
  EXPECT_EQ(model.move_selected(false, false), std::nullopt);
  EXPECT_EQ(page_widths(model), (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_EQ(model.document().selected, 0u);

  DocumentModel empty;
  EXPECT_EQ(empty.move_selected(true, false), std::nullopt);
  EXPECT_EQ(empty.move_selected(false, false), std::nullopt);
}

TEST(DocumentModel, EachRotationClearsTheRecognitionAndFourComeBackRound) {
  DocumentModel model = model_with_pages(1);
  for (int turn = 1; turn <= 4; ++turn) {
    model.store_recognition(0, words({{"text", 1}}), 1.5);
    EXPECT_EQ(model.rotate_selected(false), "Page rotated; recognize text again when ready");
    const DocumentPage& page = model.document().pages[0];
    EXPECT_EQ(page.rotation, turn % 4);
    EXPECT_FALSE(page.recognized);
    EXPECT_FALSE(page.deskew_angle);
    EXPECT_EQ(page.crop, (PageCrop{0, 0, 1, 4}));  // in captured coordinates, unturned
  }
}

// While a document task runs the list is locked; copying and an open editor still work.
TEST(DocumentModel, ARunningTaskLocksThePageList) {
  DocumentModel model = model_with_pages(2);
  model.store_recognition(1, words({{"kept", 1}}), std::nullopt);
  ASSERT_TRUE(model.begin_crop(false));
  EXPECT_EQ(model.remove_selected(true), std::nullopt);
  EXPECT_EQ(model.move_selected(false, true), std::nullopt);
  EXPECT_EQ(model.rotate_selected(true), std::nullopt);
  EXPECT_TRUE(model.crop_open()) << "ignored edits leave the editor open";
  EXPECT_EQ(page_widths(model), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(model.document().pages[1].rotation, 0);
  EXPECT_EQ(model.copy_text()->clipboard, "kept");
  model.crop_selection() = {0.5, 0, 1, 1};
  EXPECT_EQ(model.apply_crop(), "Crop applied; recognize text again when ready");
  EXPECT_FALSE(model.begin_crop(true));
  EXPECT_FALSE(model.crop_open());
}

TEST(DocumentModel, PageEditsCloseTheCropEditor) {
  struct Case {
    const char* name;
    std::function<void(DocumentModel&)> edit;
  };
  const Case cases[] = {
      {"remove", [](DocumentModel& m) { m.remove_selected(false); }},
      {"move", [](DocumentModel& m) { m.move_selected(false, false); }},
      {"rotate", [](DocumentModel& m) { m.rotate_selected(false); }},
      {"cancel", [](DocumentModel& m) { m.cancel_crop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model = model_with_pages(2);
    ASSERT_TRUE(model.begin_crop(false));
    model.crop_selection() = {0.5, 0.5, 1, 1};
    c.edit(model);
    EXPECT_FALSE(model.crop_open());
    EXPECT_EQ(model.apply_crop(), std::nullopt) << "a closed editor applies nothing";
  }
}

TEST(CropSelection, StartsFromThePageCropAndAppliesBackExactly) {
  DocumentModel model;
  model.add_page(numbered_image(200, 100));
  ASSERT_TRUE(model.begin_crop(false));
  EXPECT_EQ(model.crop_selection(), (CropSelection{0, 0, 1, 1}));
  model.crop_selection() = {0.1, 0.25, 0.6, 0.75};
  EXPECT_EQ(model.apply_crop(), "Crop applied; recognize text again when ready");
  EXPECT_FALSE(model.crop_open());
  EXPECT_EQ(model.document().pages[0].crop, (PageCrop{20, 25, 100, 50}));

  ASSERT_TRUE(model.begin_crop(false));
  EXPECT_EQ(model.crop_selection(), (CropSelection{0.1, 0.25, 0.6, 0.75}));
  EXPECT_EQ(model.crop_page(), 0u);
}

TEST(CropSelection, EverySelectionGivesACropInsideTheImage) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CropSelection selection;
    PageCrop crop;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, {0, 0, 10, 20}},
      {{0.5, 0.5, 0.2, 0.2}, {5, 10, 1, 1}},        // inverted: one pixel at the left/top edge
      {{1, 1, 1, 1}, {9, 19, 1, 1}},                // at the far edge
      {{-3, -1, 7, 2}, {0, 0, 10, 20}},             // clamped to the image
      {{0.25, 0.025, 0.75, 0.975}, {3, 1, 5, 19}},  // 2.5 and 0.5 round away from zero
      {{nan, nan, nan, nan}, {0, 0, 1, 1}},
      {{-inf, 0, inf, 1}, {0, 0, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selection.left << " " << c.selection.top << " " << c.selection.right << " "
                                    << c.selection.bottom);
    EXPECT_EQ(crop_from_selection(c.selection, 10, 20), c.crop);
    DocumentPage page;
    page.image = std::make_shared<const image::RgbaImage>(numbered_image(10, 20));
    EXPECT_TRUE(set_crop(page, c.crop));
  }
}

TEST(SetCrop, RefusesACropOutsideThePageAndChangesNothing) {
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const PageCrop refused[] = {
      {0, 0, 0, 5}, {0, 0, 5, 0}, {1, 0, 10, 5}, {0, 1, 10, 20}, {max, 0, 2, 1}, {0, max, 1, 2}, {2, 0, max, 1},
  };
  DocumentPage page;
  page.image = std::make_shared<const image::RgbaImage>(numbered_image(10, 20));
  page.crop = {1, 2, 3, 4};
  page.recognized = words({{"kept", 1}});
  for (const PageCrop& crop : refused) {
    const auto result = set_crop(page, crop);
    ASSERT_FALSE(result) << crop.x << "," << crop.y << " " << crop.width << "x" << crop.height;
    EXPECT_EQ(result.error(), kCropOutsidePage);
    EXPECT_EQ(page.crop, (PageCrop{1, 2, 3, 4}));
    EXPECT_TRUE(page.recognized);
  }
  ASSERT_TRUE(set_crop(page, {0, 0, 10, 20}));
  EXPECT_FALSE(page.recognized);
}

// A recognition started before a crop is applied delivers after it: the crop cleared the
// old text and the late result is stored anyway.
TEST(DocumentModel, ARecognitionFinishingAfterACropIsStored) {
  DocumentModel model = model_with_pages(1);
  model.store_recognition(0, words({{"old", 1}}), 2.0);
  ASSERT_TRUE(model.begin_crop(false));
  model.crop_selection() = {0, 0, 1, 0.5};
  ASSERT_TRUE(model.apply_crop());
  EXPECT_FALSE(model.document().pages[0].recognized);
  EXPECT_FALSE(model.document().pages[0].deskew_angle);
  model.store_recognition(0, words({{"late", 1}}), -0.5);
  EXPECT_EQ(model.document().pages[0].recognized->words[0].text, "late");
  EXPECT_EQ(model.document().pages[0].deskew_angle, -0.5);
  model.store_recognition(5, words({{"lost", 1}}), std::nullopt);  // no such page: ignored
}

TEST(EffectiveImage, CutsThenTurnsClockwise) {
  // The 3 x 2 cut at (1, 1) of a 5 x 4 image, turned 0..3 times.
  struct Case {
    std::uint8_t rotation;
    std::uint32_t width, height;
    std::vector<std::pair<int, int>> rows;  // source position of each pixel, row by row
  };
  const Case cases[] = {
      {0, 3, 2, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
      {1, 2, 3, {{1, 2}, {1, 1}, {2, 2}, {2, 1}, {3, 2}, {3, 1}}},
      {2, 3, 2, {{3, 2}, {2, 2}, {1, 2}, {3, 1}, {2, 1}, {1, 1}}},
      {3, 2, 3, {{3, 1}, {3, 2}, {2, 1}, {2, 2}, {1, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rotation));
    DocumentPage page;
    page.image = std::make_shared<const image::RgbaImage>(numbered_image(5, 4));
    ASSERT_TRUE(set_crop(page, {1, 1, 3, 2}));
    page.rotation = c.rotation;
    const image::RgbaImage out = effective_image(page);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    ASSERT_EQ(out.pixels.size(), std::size_t{c.width} * c.height * 4);
    std::vector<std::pair<int, int>> got;
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) got.push_back(origin_at(out, x, y));
    EXPECT_EQ(got, c.rows);
  }
}

TEST(EffectiveImage, AnA4PageTurnedOnceIsLandscape) {
  DocumentModel model;
  model.add_page(numbered_image(1240, 1754));
  model.rotate_selected(false);
  const image::RgbaImage out = effective_image(model.document().pages[0]);
  EXPECT_EQ(out.width, 1754u);
  EXPECT_EQ(out.height, 1240u);
  EXPECT_EQ(origin_at(out, 1753, 0), (std::pair<int, int>{0, 0}));
}

// Pages are meant to come from the setters; one built by hand must still never be read
// outside its buffer.
// The preview is the effective image made small: the same cut and turn, each pixel the mean of
// the block it covers.
TEST(PagePreview, ShrinksTheEffectiveImage) {
  DocumentPage page;
  page.image = std::make_shared<const image::RgbaImage>(numbered_image(8, 6));
  page.crop = {2, 0, 4, 6};
  for (std::uint8_t turns = 0; turns < 4; ++turns) {
    page.rotation = turns;
    SCOPED_TRACE(static_cast<int>(turns));
    // A box at least as large as the page gives the effective image itself.
    EXPECT_EQ(page_preview(page, 100, 100).pixels, effective_image(page).pixels);
  }
  // Half size: 2 x 3 from the 4 x 6 cut, then one turn makes it 3 x 2.
  page.rotation = 1;
  const image::RgbaImage small = page_preview(page, 3, 2);
  ASSERT_EQ(small.width, 3u);
  ASSERT_EQ(small.height, 2u);
  // Turned clockwise, the top-right pixel is the cut's top-left block: x 2..3, y 0..1 of the
  // numbered image, whose red is x and green is y.
  const std::uint8_t* top_right = &small.pixels[(0 * 3 + 2) * 4];
  EXPECT_EQ(top_right[0], 2);  // (2 + 3 + 2 + 3) / 4, rounded down
  EXPECT_EQ(top_right[1], 0);  // (0 + 0 + 1 + 1) / 4
  EXPECT_TRUE(page_preview(page, 0, 10).pixels.empty());
}

// A large page is shown from its display copy: the crop still picks the same part of it.
TEST(PagePreview, ALargePageIsShownFromItsDisplayCopy) {
  image::RgbaImage halves;
  halves.width = 3000;
  halves.height = 2000;
  halves.pixels.resize(std::size_t{3000} * 2000 * 4);
  for (std::size_t i = 0; i < std::size_t{3000} * 2000; ++i) {
    const bool right = i % 3000 >= 1500;
    halves.pixels[i * 4 + (right ? 2 : 0)] = 255;  // red on the left, blue on the right
    halves.pixels[i * 4 + 3] = 255;
  }
  DocumentModel model;
  model.add_page(std::move(halves));
  const DocumentPage& page = model.document().pages[0];
  ASSERT_TRUE(page.display);
  EXPECT_EQ(page.display->width, kDisplaySide);
  EXPECT_EQ(page.display->height, 683u);

  DocumentPage right_half = page;
  right_half.crop = {1500, 0, 1500, 2000};
  const image::RgbaImage shown = page_preview(right_half, 100, 100);
  ASSERT_EQ(shown.height, 100u);
  for (std::size_t i = 0; i < std::size_t{shown.width} * shown.height; ++i) {
    ASSERT_EQ(shown.pixels[i * 4 + 0], 0) << i;
    ASSERT_EQ(shown.pixels[i * 4 + 2], 255) << i;
  }
}

TEST(EffectiveImage, APageBuiltWithABadCropOrBufferStaysInBounds) {
  DocumentPage page;
  page.image = std::make_shared<const image::RgbaImage>(numbered_image(4, 4));
  page.crop = {2, 3, 100, 100};
  const image::RgbaImage cut = effective_image(page);
  EXPECT_EQ(cut.width, 2u);
  EXPECT_EQ(cut.height, 1u);
  page.crop = {9, 0, 1, 1};
  EXPECT_EQ(effective_image(page).width, 0u);
  page.crop = {0, 0, 4, 4};
  image::RgbaImage short_buffer = numbered_image(4, 4);
  short_buffer.pixels.pop_back();
  page.image = std::make_shared<const image::RgbaImage>(std::move(short_buffer));
  EXPECT_EQ(effective_image(page).width, 0u);
}

TEST(JoinedText, SpacesWithinALineAndLineFeedsBetweenLines) {
  EXPECT_EQ(joined_text(words({{"one", 1}, {"two", 1}, {"three", 2}})), "one two\nthree");
  EXPECT_EQ(joined_text({}), "");
  RecognizedText blocks = words({{"a", 1}, {"b", 1}});
  blocks.words[1].block = 2;  // same line number, another block
  EXPECT_EQ(joined_text(blocks), "a\nb");
}

TEST(CopyText, CopiesTheJoinedTextOrSaysThereIsNone) {
  DocumentModel model;
  EXPECT_EQ(model.copy_text(), std::nullopt);
  model.add_page(numbered_image(2, 2));
  EXPECT_EQ(model.copy_text(), std::nullopt) << "no recognition yet";

  model.store_recognition(0, words({{"\u3000", 1}, {"\u00a0", 2}}), std::nullopt);
  const auto blank = model.copy_text();
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, "No recognized text to copy");
  EXPECT_EQ(blank->clipboard, std::nullopt);

  model.store_recognition(0, words({{"Hello", 1}, {"world", 1}, {"again", 2}}), std::nullopt);
  const auto copied = model.copy_text();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->status, "Recognized text copied");
  EXPECT_EQ(copied->clipboard, "Hello world\nagain");
}

TEST(Utf8, BlankTextAndValidity) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\r\u2003\u2028\u3000"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xff"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is not white space
  EXPECT_TRUE(is_valid_utf8("Scan \u00e9\u2019\U0001F600.pdf"));
  EXPECT_TRUE(is_valid_utf8("\uFFFD"));
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace camera
