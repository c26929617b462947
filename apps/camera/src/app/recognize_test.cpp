// The --recognize launch mode, end to end through the program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "media/ocr/test_support/page.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

using Recognition = test_support::ProgramRun;

// Runs the program with standard output and standard error kept apart.
Recognition run_recognize(const std::string& args, const fs::path& dir, const std::string& env = "") {
  // The environment assignments go in front of the command, so they apply to this one run only;
  // callers wrap paths in single quotes so the shell keeps each path as one argument.
  return test_support::run_apart(env + " " CAMERA_BINARY_DIR "/apps/camera/camera --recognize " + args, dir);
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so the bytes are flushed and the file is closed before this
  // function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_page(const fs::path& path, const ocr::test_pages::PageLayout& layout, bool jpeg = false) {
  const auto page = ocr::test_pages::render_page(layout);
  // The JPEG is encoded at quality 92. The PNG is lossless, so only the skewed JPEG page tests
  // recognition through compression.
  const auto bytes = jpeg ? image::encode_jpeg(page.pixels, page.width, page.height, 92)
                          : image::encode_png(page.pixels, page.width, page.height);
  // In a void helper, ASSERT ends only the helper; the failure is still recorded against the
  // calling test.
  ASSERT_TRUE(bytes) << bytes.error();
  write_bytes(path, *bytes);
}

TEST(RecognizeLaunch, PrintsTheTextAndTheStraighteningAngle) {
  test_support::ScratchDir dir("recognize-text");
  write_page(dir / "straight.png", {900, 300, {"Invoice number 4711\nTotal amount due"}, 34, 0});
  // Besides its height and JPEG encoding, this page differs from the straight one only by -2 in
  // the last field. The program reports straightening it by 2 degrees and must still print the
  // same two lines.
  write_page(dir / "skewed.jpg", {900, 400, {"Invoice number 4711\nTotal amount due"}, 34, -2}, true);
  write_page(dir / "german.png", {900, 300, {"Größe der Straße"}, 34, 0});

  const Recognition straight = run_recognize("'" + (dir / "straight.png").string() + "'", dir.path());
  EXPECT_EQ(straight.code, 0) << straight.err;
  EXPECT_EQ(straight.out, "Invoice number 4711\nTotal amount due\n");
  // A page that needs no straightening leaves standard error empty.
  EXPECT_EQ(straight.err, "");

  const Recognition skewed = run_recognize("'" + (dir / "skewed.jpg").string() + "'", dir.path());
  EXPECT_EQ(skewed.code, 0) << skewed.err;
  EXPECT_EQ(skewed.out, "Invoice number 4711\nTotal amount due\n");
  EXPECT_EQ(skewed.err, "camera: straightened the page by 2 degrees\n");

  // The code deu selects tesseract's German data, which the expected ß and umlauts depend on.
  const Recognition german = run_recognize("'" + (dir / "german.png").string() + "' --language deu", dir.path());
  EXPECT_EQ(german.code, 0) << german.err;
  EXPECT_EQ(german.out, "Größe der Straße\n");
}

