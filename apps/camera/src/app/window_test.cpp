// The real window under a private X server, driven with xdotool as a person would: clicks on
// the chips, the Settings sheet and the shutter, the wheel on a large sheet.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "apps/camera/src/codes/scan_image.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/history.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/sane.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/host/test_support/xvfb.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the camera window in the background, with the test's home, library and camera.
class Window {
 public:
  Window(const std::string& display, const fs::path& home, const std::string& extra_env = "") : display_(display) {
    const std::string env =
        "DISPLAY=" + display + " HOME=" + (home / "home").string() + " XDG_DATA_HOME=" + (home / "data").string() +
        " XDG_CONFIG_HOME=" + (home / "config").string() + " CAMERA_DIR=" + (home / "Camera").string() +
        " CAMERA_TEST_DEVICE_DIR=" + (home / "dev").string() +
        " CAMERA_TEST_CAMERA='videotestsrc is-live=true pattern=ball'" +
        // Off the desktop's bus: a Camera running there would take this window's start over.
        " DBUS_SESSION_BUS_ADDRESS=disabled: " + extra_env;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string command = env + " timeout 120 " CAMERA_BINARY_DIR "/apps/camera/camera >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The window's id, once it is shown; a busy server may refuse a connection now and then,
    // so every request is tried again.
    for (int attempt = 0; attempt < 100 && window_.empty(); ++attempt) {
      std::istringstream ids(xdotool("search --onlyvisible --name '^Camera$'"));
      ids >> window_;
      if (window_.empty()) std::this_thread::sleep_for(100ms);
    }
  }
  ~Window() { quit(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool shown() const { return !window_.empty(); }
  const std::string& id() const { return window_; }

  std::string xdotool(const std::string& args) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string out =
          test_support::run_command("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null; echo \"$?\"").output;
      const auto last = out.find_last_of('\n', out.size() - 2);
      const std::string status = out.substr(last == std::string::npos ? 0 : last + 1);
      if (status == "0\n") return out.substr(0, last == std::string::npos ? 0 : last + 1);
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  // A click at window coordinates; the pointer stays there.
  void click(int x, int y, int button = 1) const {
    xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
            std::to_string(button));
    std::this_thread::sleep_for(300ms);
  }

  // The window's pixels, straight from the server.
  image::RgbaImage capture(const fs::path& png) const {
    std::system(("DISPLAY=" + display_ + " import -window " + window_ + " " + png.string() + " 2>/dev/null").c_str());
    std::ifstream in(png, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = image::decode(bytes);
    return decoded ? std::move(*decoded) : image::RgbaImage{};
  }

  // Ctrl+Q until the program has ended; bounded.
  void quit() {
    if (pid_ <= 0) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      if (attempt % 5 == 0) xdotool("key --window " + window_ + " ctrl+q");
      std::this_thread::sleep_for(100ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string display_;
  pid_t pid_ = -1;
  std::string window_;
};

std::array<int, 3> pixel(const image::RgbaImage& picture, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4;
  return {picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2]};
}

bool grid_kept(const fs::path& home) {
  const test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  const auto session = DocumentSession::on_disk();
  return read_settings(session->document()).grid;
}

std::vector<ScanRecord> scans_kept(const fs::path& home) {
  const test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  const auto session = DocumentSession::on_disk();
  return read_scan_history(session->document());
}

// Changes the stored settings as the Settings sheet would, before a window starts.
void keep_settings(const fs::path& home, const std::vector<CameraAction>& changes) {
  const test_support::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  const auto session = DocumentSession::on_disk();
  ASSERT_TRUE(ensure_initialised(session->document()));
  for (const CameraAction& change : changes) ASSERT_TRUE(commit(session->document(), session->history(), change));
}

// What exiftool reads in a file, as JSON.
nlohmann::json exif_of(const fs::path& file) {
  const auto parsed = nlohmann::json::parse(
      test_support::run_command("exiftool -j -G1 '" + file.string() + "' 2>/dev/null").output, nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json::object();
}

// The photos in the library, oldest name first.
std::vector<fs::path> photos_in(const fs::path& library) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(library, ec)) {
    if (entry.path().filename().string().starts_with("IMG_")) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A picture of the sample Wi-Fi code, as a file.
fs::path write_code_picture(const fs::path& folder) {
  const Frame frame = qr_sample_frame(4, 640, 480, kSampleWifiPayload).frame;
  const auto png = image::encode_png(frame.pixels, frame.width, frame.height);
  const fs::path path = folder / "code.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return path;
}

// The pixels of a rectangle, row by row.
std::vector<std::uint8_t> region(const image::RgbaImage& picture, int x, int y, int w, int h) {
  std::vector<std::uint8_t> out;
  if (picture.width < static_cast<std::uint32_t>(x + w) || picture.height < static_cast<std::uint32_t>(y + h))
    return out;
  for (int row = y; row < y + h; ++row) {
    const auto* start = picture.pixels.data() + (static_cast<std::size_t>(row) * picture.width + x) * 4;
    out.insert(out.end(), start, start + static_cast<std::size_t>(w) * 4);
  }
  return out;
}

bool is_accent(std::array<int, 3> rgb) { return rgb[0] > 200 && rgb[1] > 80 && rgb[1] < 160 && rgb[2] < 80; }

// Clicks "Choose image" on the Codes screen without a camera, once the button is drawn: a busy
// machine may take a while to switch screens after the key that asks for it.
constexpr int kChooseImageX = 475;
constexpr int kChooseImageY = 477;
bool choose_image(const Window& window, const fs::path& folder) {
  const bool drawn = test_support::wait_until(
      [&] {
        const auto picture = window.capture(folder / "choose.png");
        // The button's ground left of its label.
        return picture.width == 1280 && is_accent(pixel(picture, kChooseImageX - 75, kChooseImageY - 12));
      },
      [] { std::this_thread::sleep_for(200ms); }, 60s);
  if (drawn) window.click(kChooseImageX, kChooseImageY);
  return drawn;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    fs::create_directories(home_ / "dev");
    std::ofstream(home_ / "dev" / "video0") << "";
  }

  ui::testing::Xvfb xvfb_;
  test_support::ScratchDir home_{"camera-window"};
};

TEST_F(WindowTest, ChipsSettingsAndTheShutterAnswerClicks) {
  {
    Window window(xvfb_.display(), home_.path());
    ASSERT_TRUE(window.shown());
    std::this_thread::sleep_for(1s);  // the camera opens and its first frames arrive

    // The grid chip (the fourth along the top): the grid goes, and stays gone.
    window.click(251, 31);
    // Settings opens from its button and closes from the dimmed area around the sheet. The
    // window repaints on its own time: each check looks until it shows, within a bound.
    const auto sheet_shown = [&] {
      const auto picture = window.capture(home_ / "settings.png");
      return picture.width == 1280 && pixel(picture, 500, 170) == std::array<int, 3>{34, 34, 39};
    };
    const auto pause = [] { std::this_thread::sleep_for(200ms); };
    window.click(1248, 35);
    EXPECT_TRUE(test_support::wait_until(sheet_shown, pause, 30s));
    const auto open = window.capture(home_ / "open.png");
    ASSERT_EQ(open.width, 1280u);
    const auto [r, g, b] = pixel(open, 40, 400);
    EXPECT_LT(r + g + b, 90) << "the scrim dims the screen";
    window.click(40, 400);
    EXPECT_TRUE(test_support::wait_until([&] { return !sheet_shown(); }, pause, 30s));

    // The shutter writes a photo into the library and its thumbnail appears beside it.
    window.click(640, 736);
    // The ball pattern's black ground fills most of the thumbnail; the square is grey until
    // the thumbnail arrives.
    const auto thumbnail_shown = [&] {
      const auto picture = window.capture(home_ / "thumbnail.png");
      if (picture.width != 1280) return false;
      const auto [tr, tg, tb] = pixel(picture, 30, 720);
      return tr + tg + tb < 60;
    };
    EXPECT_TRUE(test_support::wait_until(
        thumbnail_shown, [] { std::this_thread::sleep_for(200ms); }, 30s));
    const auto photo_saved = [&] {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(home_ / "Camera", error)) {
        if (entry.path().filename().string().starts_with("IMG_")) return true;
      }
      return false;
    };
    EXPECT_TRUE(test_support::wait_until(
        photo_saved, [] { std::this_thread::sleep_for(200ms); }, 30s));
  }
  EXPECT_FALSE(grid_kept(home_.path()));
  {
    Window again(xvfb_.display(), home_.path());
    ASSERT_TRUE(again.shown());
  }
  EXPECT_FALSE(grid_kept(home_.path()));
}

TEST_F(WindowTest, TheWheelScrollsALargeSettingsSheet) {
  Window window(xvfb_.display(), home_.path(), "GDK_SCALE=1.5 CAMERA_SCREEN=settings");
  ASSERT_TRUE(window.shown());
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  // The sheet is drawn once the window's middle is no longer the black of a fresh window.
  image::RgbaImage before;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        before = window.capture(home_ / "before.png");
        return before.width == 1280 && pixel(before, 640, 400) != std::array<int, 3>{0, 0, 0};
      },
      pause, 60s));
  std::this_thread::sleep_for(500ms);
  before = window.capture(home_ / "before.png");
  window.click(640, 400, 5);
  window.click(640, 400, 5);
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        const auto after = window.capture(home_ / "after.png");
        return after.width == 1280 && after.pixels != before.pixels;
      },
      pause, 30s));
}

