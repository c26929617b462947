#include "runtime/ui/host/window_host.hpp"

#include <SDL.h>
#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ui/access/atk_tree.hpp"
#include "runtime/ui/access/atspi_bridge.hpp"
#include "runtime/ui/desktop/session_bus.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/host/window_system.hpp"
#include "runtime/ui/loop/wake.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {
namespace {

// How often an unfocused application that asked for timer ticks is ticked.
constexpr auto kTimerTick = std::chrono::milliseconds(250);

struct SdlSession {
  SdlSession() = default;
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  ~SdlSession() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    // No SDL_Quit: it unloads the X libraries SDL opened at run time, after which their
    // process-lifetime caches show up as unattributable leaks. The process ends right
    // after the loop and the display connection closes with it.
  }
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0;
  int texture_h = 0;
};

// Wakes from other threads arrive as one SDL user event; while one is queued and not yet
// taken, further wakes add nothing.
std::atomic<Uint32> wake_event_type{0};
std::atomic<bool> wake_queued{false};
// Set while the loop waits in GLib's poll rather than in SDL's, which a pushed event does
// not interrupt.
std::atomic<bool> wake_glib{false};

// Set by request_window_present on the UI thread, taken after the tick.
bool present_requested = false;

void push_wake_event() {
  const Uint32 type = wake_event_type.load(std::memory_order_acquire);
  if (type == 0 || wake_queued.exchange(true, std::memory_order_acq_rel)) return;
  SDL_Event event{};
  event.type = type;
  if (SDL_PushEvent(&event) != 1) {
    wake_queued.store(false, std::memory_order_release);
    return;
  }
  if (wake_glib.load(std::memory_order_acquire)) g_main_context_wakeup(nullptr);
}

// --scale, else the desktop's GDK_SCALE, else 1.
double desktop_scale(const LaunchArgs& args) {
  if (args.scale()) return *args.scale();
  if (const char* gdk = std::getenv("GDK_SCALE")) {
    if (const auto scale = parse_scale(gdk)) return *scale;
  }
  return 1.0;
}

// A display that refuses a connection for a moment (a busy server, a session still starting)
// must not stop the program: the window system is tried a few times before giving up.
constexpr int kWindowSystemAttempts = 5;
constexpr auto kWindowSystemPause = std::chrono::milliseconds(200);

// Starts SDL's video on a real window system; SDL's own error when none answers.
std::optional<std::string> start_window_system() {
  // Without this SDL silently falls back to its offscreen driver, whose windows are invisible.
  if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  std::string error;
  for (int attempt = 0; attempt < kWindowSystemAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kWindowSystemPause);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
      if (driver == "x11" || driver == "wayland") return std::nullopt;
      error = "no windowing system found (SDL video driver '" + driver + "')";
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    } else {
      error = SDL_GetError();
    }
  }
  return error;
}

bool has_display_environment() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

Key translate_key(SDL_Keycode code) {
  switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_SPACE: return Key::Space;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    default: return code >= 0x21 && code < 0x7F ? Key::Character : Key::Unknown;
  }
}

Modifiers translate_modifiers(Uint16 mod) {
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0};
}

PointerButton translate_button(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    default: return PointerButton::Primary;
  }
}

// Milliseconds to wait for input before the next tick; -1 waits for input only.
int wait_timeout_ms(const App& app) {
  if (const auto wake = app.next_wake_up()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - MonotonicClock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }
  if (app.needs_timer_ticks()) return static_cast<int>(kTimerTick.count());
  return -1;
}

// GLib's default main context, run by the window loop on the UI thread: D-Bus traffic of
// the accessibility bridge is dispatched there. Owned for the loop's life.
class GlibContext {
 public:
  // Usable only on X11, whose connection can be polled beside GLib's descriptors.
  explicit GlibContext(int x11_fd) : x11_fd_(x11_fd) {
    if (x11_fd_ >= 0 && g_main_context_acquire(nullptr)) {
      owned_ = true;
      wake_glib.store(true, std::memory_order_release);
    }
  }
  GlibContext(const GlibContext&) = delete;
  GlibContext& operator=(const GlibContext&) = delete;
  ~GlibContext() {
    if (!owned_) return;
    wake_glib.store(false, std::memory_order_release);
    g_main_context_release(nullptr);
  }

