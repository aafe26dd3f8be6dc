// Comment extraction and the tag grammar: one file's text in, Tag and
// ParseError entries out. Pure text processing over bytes; every search
// jumps to the next byte that can matter, so ordinary code runs at close
// to memchr speed.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "scan.hpp"
#include "text.hpp"

namespace scan {

namespace {

constexpr std::size_t npos = std::string_view::npos;

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that is one of `Cs`.
template <char... Cs>
unsigned match_mask(const char* p) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hits = _mm_setzero_si128();
  ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Position of the first byte of `s` at or after `from` that is one of
// `Cs`. Sixteen bytes at a time where SSE2 is there (every x86-64), inline,
// so that the many short searches of a line cost no library call.
template <char... Cs>
std::size_t find_any(std::string_view s, std::size_t from) {
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (const unsigned mask = match_mask<Cs...>(data + i)) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
  // The tail: one load that ends at the end, overlapping bytes already
  // seen, whose bits are shifted out.
  if (i < n && n >= 16) {
    const std::size_t base = n - 16;
    const unsigned mask = match_mask<Cs...>(data + base) >> (i - base);
    return mask == 0 ? npos : i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    if (((data[i] == Cs) || ...)) return i;
  }
  return npos;
}

// White space in a candidate. Almost every candidate is printable ASCII,
// which has none; anything else goes to the full Unicode test.
bool has_whitespace(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x80) {
      return text::contains_whitespace(s);
    }
  }
  return false;
}

std::string_view marker_text(TripleQuote q) {
  return q == TripleQuote::Double ? "\"\"\"" : "'''";
}

bool is_upper_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The (stage, identifier) pairs already recorded on one line. A valid tag's
// candidate text is exactly "stage->id", so the text stands for the pair.
// Lines hold few tags, so a short list is searched; a pathological line
// with thousands of tags switches to a hash set to stay linear.
class LinePairs {
 public:
  void clear() {
    few_.clear();
    many_.reset();
  }
  // True when `pair` was not yet on the line (and is now).
  bool insert(std::string_view pair) {
    if (many_) return many_->insert(pair).second;
    if (std::find(few_.begin(), few_.end(), pair) != few_.end()) return false;
    if (few_.size() < kFewLimit) {
      few_.push_back(pair);
    } else {
      many_ = std::make_unique<std::unordered_set<std::string_view>>(few_.begin(), few_.end());
      many_->insert(pair);
    }
    return true;
  }

 private:
  static constexpr std::size_t kFewLimit = 16;
  std::vector<std::string_view> few_;
  std::unique_ptr<std::unordered_set<std::string_view>> many_;
};

// One copy of each stage name and identifier of one file's tags, which its
// tags share: a file that repeats one identifier a million times holds it
// once. A tag usually repeats the text of the tag before it, which is tried
// before the table.
class TextPool {
 public:
  text::SharedText get(std::string_view text) {
    if (last_ != text) {
      auto it = texts_.find(text);
      if (it == texts_.end()) {
        text::SharedText copy(text);
        it = texts_.emplace(copy.view(), copy).first;  // the key views the copy's bytes
      }
      last_ = it->second;
    }
    return last_;
  }

 private:
  std::unordered_map<std::string_view, text::SharedText> texts_;
  text::SharedText last_;
};

// The comment state carried from line to line.
struct CommentState {
  bool in_block = false;                 // C-like rules
  TripleQuote open = TripleQuote::None;  // Python rules
};

bool is_triple(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && text[at + 1] == text[at] && text[at + 2] == text[at];
}

// The first position at or after `from` of a byte that can make its line
// matter in the given state. A line without one holds no candidate inside a
// fragment and leaves the state as it is, so it can be skipped unread:
// - whole-line, hash and TLA rules: only a '[' can start a candidate;
// - C-like, outside a block: only "//" or "/*" can start a fragment;
// - C-like, inside a block: a '[', or the "*/" that ends the block;
// - Python: a '[', or a triple quote that opens (or closes) a string.
// Neither marker can span a line end, so testing them on the whole text is
// the same as testing them on the line.
std::size_t next_trigger(std::string_view text, std::size_t from, ScanLanguage language,
                         const CommentState& state) {
  switch (language) {
    case ScanLanguage::Rust:
    case ScanLanguage::Cpp:
    case ScanLanguage::JavaScript:
      for (;;) {
        const std::size_t at =
            state.in_block ? find_any<'[', '*'>(text, from) : find_any<'/'>(text, from);
        if (at == npos || text[at] == '[') return at;
        if (at + 1 < text.size() &&
            (state.in_block ? text[at + 1] == '/' : text[at + 1] == '/' || text[at + 1] == '*')) {
          return at;
        }
        from = at + 1;
      }
    case ScanLanguage::Python:
      for (;;) {
        const std::size_t at = state.open == TripleQuote::Double ? find_any<'[', '"'>(text, from)
                               : state.open == TripleQuote::Single
                                   ? find_any<'[', '\''>(text, from)
                                   : find_any<'[', '"', '\''>(text, from);
        if (at == npos || text[at] == '[' || is_triple(text, at)) return at;
        from = at + 1;
      }
    case ScanLanguage::Markdown:
    case ScanLanguage::CMake:
    case ScanLanguage::Yaml:
    case ScanLanguage::Shell:
    case ScanLanguage::Tla:
      break;
  }
  return find_any<'['>(text, from);
}

