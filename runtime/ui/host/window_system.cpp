// Apart from the window host: SDL_syswm.h brings in Xlib, whose macros (KeyPress, None, …)
// collide with ordinary names.
#include "runtime/ui/host/window_system.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace ui {

int x11_connection_fd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    return ConnectionNumber(info.info.x11.display);
  }
#else
  (void)window;
#endif
  return -1;
}

}  // namespace ui
