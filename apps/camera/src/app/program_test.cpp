// End-to-end checks of the camera program: launch modes, exit codes and output lines.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "apps/camera/src/app/launch_hooks.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/ui/host/test_support/xvfb.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

// The exit code and combined output of one run. The code stays -1 when the pipe could not be
// opened, or when the program did not exit normally, for example when a timeout or a signal ended
// it.
struct Outcome {
  int code = -1;
  std::string output;  // standard output and standard error together
};

// Runs the program through the shell with the given arguments (already quoted).
Outcome run_camera(const std::string& args, const std::string& env = "") {
  // `env` is any shell text placed before the binary: variable assignments, or a statement such as
  // "ulimit -f 10;". The trailing 2>&1 folds standard error into the captured pipe, so both
  // streams land in `output` in the order they were written.
  const std::string command = env + " " CAMERA_BINARY_DIR "/apps/camera/camera " + args + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  // pclose returns the wait status. Only a normal exit yields its code; anything else is reported
  // as -1.
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A file that cannot be opened yields an empty vector, and probing or decoding that vector then
// fails.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Removes what an earlier run left behind but does not create the folder; tests that need it call
// create_directories themselves.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / name;
  fs::remove_all(dir);
  return dir;
}

TEST(Program, ShotWritesThePngAndItsLine) {
  const fs::path dir = fresh_dir("program-shot");
  fs::create_directories(dir);
  const fs::path png = dir / "settings.png";
  // "abc" does not parse as a width, so the default 1280 is kept, while "+300" is taken as 300, as
  // the size checks below show.
  const Outcome out = run_camera("--shot " + png.string() + " --screen settings --width abc --height +300");
  EXPECT_EQ(out.code, 0) << out.output;
  EXPECT_EQ(out.output, "so.zuvo.camera: wrote shot to " + png.string() + "\n");
  const auto info = image::probe(read_bytes(png));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 1280u);  // a width that does not parse keeps the default
  EXPECT_EQ(info->height, 300u);
}