TEST(RecognizeLaunch, FailuresPrintOneMessageAndExitWithOne) {
  test_support::ScratchDir dir("recognize-failures");
  write_page(dir / "page.png", {400, 200, {"Hello"}, 30, 0});
  // The name ends in .png but the content is text, so the format has to be judged from the bytes
  // and not the extension.
  std::ofstream(dir / "text.png") << "not an image at all";
  // A real PNG whose header alone shows it is past the pixel bound (10 000 x 6 001).
  const auto wide = image::encode_png(std::vector<std::uint8_t>(std::size_t{10'000} * 6'001 * 4, 255), 10'000, 6'001,
                                      {1, image::PngFilter::None, image::DeflateStrategy::Rle});
  // The buffer holds 10 000 × 6 001 × 4 = 240 040 000 bytes of opaque white. Identical rows with
  // no filter and run-length deflate compress to a small file, so only the header states the size.
  ASSERT_TRUE(wide);
  write_bytes(dir / "huge.png", *wide);
  const auto page = "'" + (dir / "page.png").string() + "'";
  struct Case {
    const char* name;
    std::string args;
    std::string env;
    std::string err;
  };
  // The missing-file message carries the system's error text. The last case sets PATH to the
  // scratch directory, where no tesseract executable exists.
  const Case cases[] = {
      {"not an image", "'" + (dir / "text.png").string() + "'", "",
       "camera: could not read " + (dir / "text.png").string() + ": unrecognised image format\n"},
      {"missing file", "'" + (dir / "absent.png").string() + "'", "",
       "camera: could not read " + (dir / "absent.png").string() + ": No such file or directory\n"},
      {"too large", "'" + (dir / "huge.png").string() + "'", "",
       "camera: This image is too large for text recognition. Try a smaller scan.\n"},
      {"language fails validation", page + " --language ../eng", "",
       "camera: That recognition language is not available. Choose another language and try again.\n"},
      // Codes that only look like languages get the same answer, before tesseract runs.
      {"language not offered", page + " --language xyz", "",
       "camera: That recognition language is not available. Choose another language and try again.\n"},
      {"language in capitals", page + " --language ENG", "",
       "camera: That recognition language is not available. Choose another language and try again.\n"},
      {"tesseract's script detection", page + " --language osd", "",
       "camera: That recognition language is not available. Choose another language and try again.\n"},
      {"tesseract missing", page, "PATH='" + dir.path().string() + "'",
       "camera: Text recognition is not installed. You can still keep and export the image.\n"},
  };
  // Each failure must exit with 1, print nothing on standard output and write exactly the one
  // expected line to standard error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recognition run = run_recognize(c.args, dir.path(), c.env);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// SIGINT, SIGTERM or SIGHUP while tesseract runs: the program ends by that signal, and
// neither tesseract (here a stand-in that waits) nor the temporary PNG it was given outlives
// it, alone or under --make-pdf.
TEST(RecognizeLaunch, ASignalEndsTesseractAndRemovesTheTemporaryPng) {
  test_support::ScratchDir dir("recognize-signal");
  write_page(dir / "page.png", {400, 200, {"Hello"}, 30, 0});
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "out");
  const fs::path fake = dir / "bin" / "tesseract";
  // The script writes its own pid and then execs sleep, so that same pid stays alive for 60
  // seconds and is the process whose end is checked.
  std::ofstream(fake) << "#!/bin/sh\necho $$ > \"$FAKE_TESSERACT_PID\"\nexec sleep 60\n";
  fs::permissions(fake, fs::perms(0755));
  // Under --make-pdf the output directory is checked too: an interrupted run must leave no
  // document behind.
  const std::vector<std::vector<std::string>> modes = {
      {"--recognize", dir / "page.png"},
      {"--make-pdf", dir / "out" / "doc.pdf", dir / "page.png", "--recognize"},
  };
  for (const auto& mode : modes) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(mode.front() + " " + strsignal(sig));
      const fs::path pid_file = dir / "tesseract.pid";
      // A pid left by the previous signal's run would end the wait below at once.
      fs::remove(pid_file);
      const pid_t camera = ::fork();
      ASSERT_GE(camera, 0);
      if (camera == 0) {
        ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        ::setenv("FAKE_TESSERACT_PID", pid_file.c_str(), 1);
        std::vector<std::string> args = {CAMERA_BINARY_DIR "/apps/camera/camera"};
        args.insert(args.end(), mode.begin(), mode.end());
        std::vector<char*> argv;
        // Each string in args outlives execv, so the pointers stay valid; exit code 127 marks an
        // exec that failed.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      // Wait (bounded) until the stand-in has started and said who it is.
      pid_t tesseract = -1;
      // The wait is bounded at 2000 × 10 ms, about 20 seconds.
      for (int i = 0; i < 2000 && tesseract <= 0; ++i) {
        // A missing, empty or half-written file makes the extraction fail and store 0, so the loop
        // continues until a positive pid is read.
        std::ifstream(pid_file) >> tesseract;
        if (tesseract <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(tesseract, 0);
      ASSERT_EQ(::kill(camera, sig), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(camera, &status, 0), camera);
      // The program must end by the signal itself rather than exit normally, so a parent shell
      // sees the interruption.
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_TRUE(test_support::wait_until_ended(tesseract));
      EXPECT_TRUE(fs::is_empty(dir / "tmp"));
      EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
  }
}

}  // namespace
}  // namespace camera
