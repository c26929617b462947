#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ui::link {

// Asks the desktop to open the target (a URI such as "https://…", "tel:…", "settings://…")
// with its default handler: through the open-URI portal on the session bus, else through
// xdg-open. The error says why neither could.
std::expected<void, std::string> try_os_open(std::string_view target);

}  // namespace ui::link
