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
// one. Each character of the path costs a few steps and one per class in
// the segment; a segment longer than 64 elements also costs a step per 64
// of them and one per element that is the character itself.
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
  // The tables that find a middle segment: a mask of bits per element,
  // built for each character of the path from these.
  struct Letter {
    char32_t ch;
    std::uint32_t position;  // in the segment
  };
  struct ClassUse {
    std::uint32_t cls;
    std::uint32_t position;
  };
  struct Segment {
    std::uint32_t begin = 0;  // its elements: elements_[begin, begin + size)
    std::uint32_t size = 0;
    bool at_component = false;  // starts the path or follows a '/'
    // Middle segments only: letters_, class_uses_ and any_words_ from here.
    std::uint32_t letters = 0, letter_count = 0;
    std::uint32_t class_uses = 0, class_use_count = 0;
    std::uint32_t any_words = 0;
  };

  static bool class_has(const Class& cls, char32_t c) {
    if (c >= 128) return class_has_wide(cls, c);
    return ((cls.ascii[c / 64] >> (c % 64)) & 1) != cls.negated;
  }
  static bool class_has_wide(const Class& cls, char32_t c);
  bool element_matches(const Element& e, char32_t c) const;
  bool matches_at(const Segment& s, std::u32string_view path, std::size_t at) const;
  // The leftmost place from `from` on where `s` matches and ends by `end`,
  // or npos.
  std::size_t find(const Segment& s, std::u32string_view path, std::size_t from,
                   std::size_t end) const;
  void index_middle_segments();

  std::vector<Element> elements_;
  std::vector<Segment> segments_;  // one more than the stars
  std::vector<Class> classes_;
  std::vector<Letter> letters_;  // per segment, sorted by character
  std::vector<ClassUse> class_uses_;
  std::vector<std::uint64_t> any_words_;  // per segment, a bit per '?'
  std::size_t min_length_ = 0;            // elements in all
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
