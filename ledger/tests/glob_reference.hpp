// A plain matcher for the exclude glob syntax, kept beside the tests to
// judge the real one against: it compiles a pattern into steps and follows
// every step the path allows at once, so it is slow (path length x pattern
// length) but simple enough to read as the definition of a match.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace glob_reference {

class Pattern {
 public:
  static std::optional<Pattern> compile(std::string_view text) {
    std::vector<char32_t> cps;
    for (std::size_t pos = 0; pos < text.size();) cps.push_back(text::decode_at(text, pos));
    const std::size_t n = cps.size();
    Pattern p;
    std::size_t i = 0;
    while (i < n) {
      const char32_t c = cps[i];
      if (c == '*') {
        std::size_t run = 1;
        while (i + run < n && cps[i + run] == '*') ++run;
        if (run >= 3) return std::nullopt;
        if (run == 1) {
          p.steps_.push_back({Op::star, 0});
          ++i;
          continue;
        }
        const std::size_t after = i + 2;
        const bool starts_component = i == 0 || cps[i - 1] == '/';
        const bool ends_component = after == n || cps[after] == '/';
        if (!starts_component || !ends_component) return std::nullopt;
        if (after == n || after + 1 == n) {
          // "**", "x/**" or a trailing "**/": everything from here on.
          p.steps_.push_back({Op::star, 0});
          i = n;
          continue;
        }
        // "**/" at the start or "/**/" inside: nothing, or any run that ends
        // with a separator.
        p.steps_.push_back({Op::skip, 0});
        p.steps_.push_back({Op::star, 0});
        p.steps_.push_back({Op::literal, U'/'});
        i = after + 1;
        continue;
      }
      if (c == '?') {
        p.steps_.push_back({Op::any, 0});
        ++i;
        continue;
      }
      if (c == '[') {
        std::size_t j = i + 1;
        Class cls{{}, false};
        if (j < n && cps[j] == '!') {
          cls.negated = true;
          ++j;
        }
        for (bool first = true;; first = false) {
          if (j >= n) return std::nullopt;
          if (cps[j] == ']' && !first) break;
          const char32_t lo = cps[j];
          if (j + 2 < n && cps[j + 1] == '-' && cps[j + 2] != ']') {
            cls.ranges.push_back({lo, cps[j + 2]});
            j += 3;
          } else {
            cls.ranges.push_back({lo, lo});
            ++j;
          }
        }
        p.steps_.push_back({Op::cls, static_cast<char32_t>(p.classes_.size())});
        p.classes_.push_back(std::move(cls));
        i = j + 1;
        continue;
      }
      p.steps_.push_back({Op::literal, c});
      ++i;
    }
    return p;
  }

  bool matches(std::string_view path) const {
    // State k: the steps before k have matched. Empty moves go forward only.
    const std::size_t m = steps_.size();
    std::vector<char> cur(m + 1, 0);
    std::vector<char> next(m + 1, 0);
    const auto close = [&](std::vector<char>& set) {
      for (std::size_t k = 0; k < m; ++k) {
        if (!set[k]) continue;
        if (steps_[k].op == Op::star) {
          set[k + 1] = 1;
        } else if (steps_[k].op == Op::skip) {
          set[k + 1] = 1;
          set[k + 3] = 1;
        }
      }
    };
    cur[0] = 1;
    close(cur);
    for (std::size_t pos = 0; pos < path.size();) {
      const char32_t c = text::decode_at(path, pos);
      std::fill(next.begin(), next.end(), 0);
      for (std::size_t k = 0; k < m; ++k) {
        if (!cur[k]) continue;
        const Step& s = steps_[k];
        switch (s.op) {
          case Op::literal:
            if (s.ch == c) next[k + 1] = 1;
            break;
          case Op::any:
            next[k + 1] = 1;
            break;
          case Op::cls: {
            const Class& cls = classes_[s.ch];
            const bool in = std::any_of(cls.ranges.begin(), cls.ranges.end(),
                                        [c](const Range& r) { return r.lo <= c && c <= r.hi; });
            if (in != cls.negated) next[k + 1] = 1;
            break;
          }
          case Op::star:
            next[k] = 1;
            break;
          case Op::skip:
            break;
        }
      }
      close(next);
      cur.swap(next);
    }
    return cur[m] != 0;
  }

 private:
  enum class Op : std::uint8_t { literal, any, cls, star, skip };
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
  std::vector<Step> steps_;
  std::vector<Class> classes_;
};

}  // namespace glob_reference
