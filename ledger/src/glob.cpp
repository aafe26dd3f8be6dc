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
    s.blocks = static_cast<std::uint32_t>(block_bounds_.size());
    s.ascii_runs = static_cast<std::uint32_t>(ascii_runs_.size());
    for (std::uint32_t first = 0; first < s.size; first += 64) add_block(s, first);
  }
  if (!block_bounds_.empty()) block_bounds_.push_back(static_cast<std::uint32_t>(bounds_.size()));
}

void Pattern::add_block(const Segment& s, std::uint32_t first) {
  const std::uint32_t count = std::min<std::uint32_t>(s.size - first, 64);
  const Element* elements = elements_.data() + s.begin + first;
  // An element's members as ranges; '?' has none and counts as negated.
  const auto for_each_range = [&](const Element& e, const auto& f) {
    if (e.kind == Kind::literal) f(Range{e.value, e.value});
    if (e.kind != Kind::cls) return;
    for (const Range& r : classes_[e.value].ranges) f(r);
  };
  // The block's bounds and words are built in place at the ends of bounds_
  // and words_.
  const std::size_t bound_at = bounds_.size();
  for (std::uint32_t k = 0; k < count; ++k) {
    for_each_range(elements[k], [this](const Range& r) {
      bounds_.push_back(r.lo);
      bounds_.push_back(r.hi + 1);
    });
  }
  const auto bounds = bounds_.begin() + static_cast<std::ptrdiff_t>(bound_at);
  std::sort(bounds, bounds_.end());
  bounds_.erase(std::unique(bounds, bounds_.end()), bounds_.end());
  // The run a character falls in: the number of the block's bounds at or
  // below it.
  const auto run_of = [&](char32_t c) {
    return static_cast<std::size_t>(std::upper_bound(bounds, bounds_.end(), c) - bounds);
  };
  // Each range flips its element's bit from the run it starts to the run
  // after it ends, and a negated element starts out set; the ranges of one
  // element are disjoint, so the flips summed from the first run on give
  // each run's word. Neighbouring runs never share a word: each bound is
  // where some element's range starts or ends.
  const std::size_t word_at = words_.size();
  const std::size_t runs = bounds_.size() - bound_at + 1;
  words_.resize(word_at + runs, 0);
  std::uint64_t* words = words_.data() + word_at;
  for (std::uint32_t k = 0; k < count; ++k) {
    const Element& e = elements[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    const bool negated = e.kind == Kind::any || (e.kind == Kind::cls && classes_[e.value].negated);
    if (negated) words[0] ^= bit;
    for_each_range(e, [&](const Range& r) {
      words[run_of(r.lo)] ^= bit;
      words[run_of(r.hi + 1)] ^= bit;
    });
  }
  for (std::size_t r = 1; r < runs; ++r) words[r] ^= words[r - 1];
  block_bounds_.push_back(static_cast<std::uint32_t>(bound_at));
  if (s.size <= 64) return;
  std::size_t run = 0;
  for (char32_t c = 0; c < 128; ++c) {
    while (bound_at + run < bounds_.size() && bounds_[bound_at + run] <= c) ++run;
    ascii_runs_.push_back(static_cast<std::uint8_t>(run));
  }
}

std::size_t Pattern::run_of(std::size_t b, char32_t c) const {
  const char32_t* first = bounds_.data() + block_bounds_[b];
  const char32_t* last = bounds_.data() + block_bounds_[b + 1];
  return static_cast<std::size_t>(std::upper_bound(first, last, c) - first);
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
  if (s.size <= 64) {
    const std::uint64_t last = std::uint64_t{1} << (s.size - 1);
    std::uint64_t state = 0;
    for (std::size_t at = from; at < end; ++at) {
      state = ((state << 1) | 1) & block_word(s.blocks, run_of(s.blocks, path[at]));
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
  const std::uint8_t* ascii_runs = ascii_runs_.data() + s.ascii_runs;
  std::vector<std::uint64_t> state(words, 0);
  std::vector<const std::uint64_t*> block_words(words);
  for (std::size_t w = 0; w < words; ++w) {
    block_words[w] = words_.data() + block_bounds_[s.blocks + w] + s.blocks + w;
  }
  const auto run = [&](std::size_t w, char32_t c) {
    return c < 128 ? ascii_runs[128 * w + c] : run_of(s.blocks + w, c);
  };
  // The words from `live` on are zero, so a step reaches one word past the
  // last that holds a partial match: most characters of a path start none
  // that lasts, and cost one word.
  std::size_t live = 0;
  for (std::size_t at = from; at < end; ++at) {
    if (live == 0) {
      // Straight to the next character that the first element takes.
      while (at < end && (block_words[0][run(0, path[at])] & 1) == 0) ++at;
      if (at == end) break;
    }
    const char32_t c = path[at];
    const std::size_t reach = std::min(live + 1, words);
    std::uint64_t carry = 1;
    live = 0;
    for (std::size_t w = 0; w < reach; ++w) {
      const std::uint64_t out = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & block_words[w][run(w, c)];
      carry = out;
      if (state[w] != 0) live = w + 1;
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