// At 1280 × 800 the Scanner screen is wide: a viewfinder 950 px across beside the recent
// scans. A Wi-Fi code's card holds three pills in one row, the first at (229, 678) and 30
// high; its close control sits 23 px inside the card's top-right corner.
constexpr int kFirstPillX = 250;
constexpr int kPillY = 693;

TEST_F(WindowTest, TheScannerReadsACodeInTheLiveView) {
  const fs::path code = write_code_picture(home_.path());
  Window window(
      xvfb_.display(), home_.path(),
      "CAMERA_TEST_CAMERA='filesrc location=" + code.string() + " ! pngdec ! imagefreeze is-live=true ! videoscale'");
  ASSERT_TRUE(window.shown());
  window.xdotool("key 3");
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  const auto card_shown = [&] {
    const auto picture = window.capture(home_ / "live.png");
    return picture.width == 1280 && is_accent(pixel(picture, kFirstPillX, kPillY));
  };
  ASSERT_TRUE(test_support::wait_until(card_shown, pause, 30s));
  // A live code is remembered once it is used: the second pill copies the password, and the
  // recent scans show it in place of their empty state.
  const auto history = [&] { return region(window.capture(home_ / "history.png"), 964, 150, 300, 150); };
  const auto empty_history = history();
  window.click(kFirstPillX + 110, kPillY);
  EXPECT_TRUE(test_support::wait_until([&] { return history() != empty_history; }, pause, 30s));
  // Closed, the card stays closed while the same code is in view.
  window.click(213 + 524 - 23, 724 - 128 + 23);
  EXPECT_TRUE(test_support::wait_until([&] { return !card_shown(); }, pause, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(card_shown());
  window.quit();
  const auto scans = scans_kept(home_.path());
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].raw, kSampleWifiPayload);
}