  bool owned() const { return owned_; }

  // Dispatches what is ready without waiting: a window kept busy by its input still answers
  // D-Bus on every turn.
  void dispatch_ready() { g_main_context_iteration(nullptr, FALSE); }

  // One wait: until the X connection has input, GLib's sources are ready (they are then
  // dispatched) or `timeout_ms` (-1: none) has passed, whichever comes first.
  void wait(int timeout_ms) {
    GMainContext* context = g_main_context_default();
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint glib_timeout = -1;
    gint count = 0;
    for (;;) {
      count =
          g_main_context_query(context, priority, &glib_timeout, fds_.data() + 1, static_cast<gint>(fds_.size() - 1));
      if (static_cast<std::size_t>(count) + 1 <= fds_.size()) break;
      fds_.resize(static_cast<std::size_t>(count) + 1);
    }
    fds_[0] = GPollFD{x11_fd_, G_IO_IN, 0};
    int timeout = timeout_ms;
    if (glib_timeout >= 0 && (timeout < 0 || glib_timeout < timeout)) timeout = glib_timeout;
    g_poll(fds_.data(), static_cast<guint>(count + 1), timeout);
    if (g_main_context_check(context, priority, fds_.data() + 1, count)) g_main_context_dispatch(context);
  }

 private:
  int x11_fd_;
  bool owned_ = false;
  std::vector<GPollFD> fds_ = std::vector<GPollFD>(16);
};

// The longest turn of the loop and its parts, printed at most once a second: what a person
// would feel as a stutter is a turn far longer than a frame.
class TurnReport {
 public:
  // A painted turn's parts after the tick: drawing the screen, handing the picture to the
  // display server, and publishing the accessible tree.
  struct Paint {
    MonotonicClock::duration draw{};
    MonotonicClock::duration show{};
    MonotonicClock::duration publish{};
  };

  explicit TurnReport(std::string prefix) : prefix_(std::move(prefix)) {}

  void add(MonotonicClock::duration whole, MonotonicClock::duration tick, MonotonicClock::duration paint,
           const Paint& parts) {
    ++turns_;
    if (whole > longest_) {
      longest_ = whole;
      tick_ = tick;
      paint_ = paint;
      parts_ = parts;
    }
    const auto now = MonotonicClock::now();
    if (now - printed_ < std::chrono::seconds(1)) return;
    char line[224];
    std::snprintf(line, sizeof line,
                  "%s: loop: %zu turns, longest %.2f ms (tick %.2f ms, paint %.2f ms: draw %.2f ms, show %.2f ms, "
                  "publish %.2f ms)\n",
                  prefix_.c_str(), turns_, ms(longest_), ms(tick_), ms(paint_), ms(parts_.draw), ms(parts_.show),
                  ms(parts_.publish));
    std::cerr << line << std::flush;
    printed_ = now;
    turns_ = 0;
    longest_ = tick_ = paint_ = {};
    parts_ = {};
  }

 private:
  static double ms(MonotonicClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

  std::string prefix_;
  MonotonicClock::time_point printed_{};
  std::size_t turns_ = 0;
  MonotonicClock::duration longest_{};
  MonotonicClock::duration tick_{};
  MonotonicClock::duration paint_{};
  Paint parts_;
};

class WindowLoop {
 public:
  // `desktop_scale` enlarges the whole interface (the desktop's GDK_SCALE or --scale); the
  // display's own density comes on top of it.
  WindowLoop(SdlSession& sdl, App& app, Theme theme, double desktop_scale, const std::string& title,
             std::optional<TurnReport> turns)
      : sdl_(sdl),
        app_(app),
        theme_(std::move(theme)),
        desktop_scale_(desktop_scale),
        glib_(x11_connection_fd(sdl.window)),
        turns_(std::move(turns)) {
    // The accessibility bridge talks D-Bus through GLib, so it needs the loop to run GLib.
    if (glib_.owned() && AtspiBridge::wanted()) {
      access_tree_ = std::make_unique<AtkTree>(title, [this](std::string id) { presses_.push_back(std::move(id)); });
      bridge_ = std::make_unique<AtspiBridge>(access_tree_->root());
    }
  }