TEST(Program, FailuresExitWithAMessageAndNoSuccessLine) {
  const fs::path dir = fresh_dir("program-failures");
  fs::create_directories(dir);
  const fs::path file = dir / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  // Argument mistakes exit with 2 (bad option, missing value, zero size, unknown enum); failures
  // while doing the work exit with 1. For example, 10000x10000 is 100,000,000 pixels, over the
  // 67,108,864 (8192 × 8192) cap.
  const Case cases[] = {
      {"--shot " + (dir / "missing" / "x.png").string(), 1, "could not write"},
      {"--shot " + (dir / "zero.png").string() + " --size 0x10", 2, "--size"},
      {"--emit-photos " + file.string(), 1, "could not emit sample photos: "},
      {"--emit-photos " + (file / "sub").string(), 1, "could not emit sample photos: "},
      {"--frobnicate", 2, "unknown option '--frobnicate'"},
      {"--screen", 2, "needs a value"},
      {"--shot -", 2, "'-' (standard output) is not supported"},
      {"--shot " + dir.string(), 1, "it is a folder"},
      {"--shot " + (dir / "wide.png").string() + " --size 32767x8", 1, "each side must be 1 to 32766"},
      {"--shot " + (dir / "big.png").string() + " --width 10000 --height 10000", 1, "at most 67108864 pixels"},
      {"--size 20000x20000", 1, "cannot open a window: 20000x20000 pixels cannot be drawn"},
      {"--shot " + (dir / "w.png").string() + " --width 0", 2, "option '--width' expects a number of pixels"},
      {"--shot " + (dir / "h.png").string() + " --height=+0", 2, "option '--height' expects a number of pixels"},
      {"--screen bogus", 2, "option '--screen' expects camera, scanner, documents or settings, got 'bogus'"},
      {"--shot " + (dir / "m.png").string() + " --mode bogus", 2, "option '--mode' expects photo or video"},
      {"--camera-state bogus", 2, "option '--camera-state' expects no-device, permission or error"},
      // Options before and after the file they belong to.
      {"--recognize --language spa " + (dir / "absent.png").string(), 1,
       "could not read " + (dir / "absent.png").string()},
      {(dir / "absent.png").string() + " --recognize", 1, "could not read " + (dir / "absent.png").string()},
      {"--make-pdf --recognize " + (dir / "o.pdf").string() + " " + (dir / "absent.png").string(), 1, "absent.png"},
  };
  for (const auto& c : cases) {
    const Outcome out = run_camera(c.args);
    EXPECT_EQ(out.code, c.code) << c.args << "\n" << out.output;
    EXPECT_NE(out.output.find(c.says), std::string::npos) << c.args << "\n" << out.output;
    // A failing run must print no success line and no display hint. Every line it does print must
    // carry the program prefix.
    EXPECT_EQ(out.output.find("wrote"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("--shot PATH (for example"), std::string::npos) << out.output;  // not a display problem
    std::istringstream lines(out.output);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("camera: ")) << line;
  }
  // None of the failing runs may leave a file or folder behind: not the missing parent, not a file
  // named "-", not a half-made PDF.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "-"));
  EXPECT_FALSE(fs::exists(dir / "o.pdf"));

  // Past the file size limit, as on a full disk: the earlier shot stays as it was.
  std::ofstream(dir / "kept.png") << "old";
  // ulimit applies only to the shell that runs the program, so writing the PNG hits the file size
  // limit and the write fails with EFBIG ("File too large").
  const Outcome limited = run_camera("--shot " + (dir / "kept.png").string(), "ulimit -f 10;");
  EXPECT_EQ(limited.code, 1) << limited.output;
  EXPECT_EQ(limited.output, "camera: could not write " + (dir / "kept.png").string() + ": File too large\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(dir / "kept.png").rdbuf()), {}), "old");
  // Exactly two entries means nothing partial or temporary was left next to kept.png.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // a-file, kept.png
}

// The README's "Command line" block is the reference: --help prints exactly it, and every
// option the program accepts has its line of help.
TEST(Program, HelpIsTheReadmeCommandLineAndExplainsEveryOption) {
  const Outcome out = run_camera("--help");
  EXPECT_EQ(out.code, 0) << out.output;
  std::ifstream readme(CAMERA_SOURCE_DIR "/README.md");
  const std::string text{std::istreambuf_iterator<char>(readme), {}};
  const auto section = text.find("## Command line");
  ASSERT_NE(section, std::string::npos);
  // The +4 skips the opening fence and its newline. The comparison takes everything up to, but not
  // including, the closing fence.
  const auto open = text.find("```\n", section) + 4;
  const auto close = text.find("```", open);
  EXPECT_EQ(out.output, text.substr(open, close - open));

  const ui::LaunchConfig config = launch_config();
  // Every flag, value and mode option the launch configuration accepts must have a non-empty entry
  // in option_help.
  for (const auto* list : {&config.flag_options, &config.value_options, &config.mode_options}) {
    for (const auto& option : *list) {
      const auto help = std::ranges::find(config.option_help, option, &ui::OptionHelp::option);
      ASSERT_NE(help, config.option_help.end()) << option;
      EXPECT_FALSE(help->text.empty()) << option;
    }
  }
}

// Output that never reaches its file is a failure, whatever printed it.
TEST(Program, OutputThatCannotBeWrittenFailsTheRun) {
  const fs::path dir = fresh_dir("program-full");
  fs::create_directories(dir);
  const fs::path qr = dir / "qr.png";
  const Frame frame = qr_sample_frame(0, 300, 300, "https://example.com/").frame;
  const auto png = image::encode_png(frame.pixels, frame.width, frame.height);
  ASSERT_TRUE(png);
  std::ofstream(qr, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // Each command prints something to standard output; with that stream on /dev/full, every one
  // must fail.
  const std::string args[] = {"--help",
                              "--version",
                              "--read-codes " + qr.string(),
                              "--list-actions",
                              "--shot " + (dir / "shot.png").string(),
                              "--emit-photos " + (dir / "photos").string()};
  for (const auto& arg : args) {
    SCOPED_TRACE(arg);
    // Standard error into the pipe, standard output into a full device.
    const auto run = test_support::run_command("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " CAMERA_BINARY_DIR
                                               "/apps/camera/camera " +
                                               arg + " 2>&1 >/dev/full");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("camera: could not write to standard output"), std::string::npos) << run.output;
  }
}

// A JPEG file cut short decodes as a picture with a grey end; no file command takes it for the
// whole one.
TEST(Program, ACutOffJpegIsAnErrorForEveryFileCommand) {
  const fs::path dir = fresh_dir("program-cut-jpeg");
  fs::create_directories(dir);
  const Frame frame = qr_sample_frame(0, 600, 600, "https://example.com/cut").frame;
  const auto jpeg = image::encode_jpeg(frame.pixels, frame.width, frame.height, 90);
  ASSERT_TRUE(jpeg);
  const fs::path cut = dir / "cut.jpg";
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size() * 2 / 3));
  const fs::path pdf = dir / "out.pdf";
  const std::string commands[] = {"--read-codes " + cut.string(), "--recognize " + cut.string(),
                                  "--make-pdf " + pdf.string() + " " + cut.string()};
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const Outcome out = run_camera(command);
    EXPECT_EQ(out.code, 1) << out.output;
    EXPECT_NE(out.output.find("incomplete or damaged JPEG"), std::string::npos) << out.output;
  }
  // A failed --make-pdf must leave no output file.
  EXPECT_FALSE(fs::exists(pdf));
}