TEST_F(WindowTest, WithoutACameraTheScannerReadsAChosenImage) {
  const fs::path code = write_code_picture(home_.path());
  fs::create_directories(home_ / "no-devices");
  // No portal and no zenity on this bus-less display: the pick command names the file.
  Window window(xvfb_.display(), home_.path(),
                "CAMERA_TEST_DEVICE_DIR=" + (home_ / "no-devices").string() +
                    " DBUS_SESSION_BUS_ADDRESS=disabled: CAMERA_PICK_COMMAND='echo " + code.string() + "'");
  ASSERT_TRUE(window.shown());
  window.xdotool("key 3");
  // "Choose image", centred under the no-camera card's texts.
  ASSERT_TRUE(choose_image(window, home_.path()));
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        const auto picture = window.capture(home_ / "picked.png");
        return picture.width == 1280 && is_accent(pixel(picture, kFirstPillX, kPillY));
      },
      pause, 30s));
  window.quit();
  const auto scans = scans_kept(home_.path());
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].raw, kSampleWifiPayload);
}

// A picture of a barcode from the scanner's test files, held up on a light card: the symbol
// twice its size in the middle of a 1280 x 720 picture, as a file.
fs::path write_barcode_picture(const fs::path& folder, const char* name) {
  const auto symbol = load_scan_image(fs::path(CAMERA_SOURCE_DIR) / "apps/camera/src/codes/testdata" / name, 0);
  EXPECT_TRUE(symbol.has_value()) << name;
  constexpr std::uint32_t kWidth = 1280, kHeight = 720;
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4, 230);
  if (symbol) {
    const image::GreyImage& luma = symbol->grey;
    const std::uint32_t left = (kWidth - luma.width * 2) / 2, top = (kHeight - luma.height * 2) / 2;
    for (std::uint32_t y = 0; y < luma.height * 2; ++y) {
      for (std::uint32_t x = 0; x < luma.width * 2; ++x) {
        const std::uint8_t v = luma.pixels[std::size_t{y / 2} * luma.width + x / 2];
        std::fill_n(&rgba[(std::size_t{top + y} * kWidth + left + x) * 4], 3, v);
      }
    }
  }
  const auto png = image::encode_png(rgba, kWidth, kHeight);
  const fs::path path = folder / (std::string("held-") + name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return path;
}

