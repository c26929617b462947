/*
 * Tests recognition end to end against the installed tesseract. Other tests run shell scripts
 * named tesseract placed first on PATH to force floods, timeouts and non-zero exits, or to record
 * the arguments and the input file. Pages come from render_page and are scored by comparing word
 * lists from words_of with word_accuracy, so small recognition slips do not fail a test. Tests
 * that check cleanup point TMPDIR at their own scratch folder through TempFolder and assert that
 * it is empty afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "media/ocr/ocr.hpp"
#include "media/ocr/test_support/page.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace {

using namespace ocr;
using namespace std::chrono_literals;
using test_pages::PageLayout;
using test_pages::render_page;
using ::test_support::ScopedEnv;
using ::test_support::ScratchDir;

// Two pangrams, so every English letter appears at least once.
const std::string kEnglish =
    "The quick brown fox jumps over the lazy dog while seven wizards quietly judge the boxing match. "
    "Pack my box with five dozen liquor jugs and keep the receipts for the archive.";

// The words as a reader would list them: lower case, without punctuation around them.
std::vector<std::string> words_of(std::string_view text) {
  // Only spaces and newlines split words. ASCII punctuation is dropped, so "dog." gives "dog" and
  // "don't" gives "dont". Bytes of 0x80 and above are kept unchanged, so UTF-8 letters such as "ö"
  // stay inside their word.
  std::vector<std::string> words;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) words.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == ' ' || ch == '\n') {
      flush();
    } else if (ch >= 0x80 || std::isalnum(ch)) {
      current += static_cast<char>(ch < 0x80 ? std::tolower(ch) : ch);
    }
  }
  // Emits a last word that has no space or newline after it.
  flush();
  return words;
}

// Share of the expected words found in order (a longest common subsequence).
double word_accuracy(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  // A single dynamic-programming row: after each expected word, row[j] is the longest common
  // subsequence with the first j words of got, and diagonal carries the previous row's row[j-1].
  // For example, expected {a, b, c} against got {a, c} ends with row.back() = 2, so the score is
  // 2/3.
  std::vector<std::size_t> row(got.size() + 1, 0);
  for (const auto& word : expected) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= got.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = word == got[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  // An empty expected list counts as a perfect score.
  return expected.empty() ? 1.0 : static_cast<double>(row.back()) / static_cast<double>(expected.size());
}

// A stand-in `tesseract` on a PATH of its own.
class FakeEngine {
 public:
  // Writes a /bin/sh script called tesseract into a scratch folder and puts that folder first on
  // PATH. /usr/bin and /bin are kept so the script can run yes, sleep, printf, cp and dirname.
  explicit FakeEngine(const std::string& script)
      : dir_("ocr-fake-engine"), path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {
    const auto program = dir_ / "tesseract";
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    ::chmod(program.c_str(), 0755);
  }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  ScopedEnv path_;
};

// Recognition leaves its temporary file in TMPDIR; the tests point it at a folder of their own.
class TempFolder {
 public:
  // dir_ is declared before env_, so the folder exists before TMPDIR is set to it.
  TempFolder() : dir_("ocr-tmp"), env_("TMPDIR", dir_.path().string()) {}
  bool empty() const { return std::filesystem::is_empty(dir_.path()); }

 private:
  ScratchDir dir_;
  ScopedEnv env_;
};

TEST(OcrRecognize, ReadsStraightAndSkewedPages) {
  struct Case {
    const char* name;
    double skew;
    std::size_t columns;
    std::optional<double> straightened;
  };
  // straightened is the expected deskew angle: a page turned by +3 degrees is reported as -3, and
  // a straight page reports no angle.
  const Case cases[] = {
      {"straight", 0, 1, std::nullopt},
      {"three degrees", 3, 1, -3},
      {"minus three degrees, two columns", -3, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    // Each column holds the whole text, at 30-pixel type on a 1240×1000 page.
    const auto page = render_page(PageLayout{1240, 1000, std::vector<std::string>(c.columns, kEnglish), 30, c.skew});
    const auto output = recognize_image(page, "eng");
    ASSERT_TRUE(output) << output.error().detail;
    EXPECT_EQ(output->deskew_angle, c.straightened);
    EXPECT_EQ(output->recognized.language, "eng");
    std::vector<std::string> expected;
    // Expected words are repeated once per column, in column order, because that is the order
    // joined_text produces for the columns.
    for (std::size_t i = 0; i < c.columns; ++i) {
      const auto column = words_of(kEnglish);
      expected.insert(expected.end(), column.begin(), column.end());
    }
    const auto got = words_of(joined_text(output->recognized));
    EXPECT_GE(word_accuracy(expected, got), 0.97) << joined_text(output->recognized);
    // Boxes lie on the prepared page, which has the input's size.
    for (const auto& word : output->recognized.words) {
      // Every word box must end inside the original page size.
      EXPECT_LE(word.left + word.width, page.width);
      EXPECT_LE(word.top + word.height, page.height);
    }
    // Checks that the temporary PNG is gone after a successful run.
    EXPECT_TRUE(tmp.empty());
  }
}

// Real language data for German, French and Spanish with accented letters, checked against a lower
// threshold (0.9) than the English page.
TEST(OcrRecognize, ReadsEachLanguage) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"deu", "Die Größe der Straße überrascht jeden Bürger. Schöne Grüße aus München."},
      {"fra", "Le garçon a mangé une crème brûlée à côté du théâtre. Où est la forêt?"},
      {"spa", "El niño comió piña en la montaña. ¿Dónde está la canción del año?"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const auto output = recognize_image(render_page(PageLayout{1240, 500, {text}, 34, 0}), code);
    ASSERT_TRUE(output) << output.error().detail;
    EXPECT_EQ(output->recognized.language, code);
    EXPECT_GE(word_accuracy(words_of(text), words_of(joined_text(output->recognized))), 0.9)
        << joined_text(output->recognized);
  }
}

TEST(OcrRecognize, BlankPageIsASuccessWithoutWords) {
  // An all-white opaque 400×300 page: success with no words and no deskew angle.
  image::RgbaImage blank{std::vector<std::uint8_t>(400 * 300 * 4, 255), 400, 300};
  const auto output = recognize_image(blank, "eng");
  ASSERT_TRUE(output) << output.error().detail;
  EXPECT_TRUE(output->recognized.words.empty());
  EXPECT_FALSE(output->deskew_angle);
}

TEST(OcrRecognize, FailuresAndTheirMessages) {
  const auto page = render_page(PageLayout{400, 200, {"Hello world"}, 30, 0});
  const auto expect_failure = [&](const char* name, std::string_view code, OcrErrorKind kind,
                                  std::optional<std::string> detail) {
    SCOPED_TRACE(name);
    TempFolder tmp;
    const auto output = recognize_image(page, code);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, kind) << output.error().detail;
    if (detail) {
      EXPECT_EQ(output.error().detail, *detail);
    }
    EXPECT_TRUE(tmp.empty()) << "the temporary PNG is removed";
  };
  // Nothing is written before the language is checked.
  expect_failure("code that fails validation", "../eng", OcrErrorKind::UnsupportedLanguage, "");
  // Real tesseract without that language's data.
  expect_failure("language data missing", "xyz", OcrErrorKind::EngineFailed, std::nullopt);
  {
    // With PATH holding only an empty folder, tesseract cannot be found, and the result is
    // EngineMissing.
    ScratchDir empty("ocr-no-engine");
    ScopedEnv path("PATH", empty.path().string());
    expect_failure("tesseract missing", "eng", OcrErrorKind::EngineMissing, std::nullopt);
    EXPECT_EQ(ocr_error_message({OcrErrorKind::EngineMissing, {}}),
              "Text recognition is not installed. You can still keep and export the image.");
  }
  {
    // `yes` writes to stdout without end until the output limit stops it.
    FakeEngine engine("yes");
    expect_failure("stdout flood", "eng", OcrErrorKind::EngineFailed, "OCR output exceeded the safety limit");
  }
  {
    // The same flood on stderr, which must be reported with the diagnostics message.
    FakeEngine engine("yes >&2");
    expect_failure("stderr flood", "eng", OcrErrorKind::EngineFailed, "OCR diagnostics exceeded the safety limit");
  }
  {
    // Diagnostics are trimmed and cut to 500 characters (not bytes).
    FakeEngine engine(
        "printf '\\n  ' >&2; i=0; while [ $i -lt 600 ]; do printf '\\303\\251' >&2; i=$((i+1)); "
        "done; exit 3");
    // The script writes a newline and two spaces, then 600 "é", then exits with 3. Trimming drops
    // the leading white space, and the cut keeps 500 characters, which is 1000 bytes.
    std::string expected;
    for (int i = 0; i < 500; ++i) expected += "\u00e9";
    expect_failure("non-zero exit", "eng", OcrErrorKind::EngineFailed, expected);
  }
}

TEST(OcrRecognize, HangingEngineTimesOut) {
  ScratchDir dir("ocr-hang");
  FakeEngine engine("sleep 60");
  // The 300 ms limit stops the sleeping script; page.png need not exist because the script never
  // reads it.
  const auto result = run_tesseract(dir / "page.png", "eng", EngineLimits{kMaxTsvBytes, kMaxDiagnosticBytes, 300ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, OcrErrorKind::EngineFailed);
  EXPECT_EQ(result.error().detail, "OCR engine timed out");
  EXPECT_EQ(ocr_error_message(result.error()),
            "Text could not be recognized in this image. Check the language or try a clearer scan.");
}

TEST(OcrRecognize, HandsTesseractTheArgumentsAndAGreyPng) {
  // The script writes each argument on its own line to args, copies the input PNG beside itself
  // before the caller deletes it, and prints a header plus one level-5 row whose text is "fake".
  FakeEngine engine(
      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; cp \"$1\" \"$(dirname \"$0\")/page.png\"; "
      "printf 'header\\n5\\t1\\t1\\t1\\t1\\t1\\t2\\t3\\t4\\t5\\t88\\tfake\\n'");
  const auto page = render_page(PageLayout{300, 200, {"x"}, 30, 0});
  const auto output = recognize_image(page, "eng+deu");
  ASSERT_TRUE(output) << output.error().detail;
  EXPECT_EQ(joined_text(output->recognized), "fake");
  std::ifstream args_file(engine.dir() / "args");
  std::vector<std::string> args;
  for (std::string line; std::getline(args_file, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 5u);
  // The first argument is the temporary file, named ".tmp…" with the ".png" extension kept.
  EXPECT_TRUE(std::filesystem::path(args[0]).filename().string().starts_with(".tmp"));
  EXPECT_EQ(std::filesystem::path(args[0]).extension(), ".png");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"stdout", "-l", "eng+deu", "tsv"}));
  // By the time recognize_image returns, the temporary file has been removed.
  EXPECT_FALSE(std::filesystem::exists(args[0]));
  std::ifstream png(engine.dir() / "page.png", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  // The copied PNG must decode and keep the 300×200 size of the page.
  const auto decoded = image::decode_png(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 300u);
  EXPECT_EQ(decoded->height, 200u);
}

}  // namespace
