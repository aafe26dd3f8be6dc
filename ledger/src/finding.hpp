// The record with which the trace engine reports problems. Made by the trace
// build and by the placement check; sorted and written by trace and output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "manifest.hpp"
#include "shared_text.hpp"

namespace trace {

inline constexpr std::string_view SCAN_ERROR = "scan_error";
inline constexpr std::string_view PARSE_ERROR = "parse_error";
inline constexpr std::string_view UNDECLARED_ID = "undeclared_id";
inline constexpr std::string_view MISSING_STAGE = "missing_stage";
inline constexpr std::string_view MISPLACED_TAG = "misplaced_tag";

// The texts are shared: a finding made for a tag holds the tag's own copies
// of its identifier, stage and path, and findings that say the same thing
// share one copy of their message.
struct Finding {
  std::string_view code;  // one of the five constants above
  text::SharedText message;
  std::optional<text::SharedText> requirement_id;
  std::optional<text::SharedText> stage;
  std::optional<text::SharedText> path;
  std::optional<std::size_t> line;
  std::optional<text::SharedText> criterion;
  std::optional<text::SharedText> suggested_revision;
  manifest::Priority severity = manifest::Priority::Must;
  bool operator==(const Finding&) const = default;
};

}  // namespace trace
