/*
 * Table test of humanize_identifier over camel case, capital runs, separators at the ends, digits,
 * empty input and a non-ASCII letter.
 */
#include "runtime/actions/humanize.hpp"

#include <gtest/gtest.h>

namespace actions {
namespace {

TEST(HumanizeIdentifier, SplitsAndCasesWords) {
  struct Case {
    const char* identifier;
    const char* label;
  };
  // "Use4K" gives "Use4 k" because a capital after a digit starts a new word; "ABC" stays one word
  // as a run of capitals.
  const Case cases[] = {
      {"RegisterCapture", "Register capture"},
      {"SetHdr", "Set hdr"},
      {"SetHDR", "Set hdr"},
      {"SetHDRMode", "Set hdr mode"},
      {"camera.action", "Camera action"},
      {"record_scan", "Record scan"},
      {"default-lens-wide", "Default lens wide"},
      {"__leading..and--trailing__", "Leading and trailing"},
      {"R1080p", "R1080p"},
      {"Use4K", "Use4 k"},
      {"x", "X"},
      {"ABC", "Abc"},
      {"", ""},
      {"._-", ""},
      {"caféLatte", "Café latte"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_identifier(c.identifier), c.label) << c.identifier;
}

}  // namespace
}  // namespace actions
