// Glob patterns for the manifest's exclude list, matched against whole
// '/'-separated repository-relative paths. Compile once, match many.
//   *  any run of characters, '/' included     ?  any one character
//   ** as a whole path component: zero or more components
//   [abc] [a-z] [!a-z]  character classes ("]" may be the first member)
// Case-sensitive; a leading '.' needs no literal match.
#pragma once

#include <optional>
#include <string>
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
  struct Token;
  std::vector<Token> tokens_;
  std::string text_;
  Pattern() = default;

 public:
  // Needed because Token is incomplete here.
  ~Pattern();
  Pattern(const Pattern&);
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(const Pattern&);
  Pattern& operator=(Pattern&&) noexcept;
};

}  // namespace glob
