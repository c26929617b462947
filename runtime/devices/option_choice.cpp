/*
 * Picks, from what a device's option descriptor allows, the value or word nearest to a wanted
 * setting. Numeric choices snap to the nearest list entry or range step. Word choices test the
 * offered words against fixed lists of lowercase fragments. Each Pattern matches without regard to
 * case, and first_fitting tries patterns in order of preference, so a later pattern serves only as
 * a fallback.
 */
#include "runtime/devices/option_choice.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace runtime::devices {

std::int32_t nearest_in_list(std::span<const std::int32_t> allowed, std::int32_t wanted) {
  std::int32_t best = allowed.front();
  for (const std::int32_t value : allowed) {
    // Distances are taken in 64 bits, since the difference of two 32-bit words can exceed their
    // range.
    const auto distance = std::llabs(std::int64_t{value} - wanted);
    const auto best_distance = std::llabs(std::int64_t{best} - wanted);
    // Ties go to the larger value: with 150 and 300 offered, 225 gives 300.
    if (distance < best_distance || (distance == best_distance && value > best)) best = value;
  }
  return best;
}

std::int32_t nearest_in_range(const WordRange& range, std::int32_t wanted) {
  const std::int64_t clamped = std::clamp<std::int64_t>(wanted, range.min, range.max);
  // With no step size (quant 0 or below), any clamped value is allowed.
  if (range.quant <= 0) return static_cast<std::int32_t>(clamped);
  const std::int64_t offset = clamped - range.min;
  std::int64_t steps = offset / range.quant;
  // Round half up to the next step unless that step lies past the maximum.
  if (2 * (offset % range.quant) >= range.quant && range.min + (steps + 1) * range.quant <= range.max) ++steps;
  // With min 50, max 600 and quant 100, a wanted 600 gives an offset of 550, 5 steps and a
  // remainder of 50; rounding up would give 650, which is past the maximum, so the answer is 550.
  return static_cast<std::int32_t>(range.min + steps * range.quant);
}

namespace {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A word fits when it contains one of `include` and none of `exclude`.
struct Pattern {
  std::initializer_list<std::string_view> include;
  std::initializer_list<std::string_view> exclude = {};

  bool fits(std::string_view word) const {
    // Fragments are compared against the lowercased word, so they must be written in lowercase
    // themselves.
    const std::string lower = lower_ascii(word);
    const auto contains = [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; };
    return std::ranges::any_of(include, contains) && std::ranges::none_of(exclude, contains);
  }
};

// The first offered word that fits the first pattern any word fits.
std::optional<std::string> first_fitting(std::initializer_list<Pattern> patterns,
                                         std::span<const std::string_view> offered) {
  // Patterns are the outer loop, so a word that fits an earlier pattern wins over an earlier word
  // that fits only a later one.
  for (const Pattern& pattern : patterns) {
    for (const std::string_view word : offered) {
      if (pattern.fits(word)) return std::string(word);
    }
  }
  return std::nullopt;
}

const Pattern kColor{{"color", "colour", "rgb"}};
const Pattern kGray{{"gray", "grey"}};
const Pattern kLineart{{"lineart", "line art", "binary", "black"}};
const Pattern kFlatbed{{"flatbed", "platen", "normal"}};
// A plain feeder request passes over "ADF Duplex" or "ADF Back" and takes, for example, "ADF
// Front", with a duplex word as its fallback.
const Pattern kSimplexFeeder{{"adf", "feeder", "automatic document"}, {"duplex", "back", "rear"}};
const Pattern kDuplexFeeder{{"duplex"}};

}  // namespace

std::optional<std::string> mode_word(ColorMode mode, std::span<const std::string_view> offered) {
  switch (mode) {
    case ColorMode::Color:
      return first_fitting({kColor}, offered);
    case ColorMode::Gray:
      return first_fitting({kGray}, offered);
    case ColorMode::BlackWhite:
      return first_fitting({kLineart}, offered);
  }
  return std::nullopt;
}

std::optional<std::string> source_word(PaperSource source, std::span<const std::string_view> offered) {
  switch (source) {
    case PaperSource::Flatbed:
      return first_fitting({kFlatbed}, offered);
    case PaperSource::Feeder:
      return first_fitting({kSimplexFeeder, kDuplexFeeder}, offered);
    case PaperSource::DuplexFeeder:
      return first_fitting({kDuplexFeeder, kSimplexFeeder}, offered);
  }
  return std::nullopt;
}

// Any side of a feeder ("ADF Back" too), which the choice above leaves to a duplex request.
bool is_feeder_word(std::string_view word) {
  return Pattern{{"adf", "feeder", "automatic document", "duplex"}}.fits(word);
}

}  // namespace runtime::devices