// Each file's line is out as soon as the file is read: a run stopped halfway has shown what it
// found so far.
TEST(Program, ReadCodesPrintsEachFileAsItIsRead) {
  const fs::path dir = fresh_dir("program-read-progress");
  fs::create_directories(dir);
  const auto write_png = [&](const fs::path& path, const Frame& frame) {
    const auto png = image::encode_png(frame.pixels, frame.width, frame.height);
    ASSERT_TRUE(png);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  };
  write_png(dir / "first.png", qr_sample_frame(0, 300, 300, "first").frame);
  // A blank 4000 × 4000 image takes a while to search. Twelve copies keep the run busy long after
  // the first file is done.
  write_png(dir / "large.png", Frame::blank(4000, 4000));  // slow to search, to stop the run within
  std::vector<std::string> args = {CAMERA_BINARY_DIR "/apps/camera/camera", "--read-codes", dir / "first.png"};
  for (int i = 0; i < 12; ++i) args.push_back(dir / "large.png");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, the pipe's write end becomes standard output and both original descriptors are
  // closed. If execv fails, _exit(127) leaves without running the test's own cleanup.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // The char pointers point into `args`, which stays alive and unchanged until execv.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string first_line;
  char ch = 0;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') first_line += ch;
  ::kill(pid, SIGKILL);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the first line came only when the run ended";
  EXPECT_NE(first_line.find(R"("payload":"first")"), std::string::npos) << first_line;
}

TEST(Program, ShotsDiskVariable) {
  const struct {
    std::optional<std::string_view> value;
    bool on;
  } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
  for (const auto& c : cases) EXPECT_EQ(shots_disk_enabled(c.value), c.on) << c.value.value_or("(unset)");
}

TEST(Program, EmitPhotosWritesSixPhotosIntoFreshAndExistingFolders) {
  const fs::path dir = fresh_dir("program-emit") / "nested" / "photos";
  // Two rounds into the same nested folder. The first round creates the folders; the second adds
  // to them, so the counts become 5 × round JPEGs and `round` PNGs.
  for (std::size_t round = 1; round <= 2; ++round) {
    const Outcome out = run_camera("--emit-photos " + dir.string());
    ASSERT_EQ(out.code, 0) << out.output;
    EXPECT_EQ(out.output, "camera: wrote sample photos to " + dir.string() + "\n");
    std::vector<fs::path> jpegs;
    std::vector<fs::path> pngs;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name.starts_with("IMG_")) << name;
      (entry.path().extension() == ".png" ? pngs : jpegs).push_back(entry.path());
    }
    EXPECT_EQ(jpegs.size(), 5 * round);
    ASSERT_EQ(pngs.size(), round);
    // Sizes and the code payload are checked only in the first round, when there is exactly one
    // PNG.
    if (round == 2) break;
    for (const auto& jpeg : jpegs) {
      const auto info = image::probe(read_bytes(jpeg));
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->width, 960u);
      EXPECT_EQ(info->height, 640u);
    }
    const auto qr = image::decode_png(read_bytes(pngs.front()));
    ASSERT_TRUE(qr) << qr.error();
    EXPECT_EQ(qr->width, 900u);
    // The emitted PNG must decode back to the sample Wi-Fi payload.
    const auto hit = decode_still(frame_to_luma(Frame{qr->pixels, qr->width, qr->height}));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->raw, kSampleWifiPayload);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later second round gets new names
  }
}

