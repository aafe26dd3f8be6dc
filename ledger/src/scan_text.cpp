// Comment extraction and the tag grammar: one file's text in, Tag and
// ParseError entries out. Pure text processing over bytes; every search
// jumps to the next byte that can matter, so ordinary code runs at close
// to memchr speed.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "scan.hpp"
#include "text.hpp"

namespace scan {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A set of bytes to stop at, built at compile time.
struct ByteSet {
  std::array<bool, 256> member{};
  constexpr ByteSet(std::string_view bytes) {
    for (const char c : bytes) member[static_cast<unsigned char>(c)] = true;
  }
  bool contains(char c) const { return member[static_cast<unsigned char>(c)]; }
};

// Position of the first byte of `s` at or after `from` that is in `set`.
std::size_t find_any(std::string_view s, std::size_t from, const ByteSet& set) {
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t i = from;
  // Unrolled by four: the common case is a long run of uninteresting bytes.
  for (; i + 4 <= n; i += 4) {
    if (set.contains(data[i])) return i;
    if (set.contains(data[i + 1])) return i + 1;
    if (set.contains(data[i + 2])) return i + 2;
    if (set.contains(data[i + 3])) return i + 3;
  }
  for (; i < n; ++i) {
    if (set.contains(data[i])) return i;
  }
  return npos;
}

std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

constexpr ByteSet kCodeStops{"/\""};
constexpr ByteSet kStringStops{"\\\""};
constexpr ByteSet kPythonStops{"#\"'"};
constexpr ByteSet kBracketStops{"[]"};

// From the first occurrence of `marker` to the end of the line.
void fragment_from(std::string_view line, std::string_view marker, std::vector<Fragment>& out) {
  const std::size_t at = marker.size() == 1 ? find_byte(line, 0, marker[0]) : line.find(marker);
  if (at != npos) out.push_back({at, line.size()});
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

}  // namespace

void c_like_comment_fragments(std::string_view line, bool& in_block, std::vector<Fragment>& out) {
  out.clear();
  const std::size_t n = line.size();
  std::size_t block_start = 0;  // meaningful while in_block
  bool in_string = false;       // strings never carry over to the next line
  std::size_t i = 0;
  while (i < n) {
    if (in_block) {
      const std::size_t star = find_byte(line, i, '*');
      if (star == npos) break;
      if (star + 1 < n && line[star + 1] == '/') {
        out.push_back({block_start, star + 2});
        in_block = false;
        i = star + 2;
      } else {
        i = star + 1;
      }
    } else if (in_string) {
      const std::size_t at = find_any(line, i, kStringStops);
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
      const std::size_t at = find_any(line, i, kCodeStops);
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
    std::size_t at = find_any(line, pos, kPythonStops);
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
      at = find_any(line, at + 1, kPythonStops);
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
      fragment_from(line, "#", out);
      return;
    case ScanLanguage::Tla:
      out.clear();
      fragment_from(line, "\\*", out);
      return;
  }
  out.clear();
}

void tag_candidates(std::string_view fragment, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t p = find_byte(fragment, 0, '[');
  while (p != npos) {
    const std::size_t j = find_any(fragment, p + 1, kBracketStops);
    if (j == npos) return;  // unclosed, and no '[' left after it
    if (fragment[j] == ']') {
      const std::string_view candidate = fragment.substr(p + 1, j - p - 1);
      if (looks_like_tag(candidate)) out.push_back(candidate);
      p = find_byte(fragment, j + 1, '[');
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
  return arrow != npos && is_stage_token(text::trim(candidate.substr(0, arrow)));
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
  if (text::contains_whitespace(candidate)) return std::nullopt;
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
  bool in_block = false;
  TripleQuote open = TripleQuote::None;
  // Reused across lines so that a line costs no allocation.
  std::vector<Fragment> fragments;
  std::vector<std::string_view> candidates;
  LinePairs pairs;

  std::size_t line_number = 0;
  std::size_t start = 0;
  // A text that ends with '\n' has a last, empty line: the loop runs once
  // more with start == text.size().
  for (bool more = true; more;) {
    std::size_t end = find_byte(text, start, '\n');
    const std::size_t next = end == npos ? text.size() : end + 1;
    more = end != npos;
    if (end == npos) end = text.size();
    ++line_number;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = next;

    if (language == ScanLanguage::Python) {
      python_comment_fragments(line, open, fragments);
    } else {
      comment_fragments(line, language, in_block, fragments);
    }
    if (fragments.empty()) continue;

    pairs.clear();
    bool line_has_error = false;
    for (const Fragment& fragment : fragments) {
      tag_candidates(line.substr(fragment.begin, fragment.end - fragment.begin), candidates);
      for (const std::string_view candidate : candidates) {
        auto parsed = parse_tag(candidate, known_stages);
        if (!parsed) {
          if (!line_has_error) {
            result.parse_errors.push_back({std::string(path), line_number});
            line_has_error = true;
          }
        } else if (pairs.insert(candidate)) {
          result.tags.push_back(
              {std::move(parsed->stage), std::move(parsed->id), std::string(path), line_number});
        }
      }
    }
  }
}

}  // namespace scan
