#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ui::text_selection {

// Puts the text on the desktop's clipboard through the window's video subsystem; call it on
// the UI thread. Without a window (headless shots, tests) nothing holds a clipboard, and the
// error says so. Text stops at an embedded NUL byte, as the clipboard's C string does.
std::expected<void, std::string> clipboard_copy(std::string_view text);

}  // namespace ui::text_selection
