/*
 * Turns identifiers into readable labels by splitting them into words and re-casing each one.
 * split_words returns views into the input, so the label is built while the identifier is still
 * alive.
 */
#include "runtime/actions/humanize.hpp"

#include <vector>

namespace actions {

namespace {
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// These characters end a word and are dropped; digits and non-ASCII bytes stay inside the current
// word.
bool is_separator(char c) { return c == '_' || c == '.' || c == '-' || c == ' '; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) words.push_back(text.substr(start, end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_separator(c)) {
      flush(i);
      start = i + 1;
      continue;
    }
    // A word's first character, and any character that is not a capital, just extends the word.
    // That is why digits stay with what precedes them.
    if (i == start || !is_upper(c)) continue;
    const char before = text[i - 1];
    // A capital after anything but a capital starts a word ("SetHdr", "café" + "Latte");
    // in "HDRMode" the capital that starts "Mode" also closes the run "HDR".
    const bool ends_run = is_upper(before) && i + 1 < text.size() && is_lower(text[i + 1]);
    // In "SetHDRMode": at 'H' the byte before is 't', so "Set" is flushed. 'D' and 'R' follow
    // capitals without a lowercase after them, so they extend the run. At 'M' the next byte 'o' is
    // lowercase, so "HDR" is flushed and "Mode" begins.
    if (!is_upper(before) || ends_run) {
      flush(i);
      start = i;
    }
  }
  flush(text.size());
  return words;
}
}  // namespace

std::string humanize_identifier(std::string_view identifier) {
  std::string label;
  label.reserve(identifier.size() + 4);
  for (const std::string_view word : split_words(identifier)) {
    if (!label.empty()) label.push_back(' ');
    for (const char c : word) label.push_back(to_lower(c));
  }
  // Only the first byte is upper-cased; when the label starts with a non-ASCII byte, nothing
  // changes.
  if (!label.empty()) label[0] = to_upper(label[0]);
  return label;
}

}  // namespace actions
