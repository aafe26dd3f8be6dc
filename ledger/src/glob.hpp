// Glob patterns for the manifest's exclude list, matched against whole
// '/'-separated repository-relative paths. Compile once, match many.
//   *  any run of characters, '/' included     ?  any one character
//   ** as a whole path component: zero or more components; at the end
//      ("x/**", "x/**/") anything below
//   [abc] [a-z] [!a-z]  character classes ("]" may be the first member)
// Case-sensitive; a leading '.' needs no literal match; '\' and '{' are
// ordinary characters. Characters are Unicode scalar values; an ill-formed
// UTF-8 byte counts as one U+FFFD.
// Matching simulates the pattern's automaton over the path, so it costs
// O(path length x pattern length) whatever the pattern, never more.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace glob {

class Pattern {
 public:
  // Nothing for texts the syntax refuses: three or more '*' in a row, a
  // '**' that is not a whole component, a '[' class that is never closed.
  static std::optional<Pattern> compile(std::string_view text);

  bool matches(std::string_view path) const;

 private:
  enum class Op : std::uint8_t {
    literal,  // one character equal to `ch`
    any,      // one character
    cls,      // one character in (or, negated, not in) classes_[`ch`]
    star,     // any run of characters
    skip,     // empty step that may also jump over the next two ops
  };
  struct Step {
    Op op;
    char32_t ch;
  };
  struct Range {
    char32_t lo, hi;
  };
  struct Class {
    std::vector<Range> ranges;
    bool negated;
  };

  bool class_has(const Class& cls, char32_t c) const;

  std::vector<Step> steps_;
  std::vector<Class> classes_;
  Pattern() = default;
};

}  // namespace glob
