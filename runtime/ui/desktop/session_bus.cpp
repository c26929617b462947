/*
 * A set DBUS_SESSION_BUS_ADDRESS decides alone, giving false when it is empty or "disabled:".
 * Otherwise a "bus" entry under XDG_RUNTIME_DIR decides, and a failing check counts as false.
 */
#include "runtime/ui/desktop/session_bus.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace ui {

bool session_bus_configured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    return *address != '\0' && std::string_view(address) != "disabled:";
  }
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime_dir && *runtime_dir && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", error);
}

}  // namespace ui