// Position of the last '\n' in `s`, scanning back sixteen bytes at a time:
// the line start before a trigger is usually close by.
std::size_t last_newline(std::string_view s) {
  const char* data = s.data();
  std::size_t end = s.size();
#if defined(__SSE2__)
  for (; end >= 16; end -= 16) {
    if (const unsigned mask = match_mask<'\n'>(data + end - 16)) {
      return end - 16 + static_cast<std::size_t>(31 - __builtin_clz(mask));
    }
  }
#endif
  while (end > 0) {
    if (data[--end] == '\n') return end;
  }
  return npos;
}

std::size_t count_newlines(std::string_view s) {
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each matching byte subtracts -1 from its lane; the lanes are summed
  // before any of them can overflow.
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i lanes = zero;
    for (int rounds = 0; rounds < 255 && i + 16 <= n; ++rounds, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, newline));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += data[i] == '\n';
  return count;
}

}  // namespace

void c_like_comment_fragments(std::string_view line, bool& in_block, std::vector<Fragment>& out) {
  out.clear();
  const std::size_t n = line.size();
  std::size_t block_start = 0;  // meaningful while in_block
  bool in_string = false;       // strings never carry over to the next line
  std::size_t i = 0;
  while (i < n) {
    if (in_block) {
      const std::size_t star = find_any<'*'>(line, i);
      if (star == npos) break;
      if (star + 1 < n && line[star + 1] == '/') {
        out.push_back({block_start, star + 2});
        in_block = false;
        i = star + 2;
      } else {
        i = star + 1;
      }
    } else if (in_string) {
      const std::size_t at = find_any<'\\', '"'>(line, i);
      if (at == npos) break;
      if (line[at] == '\\') {
        // A backslash skips the byte after it, whatever it is; a backslash
        // at the end of the line just ends the scan.
        i = at + 2;
      } else {
        in_string = false;
        i = at + 1;
      }
    } else {
      const std::size_t at = find_any<'/', '"'>(line, i);
      if (at == npos) break;
      if (line[at] == '"') {
        in_string = true;
        i = at + 1;
      } else if (at + 1 < n && line[at + 1] == '/') {
        out.push_back({at, n});
        return;
      } else if (at + 1 < n && line[at + 1] == '*') {
        block_start = at;
        in_block = true;
        i = at + 2;
      } else {
        i = at + 1;
      }
    }
  }
  if (in_block) out.push_back({block_start, n});
}

void python_comment_fragments(std::string_view line, TripleQuote& open,
                              std::vector<Fragment>& out) {
  out.clear();
  const std::size_t n = line.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (open != TripleQuote::None) {
      const std::size_t close = line.find(marker_text(open), pos);
      if (close == npos) {
        out.push_back({pos, n});
        return;
      }
      out.push_back({pos, close + 3});
      open = TripleQuote::None;
      pos = close + 3;
      continue;
    }
    // The earliest '#', '"""' or "'''"; a lone quote is plain text.
    std::size_t at = find_any<'#', '"', '\''>(line, pos);
    TripleQuote marker = TripleQuote::None;
    while (at != npos && line[at] != '#') {
      if (line.substr(at, 3) == "\"\"\"") {
        marker = TripleQuote::Double;
        break;
      }
      if (line.substr(at, 3) == "'''") {
        marker = TripleQuote::Single;
        break;
      }
      at = find_any<'#', '"', '\''>(line, at + 1);
    }
    if (at == npos) return;
    if (marker == TripleQuote::None) {  // a '#'
      out.push_back({at, n});
      return;
    }
    const std::size_t close = line.find(marker_text(marker), at + 3);
    if (close == npos) {
      out.push_back({at, n});
      open = marker;
      return;
    }
    out.push_back({at, close + 3});
    pos = close + 3;
  }
}

