#include "glob.hpp"

#include <algorithm>
#include <unordered_set>

#include "text.hpp"

namespace glob {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// A path place where a segment after "**/" may start.
bool component_start(std::u32string_view path, std::size_t at) {
  return at == 0 || path[at - 1] == U'/';
}

// The index keys: a hash of a literal text, built a character at a time.
constexpr std::uint64_t kHashSeed = text::kFnvSeed;
constexpr std::uint64_t hash_step(std::uint64_t hash, char32_t c) {
  return text::fnv_step(hash, c);
}

// Infix keys hold at most this many characters, so that a path is looked up
// at each of its places for a few lengths only.
constexpr std::size_t kInfixLength = 8;

// Not a character: stands for the elements that are not literals.
constexpr char32_t kNotLiteral = 0xFFFFFFFF;

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(text::decode_at(text, pos));
  return out;
}

std::optional<Pattern> Pattern::compile(std::string_view text) {
  const std::u32string cps = decode(text);
  const std::size_t n = cps.size();
  Pattern p;
  p.segments_.emplace_back();
  const auto star = [&p](bool next_at_component) {
    Segment next;
    next.begin = static_cast<std::uint32_t>(p.elements_.size());
    next.at_component = next_at_component;
    p.segments_.push_back(next);
  };
  const auto element = [&p](Kind kind, char32_t value) {
    p.elements_.push_back({kind, value});
    ++p.segments_.back().size;
  };
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = cps[i];
    if (c == '*') {
      std::size_t run = 1;
      while (i + run < n && cps[i + run] == '*') ++run;
      if (run >= 3) return std::nullopt;
      if (run == 1) {
        star(false);
        ++i;
        continue;
      }
      const std::size_t after = i + 2;
      const bool starts_component = i == 0 || cps[i - 1] == '/';
      const bool ends_component = after == n || cps[after] == '/';
      if (!starts_component || !ends_component) return std::nullopt;
      if (after == n || after + 1 == n) {
        // "**" alone, or a trailing "/**" whose '/' is already an element,
        // or a trailing "**/": everything from here on.
        star(false);
        i = n;
        continue;
      }
      // "**/" at the start or "/**/" inside: nothing, or any run that ends
      // with a separator. Either way what follows starts a component, and
      // inside, the '/' before the "**" already ends one.
      star(true);
      i = after + 1;
      continue;
    }
    if (c == '?') {
      element(Kind::any, 0);
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t j = i + 1;
      Class cls{{0, 0}, {}, false};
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
          if (lo <= cps[j + 2]) cls.ranges.push_back({lo, cps[j + 2]});
          j += 3;
        } else {
          cls.ranges.push_back({lo, lo});
          ++j;
        }
      }
      i = j + 1;
      std::sort(cls.ranges.begin(), cls.ranges.end(),
                [](const Range& a, const Range& b) { return a.lo < b.lo; });
      std::vector<Range> merged;
      for (const Range& r : cls.ranges) {
        if (!merged.empty() && r.lo <= merged.back().hi + 1) {
          merged.back().hi = std::max(merged.back().hi, r.hi);
        } else {
          merged.push_back(r);
        }
      }
      if (!cls.negated && merged.size() == 1 && merged[0].lo == merged[0].hi) {
        element(Kind::literal, merged[0].lo);
        continue;
      }
      for (const Range& r : merged) {
        for (char32_t ch = r.lo; ch <= r.hi && ch < 128; ++ch) {
          cls.ascii[ch / 64] |= std::uint64_t{1} << (ch % 64);
        }
      }
      cls.ranges = std::move(merged);
      element(Kind::cls, static_cast<char32_t>(p.classes_.size()));
      p.classes_.push_back(std::move(cls));
      continue;
    }
    element(Kind::literal, c);
    ++i;
  }
  p.min_length_ = p.elements_.size();
  p.index_middle_segments();
  return p;
}

void Pattern::index_middle_segments() {
  for (std::size_t k = 1; k + 1 < segments_.size(); ++k) {
    Segment& s = segments_[k];
    s.letters = static_cast<std::uint32_t>(letters_.size());
    s.class_uses = static_cast<std::uint32_t>(class_uses_.size());
    s.any_words = static_cast<std::uint32_t>(any_words_.size());
    any_words_.resize(any_words_.size() + (s.size + 63) / 64, 0);
    for (std::uint32_t pos = 0; pos < s.size; ++pos) {
      const Element& e = elements_[s.begin + pos];
      switch (e.kind) {
        case Kind::literal:
          letters_.push_back({e.value, pos});
          break;
        case Kind::any:
          any_words_[s.any_words + pos / 64] |= std::uint64_t{1} << (pos % 64);
          break;
        case Kind::cls:
          class_uses_.push_back({static_cast<std::uint32_t>(e.value), pos});
          break;
      }
    }
    s.letter_count = static_cast<std::uint32_t>(letters_.size()) - s.letters;
    s.class_use_count = static_cast<std::uint32_t>(class_uses_.size()) - s.class_uses;
    std::sort(letters_.begin() + s.letters, letters_.end(),
              [](const Letter& a, const Letter& b) { return a.ch < b.ch; });
  }
}

