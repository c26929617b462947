// camera --make-pdf as a user runs it: exit codes, the lines it prints, the file it leaves.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "media/ocr/test_support/page.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

using Outcome = test_support::ProgramRun;

// Reads the whole file as raw bytes; a missing file reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program through the shell with the given (already quoted) arguments.
Outcome run_camera(const test_support::ScratchDir& dir, const std::string& args) {
  // CAMERA_BINARY_DIR is a string literal joined onto the program's path at compile time; the
  // scratch folder's path goes along with the command.
  return test_support::run_apart(CAMERA_BINARY_DIR "/apps/camera/camera " + args,
                                 dir.path());
}

class MakePdfProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // An opaque white 64 x 48 picture: 4 bytes a pixel, all 255.
    std::vector<std::uint8_t> rgba(64 * 48 * 4, 255);
    const auto png = image::encode_png(rgba, 64, 48);
    std::ofstream(dir_ / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A file that no image reader accepts, used to make a run fail on its second input.
    std::ofstream(dir_ / "notes.txt") << "not an image";
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  test_support::ScratchDir dir_{"make-pdf-program"};
};

TEST_F(MakePdfProgram, WritesOnePagePerImageWithAProgressLineEach) {
  // The same image given twice still gives two pages; progress lines go to stderr, and the closing
  // summary goes to stdout.
  const Outcome run = run_camera(dir_, "--make-pdf " + path("out.pdf") + " " + path("a.png") + " " + path("a.png"));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "camera: page 1 of 2: " + path("a.png") + "\ncamera: page 2 of 2: " + path("a.png") + "\n");
  EXPECT_EQ(run.out, "camera: wrote 2 pages to " + path("out.pdf") + "\n");
  const std::string file = read_text(dir_ / "out.pdf");
  EXPECT_TRUE(file.starts_with("%PDF-1.7\n"));
  // The page tree must count both pages.
  EXPECT_NE(file.find("/Count 2 "), std::string::npos);
}

// With --recognize the page's words go under its picture: a reader finds them, and a word
// the page does not hold is not there.
TEST_F(MakePdfProgram, RecognizeLaysThePagesTextUnderItsPicture) {
  const image::RgbaImage page = ocr::test_pages::render_page({.columns = {"Harbour lanterns glow"}});
  const auto png = image::encode_png(page.pixels, page.width, page.height);
  std::ofstream(dir_ / "page.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  const Outcome run =
      run_camera(dir_, "--make-pdf " + path("text.pdf") + " " + path("page.png") + " --recognize --language eng");
  ASSERT_EQ(run.code, 0) << run.err;
  // pdftotext reads the text layer back; "Tabletop" is a word the page never held, so it must not
  // be found there.
  const auto text = test_support::run_command("pdftotext " + path("text.pdf") + " - 2>/dev/null");
  EXPECT_NE(text.output.find("lanterns"), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find("Tabletop"), std::string::npos);

  // Without --make-pdf, --recognize still names an image to read.
  const Outcome refused = run_camera(dir_, "--recognize --language eng");
  // A missing image with --recognize is a usage refusal, exit 1, with one line on stderr.
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_EQ(refused.err, "camera: --recognize needs an image to read, or --make-pdf to recognise its pages\n");
}

TEST_F(MakePdfProgram, AnUnreadableImageEndsTheRunWithItsNameAndNoFile) {
  // a.png reads fine and notes.txt fails, so the run stops on the second image.
  const Outcome run = run_camera(dir_, "--make-pdf " + path("out.pdf") + " " + path("a.png") + " " + path("notes.txt"));
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("camera: could not read " + path("notes.txt") + ": "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
  // Only the two inputs are left in the folder: no output and no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 2) << "a.png and notes.txt only";
}

// The output name forgotten: the first image is not overwritten.
TEST_F(MakePdfProgram, AnImageInTheOutputsPlaceIsLeftAlone) {
  const std::string before = read_text(dir_ / "a.png");
  // With the output name forgotten, a.png sits in the output's place; it lacks .pdf, so it is
  // refused untouched.
  const Outcome run = run_camera(dir_, "--make-pdf " + path("a.png") + " " + path("a.png"));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "camera: will not write " + path("a.png") +
                         ": the PDF's name must end in .pdf (--make-pdf OUT.pdf IMAGE...)\n");
  EXPECT_EQ(read_text(dir_ / "a.png"), before);
}

TEST_F(MakePdfProgram, ImagesWithoutTheModeAreRefusedAndTheHelpListsIt) {
  const Outcome stray = run_camera(dir_, path("a.png"));
  // An argument outside any mode is a command-line error, exit 2, unlike the refusals above, which
  // exit 1.
  EXPECT_EQ(stray.code, 2);
  EXPECT_NE(stray.err.find("camera: unexpected argument '" + path("a.png") + "'"), std::string::npos) << stray.err;

  const Outcome none = run_camera(dir_, "--make-pdf " + path("out.pdf"));
  EXPECT_EQ(none.code, 1);
  // The output is named but no images follow, which is refused with exit 1.
  EXPECT_EQ(none.err, "camera: no images to put into the document\n");

  const Outcome help = run_camera(dir_, "--help");
  EXPECT_NE(
      help.out.find(
          "  --make-pdf OUT.pdf IMAGE...  write a searchable PDF of the images (with --recognize: their text too)\n"),
      std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace camera
