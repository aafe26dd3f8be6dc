#include "glob.hpp"

#include <algorithm>

#include "text.hpp"

namespace glob {
namespace {

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(text::decode_at(text, pos));
  return out;
}

}  // namespace

std::optional<Pattern> Pattern::compile(std::string_view text) {
  const std::vector<char32_t> cps = decode(text);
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
        // "**" alone, or a trailing "/**" whose '/' is already a step, or a
        // trailing "**/": everything from here on.
        p.steps_.push_back({Op::star, 0});
        i = n;
        continue;
      }
      // "**/" at the start or "/**/" inside: zero whole components, or any
      // run that ends with a separator. The skip must stay directly before
      // the two steps it can jump over.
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
      // The first member may be ']' itself; a class needs one member and a
      // closing ']' after it.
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

bool Pattern::class_has(const Class& cls, char32_t c) const {
  const bool in = std::any_of(cls.ranges.begin(), cls.ranges.end(),
                              [c](const Range& r) { return r.lo <= c && c <= r.hi; });
  return in != cls.negated;
}

bool Pattern::matches(std::string_view path) const {
  // Set simulation: state k means "steps before k have matched". Every
  // empty move goes forward, so one ascending pass closes a set.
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
    bool alive = false;
    for (std::size_t k = 0; k < m; ++k) {
      if (!cur[k]) continue;
      const Step& s = steps_[k];
      bool advance = false;
      switch (s.op) {
        case Op::literal:
          advance = s.ch == c;
          break;
        case Op::any:
          advance = true;
          break;
        case Op::cls:
          advance = class_has(classes_[s.ch], c);
          break;
        case Op::star:
          next[k] = 1;
          alive = true;
          break;
        case Op::skip:
          break;
      }
      if (advance) {
        next[k + 1] = 1;
        alive = true;
      }
    }
    if (!alive) return false;
    close(next);
    cur.swap(next);
  }
  return cur[m] != 0;
}

}  // namespace glob
