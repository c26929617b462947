#pragma once

namespace ui {

// Whether a session bus is configured: an address in the environment or the user bus
// socket under XDG_RUNTIME_DIR. Without one, libdbus would try to "autolaunch" a bus through
// the X server, which can block indefinitely, so callers skip the bus instead.
bool session_bus_configured();

}  // namespace ui
