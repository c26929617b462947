#include "runtime/ui/host/window_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "runtime/ui/host/app.hpp"
#include "runtime/ui/host/test_support/xvfb.hpp"
#include "runtime/ui/paint/painter.hpp"

namespace ui {
namespace {

struct Seen {
  std::vector<Event> events;
  int paints = 0;
  int ticks = 0;
  std::uint8_t active = 0;
  Rect layout;
  bool destroyed = false;
  std::atomic<bool> pressed = false;  // read by the driver thread
};

class RecordingApp final : public App {
 public:
  explicit RecordingApp(Seen& seen) : seen_(seen) {}
  ~RecordingApp() override { seen_.destroyed = true; }
  std::string_view type_name() const override { return "RecordingApp"; }
  void tick() override { ++seen_.ticks; }
  void layout(Rect content) override {
    seen_.layout = content;
    App::layout(content);
  }
  void paint(Painter& painter) override {
    ++seen_.paints;
    painter.fill_rect(content_rect(), Color::rgb(0x204060));
    dirty_ = false;
  }
  bool handle_event(const Event& event) override {
    seen_.events.push_back(event);
    if (event.kind == Event::Kind::PointerPress) seen_.pressed = true;
    dirty_ = true;
    return true;
  }
  void set_active(std::uint8_t active) override { seen_.active = active; }
  void damage(std::vector<Rect>& rects) const override {
    if (dirty_) rects.push_back(content_rect());
  }

 private:
  Seen& seen_;
  bool dirty_ = true;
};

int xdotool(const std::string& display, const std::string& args) {
  // Bounded, so that a window that never appears fails the test instead of hanging it.
  return std::system(("DISPLAY=" + display + " timeout 20 xdotool " + args + " >/dev/null 2>&1").c_str());
}

TEST(WindowHost, DeliversAClickAndClosesCleanly) {
  testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", xvfb.display().c_str(), 1);

  Seen seen;
  LaunchConfig config;
  config.window_title = "Window Host Test";
  config.app_factory = [&seen] { return std::make_unique<RecordingApp>(seen); };
  config.default_window_size = [] { return Size{640, 400}; };

  std::atomic<bool> finished = false;
  std::thread driver([&] {
    // Stops when the loop has ended, whatever the reason. The window can still move while it maps (it is centred), so a
    // click may land beside it: click again until one arrives.
    for (int i = 0; i < 50 && !seen.pressed && !finished; ++i) {
      xdotool(xvfb.display(),
              "search --sync --onlyvisible --name '^Window Host Test$' mousemove --window %1 120 80 click 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Keep asking to close until the loop has ended, in case the first request races the map.
    for (int i = 0; i < 100 && !finished; ++i) {
      xdotool(xvfb.display(), "key ctrl+q");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const int code = run_window(config, LaunchArgs{}, "test");
  finished = true;
  driver.join();
  unsetenv("DISPLAY");

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen.destroyed);
  EXPECT_GE(seen.paints, 1);
  EXPECT_EQ(seen.layout, (Rect{0, 0, 640, 400}));
  const auto press =
      std::ranges::find_if(seen.events, [](const Event& e) { return e.kind == Event::Kind::PointerPress; });
  ASSERT_NE(press, seen.events.end()) << "no click reached the application";
  EXPECT_EQ(press->position, (Point{120, 80}));
  EXPECT_EQ(press->button, PointerButton::Primary);
  EXPECT_TRUE(std::ranges::any_of(seen.events, [](const Event& e) { return e.kind == Event::Kind::PointerRelease; }));
}

}  // namespace
}  // namespace ui
