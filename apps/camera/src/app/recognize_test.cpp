// The --recognize launch mode, end to end through the program.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "media/ocr/test_support/page.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

struct Recognition {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with standard output and standard error kept apart.
Recognition run_recognize(const std::string& args, const fs::path& dir, const std::string& env = "") {
  const fs::path err_file = dir / "stderr.txt";
  const std::string command =
      env + " " CAMERA_BINARY_DIR "/apps/camera/camera --recognize " + args + " 2>'" + err_file.string() + "'";
  const auto finished = test_support::run_command(command);
  Recognition run{finished.status, finished.output, {}};
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_page(const fs::path& path, const ocr::test_pages::PageLayout& layout, bool jpeg = false) {
  const auto page = ocr::test_pages::render_page(layout);
  const auto bytes = jpeg ? image::encode_jpeg(page.rgba, page.width, page.height, 92)
                          : image::encode_png(page.rgba, page.width, page.height);
  ASSERT_TRUE(bytes) << bytes.error();
  write_bytes(path, *bytes);
}

TEST(RecognizeLaunch, PrintsTheTextAndTheStraighteningAngle) {
  test_support::ScratchDir dir("recognize-text");
  write_page(dir / "straight.png", {900, 300, {"Invoice number 4711\nTotal amount due"}, 34, 0});
  write_page(dir / "skewed.jpg", {900, 400, {"Invoice number 4711\nTotal amount due"}, 34, -2}, true);
  write_page(dir / "german.png", {900, 300, {"Größe der Straße"}, 34, 0});

  const Recognition straight = run_recognize("'" + (dir / "straight.png").string() + "'", dir.path());
  EXPECT_EQ(straight.code, 0) << straight.err;
  EXPECT_EQ(straight.out, "Invoice number 4711\nTotal amount due\n");
  EXPECT_EQ(straight.err, "");

  const Recognition skewed = run_recognize("'" + (dir / "skewed.jpg").string() + "'", dir.path());
  EXPECT_EQ(skewed.code, 0) << skewed.err;
  EXPECT_EQ(skewed.out, "Invoice number 4711\nTotal amount due\n");
  EXPECT_EQ(skewed.err, "camera: straightened the page by 2 degrees\n");

  const Recognition german = run_recognize("'" + (dir / "german.png").string() + "' --language deu", dir.path());
  EXPECT_EQ(german.code, 0) << german.err;
  EXPECT_EQ(german.out, "Größe der Straße\n");
}

TEST(RecognizeLaunch, FailuresPrintOneMessageAndExitWithOne) {
  test_support::ScratchDir dir("recognize-failures");
  write_page(dir / "page.png", {400, 200, {"Hello"}, 30, 0});
  std::ofstream(dir / "text.png") << "not an image at all";
  // A real PNG whose header alone shows it is past the pixel bound (10 000 x 6 001).
  const auto wide = image::encode_png(std::vector<std::uint8_t>(std::size_t{10'000} * 6'001 * 4, 255), 10'000, 6'001,
                                      {1, image::PngFilter::None, image::DeflateStrategy::Rle});
  ASSERT_TRUE(wide);
  write_bytes(dir / "huge.png", *wide);
  const auto page = "'" + (dir / "page.png").string() + "'";
  struct Case {
    const char* name;
    std::string args;
    std::string env;
    std::string err;
  };
  const Case cases[] = {
      {"not an image", "'" + (dir / "text.png").string() + "'", "",
       "camera: could not read " + (dir / "text.png").string() + ": unrecognised image format\n"},
      {"missing file", "'" + (dir / "absent.png").string() + "'", "",
       "camera: could not read " + (dir / "absent.png").string() + ": No such file or directory\n"},
      {"too large", "'" + (dir / "huge.png").string() + "'", "",
       "camera: This image is too large for text recognition. Try a smaller scan.\n"},
      {"language fails validation", page + " --language ../eng", "",
       "camera: That recognition language is not available. Choose another language and try again.\n"},
      {"language data missing", page + " --language xyz", "",
       "camera: Text could not be recognized in this image. Check the language or try a clearer scan.\n"},
      {"tesseract missing", page, "PATH='" + dir.path().string() + "'",
       "camera: Text recognition is not installed. You can still keep and export the image.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recognition run = run_recognize(c.args, dir.path(), c.env);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace camera
