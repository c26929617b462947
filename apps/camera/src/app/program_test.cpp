// End-to-end checks of the camera program: launch modes, exit codes and output lines.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "apps/camera/src/app/launch_hooks.hpp"
#include "apps/camera/src/scanner/decode.hpp"
#include "runtime/image/image.hpp"
#include "runtime/ui/test_support/xvfb.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string output;  // standard output and standard error together
};

// Runs the program through the shell with the given arguments (already quoted).
Outcome run_camera(const std::string& args, const std::string& env = "") {
  const std::string command = env + " " CAMERA_BINARY_DIR "/apps/camera/camera " + args + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / name;
  fs::remove_all(dir);
  return dir;
}

TEST(Program, ShotWritesThePngAndItsLine) {
  const fs::path dir = fresh_dir("program-shot");
  fs::create_directories(dir);
  const fs::path png = dir / "settings.png";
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
    std::string_view says;
  };
  const Case cases[] = {
      {"--shot " + (dir / "missing" / "x.png").string(), 1, "could not write"},
      {"--shot " + (dir / "zero.png").string() + " --size 0x10", 2, "--size"},
      {"--emit-photos " + file.string(), 1, "could not emit sample photos: "},
      {"--emit-photos " + (file / "sub").string(), 1, "could not emit sample photos: "},
      {"--frobnicate", 2, "unknown option '--frobnicate'"},
      {"--screen", 2, "needs a value"},
  };
  for (const auto& c : cases) {
    const Outcome out = run_camera(c.args);
    EXPECT_EQ(out.code, c.code) << c.args << "\n" << out.output;
    EXPECT_NE(out.output.find(c.says), std::string::npos) << c.args << "\n" << out.output;
    EXPECT_EQ(out.output.find("wrote"), std::string::npos) << out.output;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Program, EmitPhotosWritesSixPhotosIntoFreshAndExistingFolders) {
  const fs::path dir = fresh_dir("program-emit") / "nested" / "photos";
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
    const auto hit = decode_still(frame_to_luma(Frame{qr->rgba, qr->width, qr->height}));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->raw, kSampleWifiPayload);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later second round gets new names
  }
}

TEST(Program, WindowOpensTakesAClickAndQuits) {
  ui::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  const std::string display = "DISPLAY=" + xvfb.display();
  const fs::path dir = fresh_dir("program-window");
  std::thread driver([&] {
    std::system((display + " timeout 20 xdotool search --sync --onlyvisible --name '^Camera$' windowfocus --sync "
                           "mousemove --window %1 200 150"
                           " click 1 >/dev/null 2>&1")
                    .c_str());
    std::system((display + " timeout 20 xdotool key ctrl+q >/dev/null 2>&1").c_str());
  });
  const Outcome out =
      run_camera("", display + " CAMERA_DIR=" + dir.string() + " XDG_DATA_HOME=" + (dir / "data").string());
  driver.join();
  EXPECT_EQ(out.code, 0) << out.output;
  EXPECT_EQ(out.output.find("camera:"), std::string::npos) << out.output;
  EXPECT_EQ(out.output.find("ERROR"), std::string::npos) << out.output;
}

}  // namespace
}  // namespace camera