  int run() {
    relayout();
    for (;;) {
      SDL_Event event;
      const bool woken = wait(event);
      const auto start = MonotonicClock::now();
      if (woken) {
        do {
          if (!dispatch(event)) return 0;
        } while (SDL_PollEvent(&event));
      }
      // Actions performed by assistive technology, queued by the bridge's callbacks, go in
      // before the tick as a click would.
      for (const std::string& id : std::exchange(presses_, {})) app_.perform_semantic_action(id);
      const auto tick_start = MonotonicClock::now();
      app_.tick();
      const auto ticked = MonotonicClock::now();
      if (std::exchange(present_requested, false)) raise();
      if (size_changed_) relayout();
      damage_.clear();
      app_.damage(damage_);
      bool painted = false;
      TurnReport::Paint parts;
      if (force_paint_ || !damage_.empty()) {
        parts = present();
        painted = true;
      }
      if (painted || placement_changed_) {
        const auto publish_start = MonotonicClock::now();
        publish_tree();
        parts.publish = MonotonicClock::now() - publish_start;
      }
      if (turns_) {
        const auto end = MonotonicClock::now();
        turns_->add(end - start, ticked - tick_start, painted ? end - ticked : MonotonicClock::duration{}, parts);
      }
    }
  }

 private:
  // Waits for the next input; false when the loop must turn without one (a timer, a
  // semantic action).
  bool wait(SDL_Event& event) {
    if (!glib_.owned()) {
      const int timeout = wait_timeout_ms(app_);
      return timeout < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0;
    }
    for (;;) {
      glib_.dispatch_ready();
      if (SDL_PollEvent(&event)) return true;
      if (!presses_.empty()) return false;
      const int timeout = wait_timeout_ms(app_);
      const auto deadline = MonotonicClock::now() + std::chrono::milliseconds(timeout);
      // A wake from another thread pushes an SDL event and wakes GLib's poll; D-Bus traffic
      // alone is dispatched without a tick.
      glib_.wait(timeout);
      if (timeout >= 0 && MonotonicClock::now() >= deadline) return false;
    }
  }

  void publish_tree() {
    placement_changed_ = false;
    if (!access_tree_) return;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdl_.window, &x, &y);
    access_tree_->update(app_.accessibility_tree(),
                         WindowPlacement{.origin = {static_cast<double>(x), static_cast<double>(y)},
                                         .scale = desktop_scale_,
                                         .active = window_active_});
  }