TEST(Program, ReadCodesPrintsAJsonLinePerCodeAndWritesNothing) {
  const fs::path dir = fresh_dir("program-read-codes");
  fs::create_directories(dir);
  const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  };
  const auto png = [](const Frame& frame) {
    return image::encode_png(frame.pixels, frame.width, frame.height).value();
  };
  // Two codes side by side; one payload carries an escape sequence and a bell.
  const Frame left = qr_sample_frame(0, 400, 400, "https://example.com/a").frame;
  // This payload contains ESC and BEL control bytes, to check how they are escaped in the JSON
  // output.
  const Frame right = qr_sample_frame(1, 400, 400, "say \x1B[31mhi\x07").frame;
  Frame both = Frame::blank(800, 400);
  for (std::size_t y = 0; y < 400; ++y) {
    // At 4 bytes per pixel, a 400-pixel row is 1600 bytes and an 800-pixel row is 3200 bytes. The
    // right code is copied to byte 1600 of each combined row.
    std::copy_n(left.pixels.begin() + static_cast<std::ptrdiff_t>(y * 1600), 1600,
                both.pixels.begin() + static_cast<std::ptrdiff_t>(y * 3200));
    std::copy_n(right.pixels.begin() + static_cast<std::ptrdiff_t>(y * 1600), 1600,
                both.pixels.begin() + static_cast<std::ptrdiff_t>(y * 3200 + 1600));
  }
  const std::string two = write("two.png", png(both));
  const std::string none = write("none.png", png(sample_frame(2, 200, 100)));
  // The two bytes "{}" are not an image despite the .png name.
  const std::string text = write("text.png", {'{', '}'});
  const std::string big = (dir / "big.png").string();
  std::ofstream(big).close();
  // resize_file grows the empty file to 70,000,000 bytes, over the 64 MiB (67,108,864) read limit,
  // without writing the data.
  fs::resize_file(big, 70'000'000);
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  };
  // The folder listing taken now is compared at the end, to prove --read-codes creates or removes
  // nothing.
  const auto before = listing();

  const Outcome read = run_camera("--read-codes " + two + " " + none);
  EXPECT_EQ(read.code, 0) << read.output;
  std::vector<nlohmann::json> lines;
  std::istringstream stream(read.output);
  for (std::string line; std::getline(stream, line);) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << line;
    lines.push_back(json);
  }
  // Two lines come from the codes in two.png, in either order, hence the set of payloads; the
  // third line is the error for none.png.
  ASSERT_EQ(lines.size(), 3u) << read.output;
  std::set<std::string> payloads;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["file"], two);
    EXPECT_EQ(lines[i]["corners"].size(), 4u);
    payloads.insert(lines[i]["payload"].get<std::string>());
    const bool link = lines[i]["payload"] == "https://example.com/a";
    EXPECT_EQ(lines[i]["kind"], link ? "website" : "plain_text");
    EXPECT_EQ(lines[i]["label"], link ? "Website" : "Plain text");
    EXPECT_EQ(lines[i]["format"], "QRCode");
  }
  EXPECT_EQ(payloads, (std::set<std::string>{"https://example.com/a", "say \x1B[31mhi\x07"}));
  // No raw ESC byte may reach the output, even though the payload contained one.
  EXPECT_EQ(read.output.find('\x1B'), std::string::npos) << "control characters are escaped";
  EXPECT_EQ(lines[2], (nlohmann::json{{"file", none}, {"error", "No code found in that photo"}}));

  // Every symbology the scanner reads, named by its format, products and books by their kind.
  const std::array<std::array<const char*, 3>, 14> symbols{{
      {"ean13.png", "EAN-13", "product"},
      {"ean13-isbn.png", "EAN-13", "book"},
      {"ean8.png", "EAN-8", "product"},
      {"upca.png", "UPC-A", "product"},
      {"upce.png", "UPC-E", "product"},
      {"code128.png", "Code128", "plain_text"},
      {"code39.png", "Code39", "plain_text"},
      {"code93.png", "Code93", "plain_text"},
      {"itf.png", "ITF", "plain_text"},
      {"codabar.png", "Codabar", "plain_text"},
      {"datamatrix.png", "DataMatrix", "website"},
      {"aztec.png", "Aztec", "plain_text"},
      {"pdf417.png", "PDF417", "plain_text"},
      {"microqr.png", "MicroQRCode", "plain_text"},
  }};
  std::string files;
  for (const auto& symbol : symbols) {
    files += " " + (fs::path(CAMERA_SOURCE_DIR) / "apps/camera/src/codes/testdata" / symbol[0]).string();
  }
  const Outcome every = run_camera("--read-codes" + files);
  EXPECT_EQ(every.code, 0) << every.output;
  std::istringstream every_lines(every.output);
  std::size_t index = 0;
  // Lines are paired with the table by position. The loop stops at the table's length, and `index`
  // must reach all 14 entries.
  for (std::string line; std::getline(every_lines, line) && index < symbols.size(); ++index) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(json.value("format", ""), symbols[index][1]) << line;
    EXPECT_EQ(json.value("kind", ""), symbols[index][2]) << line;
  }
  EXPECT_EQ(index, symbols.size()) << every.output;

  // Two of the three files cannot be read, so the run exits with 1. It still reports the readable
  // file and prints the count of failures.
  const Outcome unread = run_camera("--read-codes " + text + " " + big + " " + two);
  EXPECT_EQ(unread.code, 1) << unread.output;
  EXPECT_NE(unread.output.find(R"({"file":")" + big + R"(","error":"larger than 64 MiB"})"), std::string::npos)
      << unread.output;
  EXPECT_NE(unread.output.find(R"({"file":")" + text + R"(","error":"not a readable image)"), std::string::npos);
  EXPECT_NE(unread.output.find("camera: could not read 2 of 3 files\n"), std::string::npos) << unread.output;
  EXPECT_NE(unread.output.find("https://example.com/a"), std::string::npos) << "the readable file is still read";

  // With no file after --read-codes, it is a usage error.
  EXPECT_EQ(run_camera("--read-codes").code, 2);
  EXPECT_EQ(listing(), before);
}

