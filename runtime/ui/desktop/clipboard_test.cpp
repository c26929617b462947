/*
 * Checks clipboard_copy both ways: with video never initialised it returns its refusal message,
 * and with the offscreen video driver running the clipboard hands back the copied text, cut at any
 * NUL byte.
 */
#include "runtime/ui/desktop/clipboard.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ClipboardCopy, WithoutAWindowSaysSoInsteadOfCrashing) {
  // Precondition: nothing earlier in this test binary has left the video subsystem running, or the
  // refusal path is never reached.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  const auto refused = text_selection::clipboard_copy("tel:+15550100");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "there is no window to hold the clipboard");
}

TEST(ClipboardCopy, HoldsTheTextWithVideoRunning) {
  // The offscreen driver keeps its own clipboard, so this runs without a display.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // Quits video even when an ASSERT below returns early, so the subsystem does not outlive this
  // test.
  struct Quit {
    ~Quit() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  } quit;
  // The second text holds a NUL byte, so only the text before it is expected back.
  for (const std::string_view text : {std::string_view("WIFI:S:Caf\xC3\xA9;P:pw;;"), std::string_view("a\0b", 3)}) {
    ASSERT_TRUE(text_selection::clipboard_copy(text));
    char* held = SDL_GetClipboardText();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(held), std::string(text.substr(0, text.find('\0'))));
    SDL_free(held);
  }
}

}  // namespace
}  // namespace ui