  // Returns false when the application must end.
  bool dispatch(const SDL_Event& sdl_event) {
    Event event;
    if (sdl_event.type != 0 && sdl_event.type == wake_event_type.load(std::memory_order_acquire)) {
      // Taken: the tick that follows collects whatever the waker sent.
      wake_queued.store(false, std::memory_order_release);
      return true;
    }
    switch (sdl_event.type) {
      case SDL_QUIT: return false;
      case SDL_WINDOWEVENT:
        switch (sdl_event.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED: size_changed_ = true; break;
          case SDL_WINDOWEVENT_EXPOSED: force_paint_ = true; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            app_.set_active(1);
            window_active_ = placement_changed_ = true;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            app_.set_active(0);
            window_active_ = false;
            placement_changed_ = true;
            break;
          case SDL_WINDOWEVENT_MOVED: placement_changed_ = true; break;
          case SDL_WINDOWEVENT_LEAVE:
            event.kind = Event::Kind::PointerLeave;
            app_.handle_event(event);
            break;
          case SDL_WINDOWEVENT_CLOSE: return false;
          default: break;
        }
        return true;
      case SDL_MOUSEMOTION:
        event.kind = Event::Kind::PointerMove;
        event.position = logical(sdl_event.motion.x, sdl_event.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        event.kind = sdl_event.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::PointerPress : Event::Kind::PointerRelease;
        event.position = logical(sdl_event.button.x, sdl_event.button.y);
        event.button = translate_button(sdl_event.button.button);
        break;
      case SDL_MOUSEWHEEL: {
        int x = 0;
        int y = 0;
        SDL_GetMouseState(&x, &y);
        event.kind = Event::Kind::Wheel;
        event.position = logical(x, y);
        const double flip = sdl_event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        event.wheel_delta = {flip * sdl_event.wheel.preciseX, flip * sdl_event.wheel.preciseY};
        break;
      }
      case SDL_KEYDOWN: {
        const SDL_Keysym key = sdl_event.key.keysym;
        const Modifiers mods = translate_modifiers(key.mod);
        if (mods.ctrl && (key.sym == SDLK_q || key.sym == SDLK_w)) return false;
        event.kind = Event::Kind::KeyPress;
        event.key = translate_key(key.sym);
        if (event.key == Key::Character) event.character = static_cast<char32_t>(key.sym);
        event.modifiers = mods;
        break;
      }
      default: return true;
    }
    app_.handle_event(event);
    return true;
  }

  void raise() {
    if (SDL_GetWindowFlags(sdl_.window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(sdl_.window);
    SDL_RaiseWindow(sdl_.window);
  }

  Point logical(int x, int y) const { return {x / desktop_scale_, y / desktop_scale_}; }

  void relayout() {
    size_changed_ = false;
    force_paint_ = true;
    int window_w = 0;
    int window_h = 0;
    int pixel_w = 0;
    int pixel_h = 0;
    SDL_GetWindowSize(sdl_.window, &window_w, &window_h);
    SDL_GetRendererOutputSize(sdl_.renderer, &pixel_w, &pixel_h);
    // The display's density becomes the theme's scale: logical coordinates stay the
    // window manager's, painting happens at full pixel resolution.
    const double density = window_w > 0 && pixel_w > 0 ? static_cast<double>(pixel_w) / window_w : 1.0;
    theme_.scale = density * desktop_scale_;
    if (pixel_w != sdl_.texture_w || pixel_h != sdl_.texture_h) {
      if (sdl_.texture) SDL_DestroyTexture(sdl_.texture);
      sdl_.texture = SDL_CreateTexture(sdl_.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       std::max(pixel_w, 1), std::max(pixel_h, 1));
      sdl_.texture_w = pixel_w;
      sdl_.texture_h = pixel_h;
    }
    app_.layout(Rect{0, 0, window_w / desktop_scale_, window_h / desktop_scale_});
  }

  // Draws the screen into the window's texture and shows it; answers how long each took.
  TurnReport::Paint present() {
    force_paint_ = false;
    if (!sdl_.texture) return {};
    const auto draw_start = MonotonicClock::now();
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl_.texture, nullptr, &pixels, &pitch) != 0) return {};
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, sdl_.texture_w, sdl_.texture_h, pitch);
    cairo_t* cr = cairo_create(surface);
    render_app(app_, cr, theme_, text_);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    const auto drawn = MonotonicClock::now();
    SDL_UnlockTexture(sdl_.texture);
    SDL_RenderCopy(sdl_.renderer, sdl_.texture, nullptr, nullptr);
    SDL_RenderPresent(sdl_.renderer);
    app_.mark_clean();
    return {drawn - draw_start, MonotonicClock::now() - drawn, {}};
  }