TEST(Program, WindowOpensTakesAClickAndQuits) {
  ui::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  const std::string display = "DISPLAY=" + xvfb.display();
  const fs::path dir = fresh_dir("program-window");
  std::atomic<bool> finished = false;
  // The driver waits for a visible window titled exactly "Camera", focuses it, clicks inside it,
  // then sends Ctrl+Q until the program ends.
  std::thread driver([&] {
    std::system((display + " timeout 20 xdotool search --sync --onlyvisible --name '^Camera$' windowfocus --sync "
                           "mousemove --window %1 200 150"
                           " click 1 >/dev/null 2>&1")
                    .c_str());
    // Ask again until the program has ended: a first request can arrive before the window
    // takes keys. Bounded, so a program that never quits fails instead of hanging.
    for (int i = 0; i < 150 && !finished; ++i) {
      std::system((display + " timeout 20 xdotool key ctrl+q >/dev/null 2>&1").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const Outcome out =
      run_camera("", display + " CAMERA_DIR=" + dir.string() + " XDG_DATA_HOME=" + (dir / "data").string() +
                         " timeout 60");  // a program that never quits fails the test (status 124)
  finished = true;
  driver.join();
  EXPECT_EQ(out.code, 0) << out.output;
  // A clean open, click and quit prints no prefixed error line and no "ERROR".
  EXPECT_EQ(out.output.find("camera:"), std::string::npos) << out.output;
  EXPECT_EQ(out.output.find("ERROR"), std::string::npos) << out.output;
}

}  // namespace
}  // namespace camera
