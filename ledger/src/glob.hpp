// Glob patterns for the manifest's exclude list, matched against whole
// '/'-separated repository-relative paths. Compile once, match many.
//   *  any run of characters, '/' included     ?  any one character
//   ** as a whole path component: zero or more components; at the end
//      ("x/**", "x/**/") anything below
//   [abc] [a-z] [!a-z]  character classes ("]" may be the first member)
// Case-sensitive; a leading '.' needs no literal match; '\' and '{' are
// ordinary characters. Characters are Unicode scalar values; an ill-formed
// UTF-8 byte counts as one U+FFFD.
//
// A pattern is a row of segments, the runs of one-character elements
// between its stars; "**/" is a star whose next segment must begin a
// component. Since a star takes any text, a path matches when the first
// segment matches at its start, the last at its end, and each segment
// between, taken in turn, somewhere after the one before: the leftmost
// place is always as good as any later one. So matching never backtracks:
// it checks the ends, then finds each middle segment with one bit-parallel
// pass (a bit per element) over the part of the path after the previous
// one. Each character of the path costs one word step and one lookup per
// 64 elements of the segment, whatever mix of literals, '?' and classes
// they are, and only for the words that hold a partial match: a character
// that no partial match reaches costs one step. The tables take a few
// words per literal and per class range, and a segment longer than 64
// elements two bytes more per element.
//
// A PatternSet answers whether any of many patterns matches. It indexes
// each pattern by a literal text every path it matches must hold (a prefix,
// a suffix, or up to eight characters somewhere), so that a path is only
// matched against the patterns whose text it holds, and against those that
// hold no literal character at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace glob {

// The characters of a text as matching reads them.
std::u32string decode(std::string_view text);

class Pattern {
 public:
  // Nothing for texts the syntax refuses: three or more '*' in a row, a
  // '**' that is not a whole component, a '[' class that is never closed.
  static std::optional<Pattern> compile(std::string_view text);

  bool matches(std::string_view path) const { return matches(decode(path)); }
  bool matches(std::u32string_view path) const;

 private:
  friend class PatternSet;

  enum class Kind : std::uint8_t {
    literal,  // the character `value`
    any,      // any one character
    cls,      // one character in (or, negated, not in) classes_[`value`]
  };
  struct Element {
    Kind kind;
    char32_t value;
  };
  struct Range {
    char32_t lo, hi;
  };
  struct Class {
    std::uint64_t ascii[2];     // members below 128, as bits
    std::vector<Range> ranges;  // all members: sorted, disjoint
    bool negated;
  };
  // The table that finds a middle segment, one block per 64 of its
  // elements. Block b cuts the characters into runs over which each of its
  // elements answers alike: the runs after the first start at
  // bounds_[block_bounds_[b], block_bounds_[b + 1]), sorted. Since a block
  // has one run more than bounds, run r's word is words_[block_bounds_[b] +
  // b + r], with bit k set when the block's element k matches the run's
  // characters. A segment of more than 64 elements also has, for each of
  // its blocks in turn, the run of each character below 128.
  struct Segment {
    std::uint32_t begin = 0;  // its elements: elements_[begin, begin + size)
    std::uint32_t size = 0;
    bool at_component = false;  // starts the path or follows a '/'
    // Middle segments only: its first block, and for more than 64 elements
    // its runs of characters below 128, ascii_runs_[ascii_runs, ...).
    std::uint32_t blocks = 0;
    std::uint32_t ascii_runs = 0;
  };
  static bool class_has(const Class& cls, char32_t c) {
    if (c >= 128) return class_has_wide(cls, c);
    return ((cls.ascii[c / 64] >> (c % 64)) & 1) != cls.negated;
  }
  static bool class_has_wide(const Class& cls, char32_t c);
  bool element_matches(const Element& e, char32_t c) const;
  // Bit k set when element k of block `b` matches `c`, which falls in its
  // run `run`.
  std::uint64_t block_word(std::size_t b, std::size_t run) const {
    return words_[block_bounds_[b] + b + run];
  }
  std::size_t run_of(std::size_t b, char32_t c) const;
  void add_block(const Segment& s, std::uint32_t first);
  bool matches_at(const Segment& s, std::u32string_view path, std::size_t at) const;
  // The leftmost place from `from` on where `s` matches and ends by `end`,
  // or npos.
  std::size_t find(const Segment& s, std::u32string_view path, std::size_t from,
                   std::size_t end) const;
  void index_middle_segments();

  std::vector<Element> elements_;
  std::vector<Segment> segments_;  // one more than the stars
  std::vector<Class> classes_;
  std::vector<std::uint32_t> block_bounds_;  // one more than the blocks
  std::vector<char32_t> bounds_;
  std::vector<std::uint64_t> words_;
  std::vector<std::uint8_t> ascii_runs_;
  std::size_t min_length_ = 0;  // elements in all
  Pattern() = default;
};

class PatternSet {
 public:
  // The texts that compile, each once; the others are left out.
  static PatternSet compile(const std::vector<std::string>& texts);

  // Whether any of the patterns matches the path.
  bool matches(std::string_view path) const;
  bool empty() const { return patterns_.empty(); }

 private:
  enum class Place : std::uint8_t { prefix, suffix, infix };
  struct Index {
    // Patterns by the hash of their text; a hash may be shared, since each
    // candidate is matched in full.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_hash;
    std::vector<char> lengths;  // the lengths of the texts, as flags
    // A bit per hash value modulo its size, set for the hashes held: most
    // texts of a path that no pattern holds stop here.
    std::array<std::uint64_t, 1024> filter{};
    bool may_hold(std::uint64_t hash) const {
      return (filter[(hash >> 6) % filter.size()] >> (hash % 64)) & 1;
    }
  };
  void add(std::uint32_t pattern, Place place, std::u32string_view text);
  // Adds the hash of each of `path`'s texts that the index may hold.
  void collect(const Index& index, Place place, std::u32string_view path,
               std::vector<std::uint64_t>& hashes) const;

  std::vector<Pattern> patterns_;
  Index prefixes_, suffixes_, infixes_;
  std::vector<std::uint32_t> unindexed_;  // patterns without a literal
};

}  // namespace glob