// The result card's title as tesseract reads it from the window, without its spaces (which it
// may lose): light text on the dark card right of the kind's badge, negated and enlarged for the
// recogniser. The symbology's tag after the title is read as well, less reliably.
std::string card_title(const Window& window, const fs::path& folder) {
  const fs::path shot = folder / "card.png";
  (void)window.capture(shot);
  const fs::path title = folder / "card-title.png";
  const auto run =
      test_support::run_command("convert " + shot.string() + " -crop 300x34+284+604 +repage -negate -resize 300% " +
                                title.string() + " && tesseract " + title.string() + " stdout --psm 7 2>/dev/null");
  std::string text;
  for (const char c : run.output) {
    if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
  }
  return text;
}

bool ocr_available() { return test_support::run_command("command -v tesseract && command -v convert").status == 0; }

// An EAN-13 held in front of the camera shows a product code card, and a picked picture of a
// book's EAN-13 a book card that is kept in the history with its symbology.
TEST_F(WindowTest, BarcodesShowTheirKindOnTheCard) {
  if (!ocr_available()) GTEST_SKIP() << "tesseract or ImageMagick's convert is not installed";
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  {
    const fs::path held = write_barcode_picture(home_.path(), "ean13.png");
    Window window(
        xvfb_.display(), home_.path(),
        "CAMERA_TEST_CAMERA='filesrc location=" + held.string() + " ! pngdec ! imagefreeze is-live=true ! videoscale'");
    ASSERT_TRUE(window.shown());
    window.xdotool("key 3");
    std::string title;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          title = card_title(window, home_.path());
          return title.starts_with("Productcode");
        },
        pause, 60s))
        << "card title: " << title;
  }
  {
    const fs::path book = write_barcode_picture(home_.path(), "ean13-isbn.png");
    fs::create_directories(home_ / "no-devices");
    Window window(xvfb_.display(), home_.path(),
                  "CAMERA_TEST_DEVICE_DIR=" + (home_ / "no-devices").string() +
                      " DBUS_SESSION_BUS_ADDRESS=disabled: CAMERA_PICK_COMMAND='echo " + book.string() + "'");
    ASSERT_TRUE(window.shown());
    window.xdotool("key 3");
    ASSERT_TRUE(choose_image(window, home_.path()));
    std::string title;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          title = card_title(window, home_.path());
          return title.starts_with("Book(ISBN)");
        },
        pause, 60s))
        << "card title: " << title;
    window.quit();
  }
  const auto scans = scans_kept(home_.path());
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].raw, "9780306406157");
  EXPECT_EQ(scans[0].format, "EAN-13");
}