void comment_fragments(std::string_view line, ScanLanguage language, bool& in_block,
                       std::vector<Fragment>& out) {
  switch (language) {
    case ScanLanguage::Rust:
    case ScanLanguage::Cpp:
    case ScanLanguage::JavaScript:
      c_like_comment_fragments(line, in_block, out);
      return;
    case ScanLanguage::Markdown:
      out.assign(1, Fragment{0, line.size()});
      return;
    case ScanLanguage::Python:
    case ScanLanguage::CMake:
    case ScanLanguage::Yaml:
    case ScanLanguage::Shell:
      out.clear();
      if (const std::size_t at = find_any<'#'>(line, 0); at != npos)
        out.push_back({at, line.size()});
      return;
    case ScanLanguage::Tla:
      out.clear();
      if (const std::size_t at = line.find("\\*"); at != npos) out.push_back({at, line.size()});
      return;
  }
  out.clear();
}

void tag_candidates(std::string_view fragment, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t p = find_any<'['>(fragment, 0);
  while (p != npos) {
    const std::size_t j = find_any<'[', ']'>(fragment, p + 1);
    if (j == npos) return;  // unclosed, and no '[' left after it
    if (fragment[j] == ']') {
      const std::string_view candidate = fragment.substr(p + 1, j - p - 1);
      if (looks_like_tag(candidate)) out.push_back(candidate);
      p = find_any<'['>(fragment, j + 1);
    } else {
      p = j;  // an inner '[' starts the next try
    }
  }
}

bool is_stage_token(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool looks_like_tag(std::string_view candidate) {
  const std::size_t arrow = candidate.find("->");
  if (arrow == npos) return false;
  const std::string_view stage = candidate.substr(0, arrow);
  // A token holds no white space, so trimming it changes nothing; most
  // candidates are tokens already and need no Unicode trim.
  if (is_stage_token(stage)) return true;
  return is_stage_token(text::trim(stage));
}

bool is_requirement_id(std::string_view text) {
  constexpr std::string_view prefix = "REQ-";
  if (!text.starts_with(prefix)) return false;
  const std::string_view rest = text.substr(prefix.size());
  // Groups of [A-Z0-9]+ separated by single '-': no empty group anywhere.
  bool group_open = false;
  for (const char c : rest) {
    if (is_upper_or_digit(c)) {
      group_open = true;
    } else if (c == '-' && group_open) {
      group_open = false;
    } else {
      return false;
    }
  }
  return group_open;
}

std::optional<ParsedTag> parse_tag(std::string_view candidate, const manifest::StageSet& known) {
  if (has_whitespace(candidate)) return std::nullopt;
  const std::size_t arrow = candidate.find("->");
  if (arrow == npos) return std::nullopt;
  const std::string_view stage = candidate.substr(0, arrow);
  const std::string_view id = candidate.substr(arrow + 2);
  if (id.find("->") != npos) return std::nullopt;
  if (!known.contains(stage)) return std::nullopt;
  if (!is_requirement_id(id)) return std::nullopt;
  return ParsedTag{std::string(stage), std::string(id)};
}

void scan_text(std::string_view text, ScanLanguage language, std::string_view path,
               const manifest::StageSet& known_stages, ScanResult& result) {
  CommentState state;
  // Reused across lines so that a line costs no allocation.
  std::vector<Fragment> fragments;
  std::vector<std::string_view> candidates;
  LinePairs pairs;
  const text::SharedText shared_path(path);
  TextPool stages;
  TextPool ids;

  // Lines without a trigger are skipped in bulk (see next_trigger); only
  // the line numbers of the skipped stretch are counted.
  std::size_t line_number = 1;
  std::size_t pos = 0;  // start of the current line
  for (;;) {
    const std::size_t trigger = next_trigger(text, pos, language, state);
    if (trigger == npos) return;
    const std::string_view skipped = text.substr(pos, trigger - pos);
    line_number += count_newlines(skipped);
    const std::size_t newline = last_newline(skipped);
    const std::size_t line_start = newline == npos ? pos : pos + newline + 1;
    std::size_t line_end = find_any<'\n'>(text, trigger);
    const bool last = line_end == npos;
    if (last) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (language == ScanLanguage::Python) {
      python_comment_fragments(line, state.open, fragments);
    } else {
      comment_fragments(line, language, state.in_block, fragments);
    }
    if (!fragments.empty()) {
      pairs.clear();
      bool line_has_error = false;
      for (const Fragment& fragment : fragments) {
        tag_candidates(line.substr(fragment.begin, fragment.end - fragment.begin), candidates);
        for (const std::string_view candidate : candidates) {
          auto parsed = parse_tag(candidate, known_stages);
          if (!parsed) {
            if (!line_has_error) {
              result.parse_errors.push_back({shared_path, line_number});
              line_has_error = true;
            }
          } else if (pairs.insert(candidate)) {
            result.tags.push_back(
                {stages.get(parsed->stage), ids.get(parsed->id), shared_path, line_number});
          }
        }
      }
    }
    if (last) return;
    pos = line_end + 1;
    ++line_number;
  }
}

}  // namespace scan
