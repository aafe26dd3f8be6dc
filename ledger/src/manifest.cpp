/*
 * Small helpers over a loaded Manifest: the debug text of an error, the set and display order of
 * stage names, parsing and naming priorities, and the ASCII shape checks for names. Stage sets and
 * orders always put the built-in stages first and add the manifest's custom stages after them.
 */
#include "manifest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "manifest_raw.hpp"

namespace manifest {
namespace {

// Empty names fail; "ab-1" passes for 'a'..'z', while "1a" and "aB" fail.
bool name_shape(std::string_view name, char first_lo, char first_hi) {
  if (name.empty()) return false;
  // Bytes suffice: any non-ASCII byte is outside both classes.
  const char c0 = name.front();
  if (c0 < first_lo || c0 > first_hi) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return (c >= first_lo && c <= first_hi) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::string ManifestError::debug() const {
  return fmt::format("ManifestError({})", quote_text(message));
}

StageSet known_stage_set(const std::vector<CustomStage>& custom) {
  StageSet set(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  // A custom stage reusing a built-in name, such as "doc", adds nothing to the set.
  for (const auto& stage : custom) set.insert(stage.name);
  return set;
}

StageSet known_stages(const Manifest& manifest) {
  return known_stage_set(manifest.stages);
}

std::vector<std::string> stage_order(const Manifest& manifest) {
  std::vector<std::string> order(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  std::vector<std::string> custom;
  custom.reserve(manifest.stages.size());
  for (const auto& stage : manifest.stages) custom.push_back(stage.name);
  // Sorts by std::string's byte order; unlike the set, a repeated custom name stays repeated here.
  std::stable_sort(custom.begin(), custom.end());
  order.insert(order.end(), custom.begin(), custom.end());
  return order;
}

std::optional<Priority> parse_priority(std::string_view word) {
  if (word == "must") return Priority::Must;
  if (word == "should") return Priority::Should;
  if (word == "could") return Priority::Could;
  return std::nullopt;
}

std::string_view priority_name(Priority priority) {
  switch (priority) {
    case Priority::Could:
      return "could";
    case Priority::Should:
      return "should";
    case Priority::Must:
      // Must, and any value outside the three named ones, falls through to "must".
      break;
  }
  return "must";
}

bool is_lower_name(std::string_view name) {
  return name_shape(name, 'a', 'z');
}
bool is_upper_name(std::string_view name) {
  return name_shape(name, 'A', 'Z');
}

}  // namespace manifest