bool Pattern::class_has_wide(const Class& cls, char32_t c) {
  const auto after = std::upper_bound(cls.ranges.begin(), cls.ranges.end(), c,
                                      [](char32_t x, const Range& r) { return x < r.lo; });
  const bool in = after != cls.ranges.begin() && c <= std::prev(after)->hi;
  return in != cls.negated;
}

bool Pattern::element_matches(const Element& e, char32_t c) const {
  switch (e.kind) {
    case Kind::literal:
      return e.value == c;
    case Kind::any:
      return true;
    case Kind::cls:
      return class_has(classes_[e.value], c);
  }
  return false;
}

bool Pattern::matches_at(const Segment& s, std::u32string_view path, std::size_t at) const {
  for (std::uint32_t k = 0; k < s.size; ++k) {
    if (!element_matches(elements_[s.begin + k], path[at + k])) return false;
  }
  return true;
}

std::size_t Pattern::find(const Segment& s, std::u32string_view path, std::size_t from,
                          std::size_t end) const {
  if (s.size == 0) {
    for (std::size_t at = from; at <= end; ++at) {
      if (!s.at_component || component_start(path, at)) return at;
    }
    return npos;
  }
  // Shift-And: bit k of `state` is set when the segment's first k + 1
  // elements match the characters up to the current one.
  const auto letters_begin = letters_.begin() + s.letters;
  const auto letters_end = letters_begin + s.letter_count;
  const auto add_letters = [&](char32_t c, std::uint64_t* mask) {
    if (s.letter_count == 0) return;
    const auto [lo, hi] =
        std::equal_range(letters_begin, letters_end, Letter{c, 0},
                         [](const Letter& a, const Letter& b) { return a.ch < b.ch; });
    for (auto it = lo; it != hi; ++it) {
      mask[it->position / 64] |= std::uint64_t{1} << (it->position % 64);
    }
  };
  const auto add_classes = [&](char32_t c, std::uint64_t* mask) {
    for (std::uint32_t u = 0; u < s.class_use_count; ++u) {
      const ClassUse& use = class_uses_[s.class_uses + u];
      if (class_has(classes_[use.cls], c)) {
        mask[use.position / 64] |= std::uint64_t{1} << (use.position % 64);
      }
    }
  };
  if (s.size <= 64) {
    const std::uint64_t any = any_words_[s.any_words];
    const std::uint64_t last = std::uint64_t{1} << (s.size - 1);
    std::uint64_t state = 0;
    for (std::size_t at = from; at < end; ++at) {
      std::uint64_t mask = any;
      add_letters(path[at], &mask);
      add_classes(path[at], &mask);
      state = ((state << 1) | 1) & mask;
      if (state & last) {
        const std::size_t start = at + 1 - s.size;
        if (!s.at_component || component_start(path, start)) return start;
      }
    }
    return npos;
  }
  const std::size_t words = (s.size + 63) / 64;
  const std::size_t last_word = (s.size - 1) / 64;
  const std::uint64_t last_bit = std::uint64_t{1} << ((s.size - 1) % 64);
  std::vector<std::uint64_t> state(words, 0);
  std::vector<std::uint64_t> mask(words);
  for (std::size_t at = from; at < end; ++at) {
    std::copy_n(any_words_.begin() + s.any_words, words, mask.begin());
    add_letters(path[at], mask.data());
    add_classes(path[at], mask.data());
    std::uint64_t carry = 1;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t out = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & mask[w];
      carry = out;
    }
    if (state[last_word] & last_bit) {
      const std::size_t start = at + 1 - s.size;
      if (!s.at_component || component_start(path, start)) return start;
    }
  }
  return npos;
}

bool Pattern::matches(std::u32string_view path) const {
  const std::size_t n = path.size();
  if (min_length_ > n) return false;
  const Segment& first = segments_.front();
  if (segments_.size() == 1) return n == first.size && matches_at(first, path, 0);
  const Segment& last = segments_.back();
  const std::size_t last_at = n - last.size;
  if (!matches_at(first, path, 0) || !matches_at(last, path, last_at)) return false;
  if (last.at_component && !component_start(path, last_at)) return false;
  std::size_t at = first.size;
  for (std::size_t k = 1; k + 1 < segments_.size(); ++k) {
    const std::size_t found = find(segments_[k], path, at, last_at);
    if (found == npos) return false;
    at = found + segments_[k].size;
  }
  return true;
}

