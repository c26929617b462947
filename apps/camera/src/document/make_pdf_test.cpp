/*
 * Tests make_pdf and check_pdf_output on real files in a scratch folder. Each test writes its
 * images, runs make through the fixture, which logs every progress call as "page/count name", and
 * then checks the PDF's text, the log and the folder listing. pdftotext and pdfimages read the
 * output back to check the text layer and the embedded pixels. The failure cases check how the
 * error is worded, that neither an output nor a temporary file is left behind, and that an older
 * output keeps its bytes.
 */
#include "apps/camera/src/document/make_pdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>

#include "runtime/image/file_io.hpp"
#include "runtime/image/test_support/png.hpp"
#include "runtime/test_support/permissions.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> solid_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t red) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 255);
  // Every pixel becomes (red, 0, 255, 255): green is cleared, while blue and alpha keep the 255
  // the vector started with.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red, rgba[i + 1] = 0;
  return rgba;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class MakePdfTest : public ::testing::Test {
 protected:
  // A 40 x 30 PNG and a 30 x 40 JPEG.
  void SetUp() override {
    // The encoders' results are dereferenced unchecked; the fixture's images are small and plain.
    write_bytes(png_, *image::encode_png(solid_rgba(40, 30, 200), 40, 30));
    write_bytes(jpeg_, *image::encode_jpeg(solid_rgba(30, 40, 90), 30, 40, 90));
  }

  std::expected<std::size_t, std::string> make(const std::vector<fs::path>& images,
                                               const PageRecognizer& recognize = {}) {
    // Cleared on each call, so the log holds only this run's pages.
    progress_.clear();
    return make_pdf(output_, images, recognize, [&](std::size_t page, std::size_t count, const fs::path& image) {
      progress_.push_back(std::to_string(page) + "/" + std::to_string(count) + " " + image.filename().string());
    });
  }

  // Nothing but the given names in the folder: no temporary left behind.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) out.insert(entry.path().filename().string());
    return out;
  }

  test_support::ScratchDir dir_{"make-pdf"};
  // These initialisers use dir_, which works because dir_ is declared above them and members are
  // built in declaration order.
  fs::path png_ = dir_ / "a.png";
  fs::path jpeg_ = dir_ / "b.jpg";
  fs::path output_ = dir_ / "out.pdf";
  std::vector<std::string> progress_;
};

// A JPEG goes in as its own bytes; other files are decoded.
TEST_F(MakePdfTest, OnePagePerImageInTheGivenOrder) {
  // JPEG, PNG, JPEG: the 30 x 40 image must appear before the 40 x 30 one and again after it.
  const auto made = make({jpeg_, png_, jpeg_});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, 3u);
  EXPECT_EQ(progress_, (std::vector<std::string>{"1/3 b.jpg", "2/3 a.png", "3/3 b.jpg"}));
  const std::string file = read_text(output_);
  const std::size_t first = file.find("/Width 30 /Height 40");
  const std::size_t second = file.find("/Width 40 /Height 30");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(file.find("/Width 30 /Height 40", second), std::string::npos);
  // The three pages are listed in the given order, and their object numbers are three apart.
  EXPECT_NE(file.find("/Count 3 /Kids [5 0 R 8 0 R 11 0 R]"), std::string::npos);
  const std::string jpeg = read_text(jpeg_);
  // The JPEG file's bytes sit unchanged between stream and endstream under DCTDecode, so it was
  // embedded without being re-encoded.
  EXPECT_NE(file.find("/Filter /DCTDecode >>\nstream\n" + jpeg + "\nendstream"), std::string::npos);
  EXPECT_NE(file.find("/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"),
            std::string::npos);
  // BT opens a text object in PDF content, so with no recognizer there must be none.
  EXPECT_EQ(file.find("BT\n"), std::string::npos) << "no recognition, no text layer";
  EXPECT_EQ(names(), (std::set<std::string>{"a.png", "b.jpg", "out.pdf"}));
}

