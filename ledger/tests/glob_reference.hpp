// A plain matcher for the exclude glob syntax, kept beside the tests to
// judge the real one against. It shares nothing with glob but the decoding
// of UTF-8: it reads the pattern text as written and fills a table that
// says, for each token of the pattern and each place in the path, whether
// the rest of the pattern matches the rest of the path. Slow (pattern length
// x path length) but simple enough to read as the definition of a match.
//
// The syntax, token by token:
//   "*"     any run of characters, '/' included
//   "**"    a whole component: at the end, or before a '/' that ends the
//           pattern, anything at all; before any other '/', nothing or any
//           run that ends with a '/'; anywhere else the text is refused
//   "***"   refused, as is any longer run of stars
//   "?"     any one character
//   "[...]" one character of a class: an optional '!' that negates it, then
//           members up to a ']', at least one; the first member may be ']';
//           "x-y" (y not ']') is every character from x to y, none if x > y;
//           a class never closed refuses the text
//   else    the character itself
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace glob_reference {

class Pattern {
 public:
  static std::optional<Pattern> compile(std::string_view text) {
    Pattern p;
    p.text_ = decode(text);
    const std::u32string& t = p.text_;
    for (std::size_t i = 0; i < t.size();) {
      p.tokens_.push_back(i);
      if (t[i] == '[') {
        i = p.class_end(i);
        if (i == kNone) return std::nullopt;
      } else if (t[i] == '*') {
        std::size_t stars = 1;
        while (i + stars < t.size() && t[i + stars] == '*') ++stars;
        if (stars > 2) return std::nullopt;
        if (stars == 2 && !(p.at_component_start(i) && p.at_component_end(i + 2))) {
          return std::nullopt;
        }
        i += stars;
      } else {
        ++i;
      }
    }
    return p;
  }

  bool matches(std::string_view path_text) const {
    const std::u32string path = decode(path_text);
    const std::size_t m = path.size();
    const std::size_t count = tokens_.size();
    // rest[k * (m + 1) + s]: tokens k.. match path[s..].
    std::vector<char> rest((count + 1) * (m + 1), 0);
    const auto at = [&](std::size_t k, std::size_t s) -> char& { return rest[k * (m + 1) + s]; };
    at(count, m) = 1;
    for (std::size_t k = count; k-- > 0;) {
      const std::size_t i = tokens_[k];
      const bool double_star = text_[i] == '*' && i + 1 < text_.size() && text_[i + 1] == '*';
      const bool to_the_end = i + 2 == text_.size() || i + 3 == text_.size();
      // For a "**/" inside: some '/' at s or after ends a run after which
      // the tokens past the '/' (k + 2 on) match.
      bool through = false;
      for (std::size_t s = m + 1; s-- > 0;) {
        char& here = at(k, s);
        if (double_star && to_the_end) {
          here = 1;
        } else if (double_star) {
          if (s < m && path[s] == '/' && at(k + 2, s + 1)) through = true;
          here = at(k + 2, s) || through;
        } else if (text_[i] == '*') {
          here = at(k + 1, s) || (s < m && at(k, s + 1));
        } else if (s < m) {
          here = at(k + 1, s + 1) && one_matches(i, path[s]);
        }
      }
    }
    return at(0, 0) != 0;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(text::decode_at(text, pos));
    return out;
  }

  bool at_component_start(std::size_t i) const { return i == 0 || text_[i - 1] == '/'; }
  bool at_component_end(std::size_t i) const { return i == text_.size() || text_[i] == '/'; }

  // Calls f(lo, hi) for each member of the class that opens at text_[i] and
  // returns the place after its ']', or kNone when it is never closed.
  template <typename F>
  std::size_t walk_class(std::size_t i, F&& f) const {
    const std::u32string& t = text_;
    std::size_t j = i + 1;
    if (j < t.size() && t[j] == '!') ++j;
    for (bool first = true; j < t.size(); first = false) {
      if (t[j] == ']' && !first) return j + 1;
      if (j + 2 < t.size() && t[j + 1] == '-' && t[j + 2] != ']') {
        f(t[j], t[j + 2]);
        j += 3;
      } else {
        f(t[j], t[j]);
        j += 1;
      }
    }
    return kNone;
  }
  std::size_t class_end(std::size_t i) const {
    return walk_class(i, [](char32_t, char32_t) {});
  }

  // Whether the one-character token at text_[i] matches c.
  bool one_matches(std::size_t i, char32_t c) const {
    if (text_[i] == '?') return true;
    if (text_[i] != '[') return text_[i] == c;
    bool in = false;
    walk_class(i, [&](char32_t lo, char32_t hi) { in = in || (lo <= c && c <= hi); });
    const bool negated = text_[i + 1] == '!';
    return in != negated;
  }

  std::u32string text_;
  std::vector<std::size_t> tokens_;  // where each token starts in text_
};

}  // namespace glob_reference