  SdlSession& sdl_;
  App& app_;
  Theme theme_;
  double desktop_scale_;
  TextRenderer text_{theme_};
  std::vector<Rect> damage_;
  bool size_changed_ = false;
  bool force_paint_ = true;
  bool window_active_ = false;
  bool placement_changed_ = false;
  std::vector<std::string> presses_;
  // Declared in this order so that the bridge leaves the bus before its objects go, and
  // both before the loop gives GLib's context up.
  GlibContext glib_;
  std::unique_ptr<AtkTree> access_tree_;
  std::unique_ptr<AtspiBridge> bridge_;
  std::optional<TurnReport> turns_;
};

}  // namespace

void request_window_present() { present_requested = true; }

int run_window(const LaunchConfig& config, const LaunchArgs& args, std::string_view program) {
  const std::string_view prefix = message_prefix(config, program);
  const auto no_display = [&](std::string_view why) {
    std::cerr << prefix << ": cannot open a window: " << why << "\n"
              << prefix << ": to render a screen without a display, use --shot PATH (for example: " << program
              << " --shot /tmp/shot.png)\n";
    return 1;
  };
  // A display was found: what fails now is not for want of one, so no hint.
  const auto window_failed = [&](std::string_view why) {
    std::cerr << prefix << ": cannot open a window: " << why << "\n";
    return 1;
  };
  const Size size =
      args.window_size().value_or(config.default_window_size ? config.default_window_size() : Size{1280, 800});
  // Refused before anything is allocated; painting also needs the size in device pixels,
  // which a high-density display doubles.
  if (const auto problem = canvas_size_problem(size.width, size.height)) return window_failed(*problem);
  if (!has_display_environment()) return no_display("no display is available (DISPLAY and WAYLAND_DISPLAY are unset)");

  // Without a session bus, libdbus "autolaunches" one through the X server, which can block
  // SDL_Init indefinitely; the window needs no bus, so say there is none.
  if (!session_bus_configured()) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // The desktop matches the window to its launcher by this class (X11) or app id (Wayland).
  // SDL reads these from the environment as its video starts; a user's own choice stays.
  if (!config.application_id.empty()) {
    setenv("SDL_VIDEO_X11_WMCLASS", config.application_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", config.application_id.c_str(), 0);
  }
  // SDL keeps the screen saver off by default, which suits games, not a desktop application.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, config.allow_screensaver ? "1" : "0");
  SdlSession sdl;
  if (const auto refused = start_window_system()) return no_display(*refused);

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!config.window_resizable || config.window_resizable()) flags |= SDL_WINDOW_RESIZABLE;
  if (config.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (config.start_maximized) flags |= SDL_WINDOW_MAXIMIZED;
  sdl.window = SDL_CreateWindow(config.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(size.width), static_cast<int>(size.height), flags);
  if (!sdl.window) return window_failed(SDL_GetError());
  // Every pixel is painted by Cairo on the CPU into one texture the size of the window, so a
  // GPU renderer would only copy it on: SDL's own software renderer does that without loading
  // a GL driver (where there is no GPU, as under Xvfb, Mesa's llvmpipe: some 60 MB resident
  // and threads of its own). SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION in the
  // environment still choose.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window's own surface, not a GL texture
  sdl.renderer = SDL_CreateRenderer(sdl.window, -1, config.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  if (!sdl.renderer) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
  if (!sdl.renderer) {
    std::cerr << prefix << ": cannot draw into the window: " << SDL_GetError() << "\n";
    return 1;
  }

  if (const Uint32 type = SDL_RegisterEvents(1); type != static_cast<Uint32>(-1)) {
    wake_event_type.store(type, std::memory_order_release);
    detail::install_event_loop_wake(push_wake_event);
  }
  std::unique_ptr<App> app = config.app_factory();
  if (config.register_actions_hook) config.register_actions_hook(*app);
  int code = 0;
  {
    std::optional<TurnReport> turns;
    if (config.report_turns) turns.emplace(std::string(prefix));
    WindowLoop loop(sdl, *app, Theme::dark(1.0), desktop_scale(args), config.window_title, std::move(turns));
    code = loop.run();
  }
  detail::install_event_loop_wake(nullptr);
  app.reset();  // the application's threads end before the display goes away
  return code;
}

}  // namespace ui