// The Documents screen at 1280 × 800: the control panel from (16, 94), 286 wide; the page area
// from (318, 94) to (1264, 730). Its action bar (360 wide, centred at x 791) runs from y 670
// to 714 with 8 px between equal buttons.
constexpr int kActionY = 692;
// x of the action with this index among n buttons.
int action_x(int index, int n) {
  const double width = (360.0 - 8 * (n - 1)) / n;
  return static_cast<int>(611 + index * (width + 8) + width / 2);
}

TEST_F(WindowTest, DocumentsAreScannedEditedAndSavedAsAPdf) {
  test_support::use_sane_test_backend();  // the window inherits it
  const fs::path pdf = home_ / "scans" / "letter.pdf";
  fs::create_directories(pdf.parent_path());
  Window window(
      xvfb_.display(), home_.path(),
      "DBUS_SESSION_BUS_ADDRESS=disabled: CAMERA_PICK_COMMAND='echo " + (home_ / "scans" / "letter").string() + "'");
  ASSERT_TRUE(window.shown());
  window.xdotool("key 4");
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  const auto shot = [&] { return window.capture(home_ / "documents.png"); };
  // The scan button turns orange once a scanner is found and no task runs.
  const auto can_scan = [&] { return is_accent(pixel(shot(), 60, 322)); };
  ASSERT_TRUE(test_support::wait_until(can_scan, pause, 30s));

  // 150 DPI and grey, each from its popover with the keyboard.
  window.click(94, 198);
  window.xdotool("key Up Return");
  window.click(224, 198);
  window.xdotool("key Down Return");

  const auto page_area = [&] { return region(shot(), 600, 150, 380, 480); };
  for (int page = 0; page < 2; ++page) {
    const auto before = page_area();
    window.click(159, 322);
    ASSERT_TRUE(test_support::wait_until([&] { return page_area() != before && can_scan(); }, pause, 30s));
  }
  // The second page: turned, cropped a little narrower from the keyboard, moved first.
  window.click(action_x(0, 4), kActionY);
  window.click(1108, 124);
  window.xdotool("key shift+Left shift+Left shift+Left shift+Left shift+Left");
  window.click(action_x(1, 2), kActionY);
  window.click(1180, 124);
  // Its text read (the copy button then joins the bar), and the document saved.
  window.click(action_x(1, 4), kActionY);
  ASSERT_TRUE(test_support::wait_until([&] { return can_scan(); }, pause, 60s));
  window.click(action_x(2, 5), kActionY);
  window.click(action_x(3, 5), kActionY);
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, pause, 60s));
  window.quit();

  EXPECT_EQ(test_support::run_command("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");
  EXPECT_NE(test_support::run_command("pdfinfo '" + pdf.string() + "'").output.find("Pages:           2"),
            std::string::npos);
  EXPECT_EQ(test_support::run_command("pdftotext '" + pdf.string() + "' - >/dev/null 2>&1; echo $?").output, "0\n");
  // Page 1 is the turned page, wider than high; its crop took 5% off the right of the sheet
  // (1275 × 1754 at 150 DPI) as it was captured, which is now its height.
  std::istringstream images(test_support::run_command("pdfimages -list '" + pdf.string() + "' | tail -n +3").output);
  int number = 0;
  int first_page = 0;
  int first_width = 0;
  int first_height = 0;
  std::string type;
  images >> first_page >> number >> type >> first_width >> first_height;
  EXPECT_EQ(first_page, 1);
  EXPECT_GT(first_width, first_height);
  EXPECT_LT(first_height, 1275 * 96 / 100);
  EXPECT_GT(first_height, 1275 * 90 / 100);
}

