#include "runtime/ui/desktop/clipboard.hpp"

#include <SDL.h>

namespace ui::text_selection {

std::expected<void, std::string> clipboard_copy(std::string_view text) {
  // SDL dereferences its video device here; without one it would crash.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::unexpected("there is no window to hold the clipboard");
  const std::string copy(text.substr(0, text.find('\0')));
  if (SDL_SetClipboardText(copy.c_str()) != 0) return std::unexpected(std::string(SDL_GetError()));
  return {};
}

}  // namespace ui::text_selection
