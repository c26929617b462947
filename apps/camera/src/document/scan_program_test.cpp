// camera --scan and --list-scanners as a user runs them, against SANE's virtual test scanners.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/test_support/process.hpp"
#include "runtime/test_support/sane.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

using Outcome = test_support::ProgramRun;

// The program inherits SANE_CONFIG_DIR, which points at the test scanners.
Outcome run_camera(const test_support::ScratchDir& dir, const std::string& args) {
  // The environment text from sane_child_environment goes in front of the binary's path as one
  // command line, and the scratch directory is handed along with it.
  return test_support::run_apart(test_support::sane_child_environment() + CAMERA_BINARY_DIR "/apps/camera/camera " + args,
                                 dir.path());
}

class ScanProgram : public ::testing::Test {
 protected:
  // Runs once for the suite, before its first test, so the children of both tests find the test
  // backend.
  static void SetUpTestSuite() { test_support::use_sane_test_backend(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  test_support::ScratchDir dir_{"scan-program"};
};

// The test scanner's feeder holds ten sheets: one run takes them all, a progress line each.
TEST_F(ScanProgram, FeederBatchBecomesOneSearchablePdf) {
  const Outcome run = run_camera(
      dir_, "--scan " + path("stack.pdf") + " --device test:0 --source feeder --resolution 150 --color grey");
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.err);
  std::size_t pages = 0;
  for (std::string line; std::getline(lines, line);) {
    // pages counts the lines read so far, so the nth line on standard error must name page n; a
    // page with one word may say word instead of words.
    const std::string start = "camera: page " + std::to_string(++pages) + ": scanned, recognised ";
    EXPECT_TRUE(line.starts_with(start) && (line.ends_with(" words") || line.ends_with(" word"))) << line;
  }
  // Ten lines exactly: an eleventh would raise the count past ten and would also fail the prefix
  // check.
  EXPECT_EQ(pages, 10u) << run.err;
  EXPECT_EQ(run.out, "camera: wrote 10 pages to " + path("stack.pdf") + "\n");
  const auto info = test_support::run_command("pdfinfo " + path("stack.pdf") + " 2>&1 | grep '^Pages:'");
  // The page count is whatever follows the last space of the Pages: line, its newline included.
  EXPECT_EQ(info.output.substr(info.output.find_last_of(' ') + 1), "10\n") << info.output;
}

TEST_F(ScanProgram, ListsTheScannersAndRefusesWhatItCannotDo) {
  const Outcome list = run_camera(dir_, "--list-scanners");
  ASSERT_EQ(list.code, 0) << list.err;
  // Each scanner is listed as its id, a tab and its name, with test:0 first.
  EXPECT_TRUE(list.out.starts_with("test:0\tNoname frontend-tester (test:0)\ntest:1\t")) << list.out;

  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  // Bad option values expect exit code 2 and the other refusals 1; the language case only checks
  // for the program's own message prefix.
  const Case cases[] = {
      {"--scan " + path("a.pdf") + " --device test:9", 1, "not found"},
      {"--scan " + path("a.png"), 1, "the PDF's name must end in .pdf (--scan OUT.pdf)"},
      {"--scan " + path("a.pdf") + " --source tray", 2, "option '--source' expects flatbed, feeder or duplex"},
      {"--scan " + path("a.pdf") + " --resolution 200", 2, "option '--resolution' expects 150, 300 or 600"},
      {"--scan " + path("a.pdf") + " --color sepia", 2, "option '--color' expects color, grey or lineart"},
      {"--scan " + path("a.pdf") + " --language xx", 1, "camera: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = run_camera(dir_, c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Neither the listing nor any refused run left a file in the scratch directory.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace camera