// Two stand-in cameras showing SMPTE bars (grey at the left edge, blue at the right), the
// default camera set to the front one. The window starts on it, mirrored while the setting is
// on, and each photo is saved as the viewfinder showed it, with the EXIF a photo manager reads.
TEST_F(WindowTest, TheFrontCameraIsMirroredAndPhotosCarryTheirMetadata) {
  if (test_support::run_command("exiftool -ver >/dev/null 2>&1; echo $?").output != "0\n") {
    GTEST_SKIP() << "exiftool is not installed";
  }
  std::ofstream(home_ / "dev" / "video1") << "";
  const std::string bars = "CAMERA_TEST_CAMERA='videotestsrc is-live=true pattern=smpte'";
  // Left edge of the viewfinder, clear of the chips, the grid and the controls.
  const auto left_edge_blue = [](const image::RgbaImage& picture) {
    const auto [r, g, b] = pixel(picture, 40, 400);
    return r < 64 && g < 64 && b > 150;
  };
  const auto left_edge_grey = [](const image::RgbaImage& picture) {
    const auto [r, g, b] = pixel(picture, 40, 400);
    return r > 150 && g > 150 && b > 150;
  };
  const auto pause = [] { std::this_thread::sleep_for(200ms); };
  keep_settings(home_.path(), {change::SetDefaultFacing{Facing::Front}, change::SetResolution{Resolution::R720p}});

  struct Take {
    bool mirrored;
    const char* extension;
  };
  for (const Take take : {Take{true, ".jpg"}, Take{false, ".png"}}) {
    if (!take.mirrored) {
      keep_settings(home_.path(), {change::SetMirrorFront{false}, change::SetPhotoFormat{PhotoFormat::Png}});
    }
    const std::size_t before = photos_in(home_ / "Camera").size();
    Window window(xvfb_.display(), home_.path(), bars);
    ASSERT_TRUE(window.shown());
    const auto shown_as = [&](bool mirrored) {
      const auto picture = window.capture(home_ / "viewfinder.png");
      return picture.width == 1280 && (mirrored ? left_edge_blue(picture) : left_edge_grey(picture));
    };
    ASSERT_TRUE(test_support::wait_until([&] { return shown_as(take.mirrored); }, pause, 30s));
    window.xdotool("key --window " + window.id() + " space");
    ASSERT_TRUE(test_support::wait_until([&] { return photos_in(home_ / "Camera").size() > before; }, pause, 30s));
    window.quit();

    const fs::path photo = photos_in(home_ / "Camera").back();
    EXPECT_EQ(photo.extension(), take.extension);
    std::ifstream in(photo, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto decoded = take.mirrored ? image::decode_jpeg(bytes) : image::decode_png(bytes);
    ASSERT_TRUE(decoded) << photo;
    EXPECT_TRUE(take.mirrored ? left_edge_blue(*decoded) : left_edge_grey(*decoded)) << photo;

    const nlohmann::json tags = exif_of(photo);
    // "2026:12:13 15:42:23" and "+00:00": a date with its offset.
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", "").size(), 19u) << tags.dump(1);
    EXPECT_EQ(tags.value("ExifIFD:CreateDate", ""), tags.value("ExifIFD:DateTimeOriginal", "-"));
    EXPECT_EQ(tags.value("ExifIFD:OffsetTimeOriginal", "").size(), 6u);
    EXPECT_EQ(tags.value("IFD0:Make", ""), "videotestsrc is-live=true pattern=smpte");
    EXPECT_EQ(tags.value("IFD0:Model", ""), "video1");  // the front camera, the second device
    EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 1280);
    EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 720);
  }
}

}  // namespace
}  // namespace camera