PatternSet PatternSet::compile(const std::vector<std::string>& texts) {
  PatternSet set;
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (!seen.insert(text).second) continue;
    auto pattern = Pattern::compile(text);
    if (!pattern) continue;
    const auto index = static_cast<std::uint32_t>(set.patterns_.size());
    set.patterns_.push_back(std::move(*pattern));
    const Pattern& p = set.patterns_.back();
    // The longest literal text at a fixed end, or the longest run of
    // literals anywhere (its first few characters); prefix before suffix
    // before infix.
    const auto literals = [&p](const Pattern::Segment& s) {
      std::u32string out;
      for (std::uint32_t k = 0; k < s.size; ++k) {
        const Pattern::Element& e = p.elements_[s.begin + k];
        out.push_back(e.kind == Pattern::Kind::literal ? e.value : kNotLiteral);
      }
      return out;
    };
    const std::u32string head = literals(p.segments_.front());
    const std::u32string tail = literals(p.segments_.back());
    const std::u32string_view prefix(head.data(), std::min(head.find(kNotLiteral), head.size()));
    const std::size_t tail_from = tail.rfind(kNotLiteral);
    const std::u32string_view suffix =
        std::u32string_view(tail).substr(tail_from == std::u32string::npos ? 0 : tail_from + 1);
    std::u32string_view infix;
    std::vector<std::u32string> runs;
    for (const Pattern::Segment& s : p.segments_) runs.push_back(literals(s));
    for (const std::u32string& run : runs) {
      for (std::size_t from = 0; from < run.size();) {
        const std::size_t to = std::min(run.find(kNotLiteral, from), run.size());
        if (to - from > infix.size()) infix = std::u32string_view(run).substr(from, to - from);
        from = to + 1;
      }
    }
    infix = infix.substr(0, kInfixLength);
    if (!prefix.empty() && prefix.size() >= suffix.size() && prefix.size() >= infix.size()) {
      set.add(index, Place::prefix, prefix);
    } else if (!suffix.empty() && suffix.size() >= infix.size()) {
      set.add(index, Place::suffix, suffix);
    } else if (!infix.empty()) {
      set.add(index, Place::infix, infix);
    } else {
      set.unindexed_.push_back(index);
    }
  }
  return set;
}

void PatternSet::add(std::uint32_t pattern, Place place, std::u32string_view text) {
  Index& index = place == Place::prefix ? prefixes_ : place == Place::suffix ? suffixes_ : infixes_;
  std::uint64_t hash = kHashSeed;
  if (place == Place::suffix) {
    for (auto it = text.rbegin(); it != text.rend(); ++it) hash = hash_step(hash, *it);
  } else {
    for (const char32_t c : text) hash = hash_step(hash, c);
  }
  index.by_hash[hash].push_back(pattern);
  if (index.lengths.size() <= text.size()) index.lengths.resize(text.size() + 1, 0);
  index.lengths[text.size()] = 1;
  index.filter[(hash >> 6) % index.filter.size()] |= std::uint64_t{1} << (hash % 64);
}

void PatternSet::collect(const Index& index, Place place, std::u32string_view path,
                         std::vector<std::uint64_t>& hashes) const {
  const std::size_t n = path.size();
  const std::size_t longest = std::min(index.lengths.size() - 1, n);
  const auto take = [&](std::uint64_t hash, std::size_t length) {
    if (index.lengths[length] && index.may_hold(hash)) hashes.push_back(hash);
  };
  std::uint64_t hash = kHashSeed;
  if (place == Place::prefix) {
    for (std::size_t k = 0; k < longest; ++k) take(hash = hash_step(hash, path[k]), k + 1);
  } else if (place == Place::suffix) {
    for (std::size_t k = 0; k < longest; ++k) take(hash = hash_step(hash, path[n - 1 - k]), k + 1);
  } else {
    for (std::size_t from = 0; from < n; ++from) {
      hash = kHashSeed;
      for (std::size_t k = 0; k < longest && from + k < n; ++k) {
        take(hash = hash_step(hash, path[from + k]), k + 1);
      }
    }
  }
}

bool PatternSet::matches(std::string_view path) const {
  if (patterns_.empty()) return false;
  const std::u32string chars = decode(path);
  for (const std::uint32_t k : unindexed_) {
    if (patterns_[k].matches(chars)) return true;
  }
  std::vector<std::uint64_t> hashes;
  for (const auto& [index, place] :
       {std::pair{&prefixes_, Place::prefix}, std::pair{&suffixes_, Place::suffix},
        std::pair{&infixes_, Place::infix}}) {
    if (index->by_hash.empty()) continue;
    hashes.clear();
    collect(*index, place, chars, hashes);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    for (const std::uint64_t hash : hashes) {
      const auto it = index->by_hash.find(hash);
      if (it == index->by_hash.end()) continue;
      for (const std::uint32_t k : it->second) {
        if (patterns_[k].matches(chars)) return true;
      }
    }
  }
  return false;
}

}  // namespace glob
