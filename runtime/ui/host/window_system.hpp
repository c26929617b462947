#pragma once

struct SDL_Window;

namespace ui {

// The descriptor of the X connection that SDL reads the window's input from, so that an
// event loop can wait on it beside other sources; -1 on any other window system.
int x11_connection_fd(SDL_Window* window);

}  // namespace ui