// Recognition, when given, sees each page's image and its words become the text layer.
TEST_F(MakePdfTest, RecognisedWordsBecomeThePageText) {
  std::mutex mutex;
  std::set<std::uint32_t> seen;
  const auto made =
      make({png_, jpeg_}, [&](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
        // The recognizer may run on several threads at once, so the shared set is guarded.
        const std::lock_guard lock(mutex);
        seen.insert(page.width);
        // The fake writes "width" and the page's width as one line, so the text read back shows
        // which page carries which words.
        return ocr::OcrOutput{
            std::nullopt,
            {{{.text = "width", .left = 1, .top = 1, .width = 10, .height = 5, .line = 1},
              {.text = std::to_string(page.width), .left = 12, .top = 1, .width = 10, .height = 5, .line = 1}},
             "eng"}};
      });
  ASSERT_TRUE(made) << made.error();
  // The PNG is 40 wide and the JPEG 30, so both pages reached the recognizer.
  EXPECT_EQ(seen, (std::set<std::uint32_t>{40, 30}));
  const auto text = test_support::run_command("pdftotext " + output_.string() + " - 2>&1");
  EXPECT_NE(text.output.find("width 40\n"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("width 30\n"), std::string::npos) << text.output;

  // A recognizer that always fails stops the run at the first image in order, png_, and names it.
  const auto failed = make({png_, jpeg_}, [](const image::RgbaImage&) -> std::expected<ocr::OcrOutput, std::string> {
    return std::unexpected(std::string("engine missing"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not recognize " + png_.string() + ": engine missing");
}

// The first bad image ends the run: its name in the error, no file, an older file untouched,
// no temporary beside it.
// A PNG whose rows a reader undoes itself goes in without being decoded, and what a reader
// draws of it is exactly what the file held.
TEST_F(MakePdfTest, PlainPngRowsGoInAsTheyAreAndReadBackUnchanged) {
  const auto rows = [](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // A fixed filler, so each decoded file can be compared with its embedded copy.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
    return bytes;
  };
  const auto raw = [&](std::uint32_t width, std::uint32_t height, std::uint8_t colour_type, std::uint8_t bit_depth,
                       std::size_t row_bytes, std::size_t palette_entries) {
    image::testing::RawPng png;
    png.width = width;
    png.height = height;
    png.colour_type = colour_type;
    png.bit_depth = bit_depth;
    // row_bytes is the packed bytes of one row, so the rows hold row_bytes × height bytes.
    png.rows = rows(row_bytes * height);
    png.palette = rows(palette_entries * 3);
    return png;
  };
  // RGB, black and white, and a palette of sixteen colours.
  const image::testing::RawPng sources[] = {raw(31, 17, 2, 8, 31 * 3, 0), raw(30, 9, 0, 1, 4, 0),
                                            raw(21, 8, 3, 4, 11, 16)};
  std::vector<fs::path> files;
  for (const auto& source : sources) {
    files.push_back(dir_ / ("plain-" + std::to_string(files.size()) + ".png"));
    write_bytes(files.back(), image::testing::encode_raw_png(source));
  }
  ASSERT_TRUE(make(files));
  const std::string pdf = read_text(output_);
  std::size_t passed = 0;
  // Counts every "/Predictor 15"; at moves one past each match so the same one is not found again,
  // and three means every page's rows went in as they were.
  for (std::size_t at = 0; (at = pdf.find("/Predictor 15", at)) != std::string::npos; ++at) ++passed;
  EXPECT_EQ(passed, 3u) << "every page's rows as they are";

  // stderr is folded into output, so an empty output means pdfimages gave no warning.
  const auto extracted =
      test_support::run_command("pdfimages -png " + output_.string() + " " + (dir_ / "image").string() + " 2>&1");
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  EXPECT_EQ(extracted.output, "");
  for (std::size_t n = 0; n < files.size(); ++n) {
    SCOPED_TRACE(files[n].filename().string());
    // 1 << 20 bytes, 1 MiB, is far more than these small files need.
    const auto original = image::decode_png(*image::read_file(files[n], 1 << 20));
    // pdfimages names its files image-000, image-001 and so on in page order, which pairs with n
    // here.
    const auto shown = image::decode_png(*image::read_file(dir_ / ("image-00" + std::to_string(n) + ".png"), 1 << 20));
    ASSERT_TRUE(original && shown);
    EXPECT_EQ(shown->width, original->width);
    EXPECT_EQ(shown->height, original->height);
    EXPECT_TRUE(shown->pixels == original->pixels);
  }
}

TEST_F(MakePdfTest, AnUnreadableImageStopsTheRunAndWritesNothing) {
  const std::string png_bytes = read_text(png_);
  const std::string jpeg_bytes = read_text(jpeg_);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // An empty reason matches any reason, since every string starts with "".
    std::string reason;  // the start of the reason
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "No such file or directory"},
      {"text", [](const fs::path& p) { std::ofstream(p) << "not an image"; }, ""},
      {"empty", [](const fs::path& p) { std::ofstream{p}; }, ""},
      {"truncated", [&](const fs::path& p) { std::ofstream(p) << png_bytes.substr(0, png_bytes.size() / 2); },
       "invalid PNG"},
      {"cut-short JPEG", [&](const fs::path& p) { std::ofstream(p) << jpeg_bytes.substr(0, jpeg_bytes.size() - 20); },
       "incomplete or damaged JPEG"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "it is not a regular file"},
      {"over 64 MiB",
       [](const fs::path& p) {
         // A sparse file one byte over the limit, refused by its size before it is read.
         std::ofstream{p};
         fs::resize_file(p, kMaxImageFileBytes + 1);
       },
       "it is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = dir_ / "bad";
    c.make(bad);
    // Each bad input runs twice: with no output at all, then over an older PDF that must survive.
    for (const bool existing : {false, true}) {
      if (existing) std::ofstream(output_) << "%PDF-1.4 older";
      // The bad file is second, so pages 1 and 2 are announced and the third never is.
      const auto made = make({png_, bad, jpeg_});
      ASSERT_FALSE(made);
      EXPECT_TRUE(made.error().starts_with("could not read " + bad.string() + ": " + c.reason)) << made.error();
      EXPECT_EQ(progress_.size(), 2u);
      if (existing) {
        EXPECT_EQ(read_text(output_), "%PDF-1.4 older");
        fs::remove(output_);
      }
      EXPECT_FALSE(fs::exists(output_));
    }
    fs::remove_all(bad);
    // Once bad is removed, only the two inputs remain: no output and no temporary file.
    EXPECT_EQ(names(), (std::set<std::string>{"a.png", "b.jpg"}));
  }
}

TEST_F(MakePdfTest, ATargetThatCannotBeWrittenIsRefusedAndLeavesNothing) {
  // An output that is a folder is refused by check_replaceable before any image is read.
  fs::create_directory(output_);
  auto made = make({png_});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Could not save document: could not write " + output_.string() + ": it is a folder");
  EXPECT_TRUE(progress_.empty()) << "refused before any image is read";
  fs::remove(output_);

  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // Read and search but no write, so out.pdf cannot be created inside.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  output_ = locked / "out.pdf";
  test_support::with_permission_checks([&] { made = make({png_}); });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Could not save document: could not write " + output_.string() + ": Permission denied");
  // The refused run created nothing in the locked folder.
  EXPECT_TRUE(fs::is_empty(locked));
}

// A forgotten output name must never cost a photo: the output is refused unless it is named
// .pdf, is none of the images, and holds a PDF or nothing; what it holds stays as it was.
TEST_F(MakePdfTest, AnOutputThatIsAnImageOrNotAPdfIsRefused) {
  // A text file, an older PDF, an empty file and a PNG, each under a .pdf name.
  std::ofstream(dir_ / "notes.pdf") << "my notes";
  std::ofstream(dir_ / "old.pdf") << "%PDF-1.4 an older export";
  std::ofstream(dir_ / "empty.pdf");
  fs::copy_file(png_, dir_ / "photo.pdf");
  struct Case {
    fs::path output;
    std::vector<fs::path> images;
    std::string error;  // empty: written
  };
  // In order: two names without .pdf, the output among the images under one spelling and then
  // another, two files that are not PDFs, and three names that may be written, the upper-case
  // extension among them.
  const Case cases[] = {
      {jpeg_, {png_, jpeg_}, "will not write " + jpeg_.string() + ": the PDF's name must end in .pdf"},
      {dir_ / "out", {png_}, "will not write " + (dir_ / "out").string() + ": the PDF's name must end in .pdf"},
      {dir_ / "photo.pdf",
       {png_, dir_ / "photo.pdf"},
       "will not overwrite " + (dir_ / "photo.pdf").string() + ": it is one of the images"},
      {dir_ / "." / "photo.pdf",
       {dir_ / "photo.pdf"},
       "will not overwrite " + (dir_ / "." / "photo.pdf").string() + ": it is one of the images"},
      {dir_ / "notes.pdf", {png_}, "will not overwrite " + (dir_ / "notes.pdf").string() + ": it is not a PDF"},
      {dir_ / "photo.pdf", {png_}, "will not overwrite " + (dir_ / "photo.pdf").string() + ": it is not a PDF"},
      {dir_ / "old.pdf", {png_}, ""},
      {dir_ / "empty.pdf", {png_}, ""},
      {dir_ / "NEW.PDF", {png_}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    const std::string before = fs::exists(c.output) ? read_text(c.output) : "";
    progress_.clear();
    // Neither recognizer nor progress is given; make_pdf checks progress before calling it.
    const auto made = make_pdf(c.output, c.images, {}, {});
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_TRUE(read_text(c.output).starts_with("%PDF-1.7\n"));
      continue;
    }
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(c.error)) << made.error();
    // A refused output keeps exactly the bytes it held before, or stays missing.
    EXPECT_EQ(fs::exists(c.output) ? read_text(c.output) : "", before);
  }
}

}  // namespace
}  // namespace camera
