#include "runtime/text/white_space.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(WhiteSpace, FollowsUnicodesWhiteSpaceProperty) {
  for (const char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                           0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Neighbours of the ranges, and characters that look blank but are not white space.
  for (const char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x200B, 0x2060, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace text
