// Reads lineage-ledger.toml into the raw records. toml++ parses the text;
// one generic record reader, driven by a table of key descriptors per record,
// builds RawManifest and the eight records below it. Every failure, toml++'s
// or ours, becomes one error text laid out around the offending source line.
#include "manifest_raw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "text.hpp"

namespace manifest {
namespace {

// A failure: where it points (a half-open range of toml++ positions, columns
// in code points), the reason, and the dotted path of keys that led there for
// the rare case where no position is known.
struct Failure {
  toml::source_region where;
  std::string reason;
  std::string path;
};

// ---------------------------------------------------------------------------
// toml++ skips a byte-order mark opening the text without counting it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How deep a key may nest: the levels from the document down to the value
// that the key's last part names, counting each part of the key and of the
// table header above it, and each array and inline table around it.
//
// toml++ caps arrays and inline tables at 256 levels but builds the tables of
// a dotted key (`a.b.c = 1`, `[a.b.c]`) by recursion, one level per part, and
// walks and frees the finished tree by recursion too: about 270 bytes of
// stack per level, so an 8 MiB stack overflows near 30 000 levels and a
// 512 KiB one near 1 900. Keys deeper than this are refused before toml++
// sees them. The scan cannot tell which header parts name arrays of tables,
// each of which adds a level, so the tree may reach twice this depth, plus
// toml++'s own 256; the keys' share of the stack stays near 150 KiB.
constexpr std::size_t kMaxDepth = 512;

// How much list searching the keys may cost toml++. It keeps the tables that
// dotted keys make, the tables that headers make implicitly (`[a.b]` makes
// `a`) and the arrays of tables in three lists, and searches a list from its
// front each time a key or header reaches a table or array that exists: up
// to the list's length each time, so such keys cost time that grows with the
// square of their number (an 8 MB manifest of two-part keys took 36 s). The
// outline charges each key what its searches may cost at most and refuses
// the first key that takes the total past this budget, about a tenth of a
// second of searching. It does not resolve keys, so it counts each part that
// may make a table or array as one that does, and charges a part the entries
// that toml++ may search for it:
//  - a dotted key's part before its last: every table that dotted keys and
//    headers may have made so far, as both lists are searched;
//  - a header's part before its last: every array of tables so far;
//  - the last part of `[[...]]`: likewise, and it may make a new array;
//  - the last part of `[...]`: twice the implicit tables so far, as defining
//    one finds it and takes it out of its list.
// A header's first part written as in an earlier header names what that one
// met or made: no new table, and an array of tables, if any, that was in the
// list by then, so it costs at most the arrays there were. Thus thousands of
// `[[requirements]]`, `[types.NAME]` or `[requirements.sub]` cost a few steps
// each, while some 23 000 dotted keys of two parts, or as many arrays of
// tables, reach the budget.
constexpr std::uint64_t kMaxSearchCost = std::uint64_t{1} << 28;

bool is_bare_key_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The toml++ position (line, column in code points) of a byte offset. Only
// used to report a failure, so the linear count does not matter.
toml::source_position position_of(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t lf = before.rfind('\n');
  std::string_view prefix = lf == std::string_view::npos ? before : before.substr(lf + 1);
  if (lf == std::string_view::npos && prefix.starts_with(kByteOrderMark)) {
    prefix.remove_prefix(kByteOrderMark.size());
  }
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  std::size_t column = 1;
  for (std::size_t pos = 0; pos < prefix.size(); ++column) text::decode_at(prefix, pos);
  return {static_cast<toml::source_index>(line), static_cast<toml::source_index>(column)};
}

// A key as written: the bytes of the whole key and of its parts.
struct KeyText {
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t count = 0;    // parts
  std::vector<Part> parts;  // the first kMaxDepth + 1 of them, enough to name the one too deep
};

// An array or inline table that is still open.
struct Frame {
  bool is_array = false;
  std::size_t depth = 0;  // its own level below the document
  KeyText key;            // the key it is the value of; none for an element of an array
};

// The first key past kMaxDepth or kMaxSearchCost: the bytes to point at,
// and how to finish off the statement when the text is cut just before them.
struct OverLimit {
  KeyText::Part at;
  std::string_view ending;
  std::string reason;
};

// The nesting of TOML text, found by following its strings, comments, table
// headers, keys and brackets without building anything. It serves where
// toml++ cannot: before it, to refuse keys that nest too deeply, and after
// it, to name the inline table that holds a key written twice. On valid text
// it agrees with toml++; on invalid text it may go astray, but only past the
// point where toml++ stops with an error of its own. Memory and time are
// linear in the text.
class Outline {
 public:
  explicit Outline(std::string_view text) : text_(text) {
    if (text_.starts_with(kByteOrderMark)) next_ = kByteOrderMark.size();
  }

  // Reads the whole text and gives the first key, in text order, that nests
  // deeper than kMaxDepth or takes the search cost past kMaxSearchCost.
  const std::optional<OverLimit>& find_over_limit() {
    while (next_ < text_.size() && !over_limit_) step();
    return over_limit_;
  }

  // Reads up to byte `at`, where a key part or the value after a key's `=`
  // begins, and on to the end of that key; then header(), frames() and key()
  // describe where the key stands. False when no key stands there.
  bool read_to_key(std::size_t at) {
    while (next_ < at) step();
    if (after_equals_) return true;
    while (next_ < text_.size()) {
      step();
      if (after_equals_) return true;
      if (chain_.count == 0) return false;
    }
    return false;
  }

  // The last table header read.
  const KeyText& header() const { return header_; }
  // The open arrays and inline tables, outermost first.
  const std::vector<Frame>& frames() const { return frames_; }
  // The key whose value is being read in the innermost table.
  const KeyText& key() const { return key_; }

 private:
  enum class Mode { normal, comment, basic, literal, multi_basic, multi_literal };

  // Bytes of `c` from `i` on.
  std::size_t run_of(std::size_t i, char c) const {
    std::size_t k = i;
    while (k < text_.size() && text_[k] == c) ++k;
    return k - i;
  }

  // The level of the innermost table; the parts of its keys lie below it.
  std::size_t table_depth() const {
    if (frames_.empty()) return header_.count + (header_is_array_ ? 1 : 0);
    return frames_.back().depth + (frames_.back().is_array ? 1 : 0);
  }

  void drop_chain() {
    chain_.count = 0;
    chain_.parts.clear();
    want_part_ = false;
    in_part_ = false;
  }

  void add_part(std::size_t at) {
    if (chain_.count == 0 || !want_part_) {
      drop_chain();
      chain_.begin = at;
    }
    if (chain_.parts.size() <= kMaxDepth) chain_.parts.push_back({at, at + 1});
    ++chain_.count;
    chain_.end = at + 1;
    want_part_ = false;
  }

  void end_part(std::size_t end) {
    if (chain_.parts.size() == chain_.count) chain_.parts.back().end = end;
    chain_.end = end;
  }

  // `first` is the level of the chain's first part.
  void check_depth(std::size_t first, std::string_view ending) {
    if (over_limit_ || first + chain_.count - 1 <= kMaxDepth) return;
    const std::size_t index = first > kMaxDepth ? 0 : kMaxDepth - first + 1;
    over_limit_ = OverLimit{chain_.parts[index], ending,
                            fmt::format("a key may nest at most {} levels deep", kMaxDepth)};
  }

  // The chain is the key of a key-value pair.
  void charge_key() {
    for (std::size_t i = 1; i < chain_.count; ++i) {
      charge(dotted_tables_ + implicit_tables_, "x = 0");
      ++dotted_tables_;
    }
  }

  // The chain is a table header's key. Its first part names a table or an
  // array in the document itself. Written as before, it names one that
  // exists, and if an array of tables, one made by then.
  void charge_header() {
    const std::string_view ending = header_array_ ? "x]]" : "x]";
    const KeyText::Part& first = chain_.parts.front();
    const auto [named, is_new] =
        first_parts_.try_emplace(text_.substr(first.begin, first.end - first.begin), table_arrays_);
    for (std::size_t i = 0; i + 1 < chain_.count; ++i) {
      charge(i == 0 ? named->second : table_arrays_, ending);
      if (i > 0 || is_new) ++implicit_tables_;
    }
    if (!header_array_) {
      charge(2 * implicit_tables_, ending);
    } else if (chain_.count == 1) {
      charge(named->second, ending);
      if (is_new) ++table_arrays_;
    } else {
      charge(table_arrays_, ending);
      ++table_arrays_;
    }
  }

  void charge(std::uint64_t cost, std::string_view ending) {
    search_cost_ += cost;
    if (over_limit_ || search_cost_ <= kMaxSearchCost) return;
    over_limit_ =
        OverLimit{{chain_.begin, chain_.end},
                  ending,
                  fmt::format("dotted keys and table headers may cost at most {} table lookups",
                              kMaxSearchCost)};
  }

  void open(bool is_array) {
    std::size_t depth = 0;
    if (!frames_.empty() && frames_.back().is_array) {
      depth = frames_.back().depth + 1;
    } else {
      depth = table_depth() + std::max<std::size_t>(key_.count, 1);
    }
    frames_.push_back({is_array, depth, std::move(key_)});
    key_ = {};
  }

  void close() {
    if (!frames_.empty()) frames_.pop_back();
    key_ = {};
  }

  void step() {
    const std::size_t i = next_++;
    const char c = text_[i];
    switch (mode_) {
      case Mode::comment:
        if (c == '\n') {
          mode_ = Mode::normal;
          newline();
        }
        return;
      case Mode::basic:
      case Mode::literal:
        if (mode_ == Mode::basic && c == '\\') {
          ++next_;
        } else if (c == (mode_ == Mode::basic ? '"' : '\'')) {
          mode_ = Mode::normal;
          end_part(i + 1);
        } else if (c == '\n') {
          mode_ = Mode::normal;
          drop_chain();
          newline();
        }
        return;
      case Mode::multi_basic:
      case Mode::multi_literal: {
        const char quote = mode_ == Mode::multi_basic ? '"' : '\'';
        if (mode_ == Mode::multi_basic && c == '\\') {
          ++next_;
        } else if (c == quote) {
          // Up to two quotes may sit right before the closing three.
          const std::size_t run = run_of(i, quote);
          if (run >= 3) mode_ = Mode::normal;
          next_ = i + run;
        }
        return;
      }
      case Mode::normal:
        break;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    if (!blank) after_equals_ = false;
    if (is_bare_key_byte(c)) {
      if (in_part_) {
        end_part(i + 1);
      } else {
        add_part(i);
        in_part_ = true;
      }
    } else if (blank) {
      in_part_ = false;
    } else if (c == '"' || c == '\'') {
      if (run_of(i, c) >= 3) {
        mode_ = c == '"' ? Mode::multi_basic : Mode::multi_literal;
        next_ = i + 3;
        drop_chain();
      } else {
        mode_ = c == '"' ? Mode::basic : Mode::literal;
        add_part(i);
        in_part_ = false;
      }
    } else if (c == '.' && chain_.count > 0 && !want_part_) {
      want_part_ = true;
      in_part_ = false;
    } else if (c == '=' && chain_.count > 0 && !want_part_ && !in_header_) {
      check_depth(table_depth() + 1, "x = 0");
      charge_key();
      key_ = chain_;
      drop_chain();
      after_equals_ = true;
    } else if (c == '[' && frames_.empty() && line_start_) {
      in_header_ = true;
      header_array_ = next_ < text_.size() && text_[next_] == '[';
      if (header_array_) ++next_;
      drop_chain();
    } else if (c == ']' && in_header_) {
      if (chain_.count > 0 && !want_part_) {
        check_depth(1, header_array_ ? "x]]" : "x]");
        charge_header();
        header_ = chain_;
        header_is_array_ = header_array_;
        if (header_array_ && next_ < text_.size() && text_[next_] == ']') ++next_;
      }
      in_header_ = false;
      key_ = {};
      drop_chain();
    } else if (c == '[' || c == '{') {
      open(c == '[');
      drop_chain();
    } else if (c == ']' || c == '}') {
      close();
      drop_chain();
    } else if (c == '\n') {
      drop_chain();
      newline();
    } else {
      if (c == '#') mode_ = Mode::comment;
      if (c == ',') key_ = {};
      drop_chain();
    }
    if (!blank && c != '\n') line_start_ = false;
  }

  void newline() {
    in_header_ = false;
    if (frames_.empty()) {
      line_start_ = true;
      key_ = {};
    }
  }

  std::string_view text_;
  std::size_t next_ = 0;  // the next byte to read
  Mode mode_ = Mode::normal;
  KeyText header_;
  bool header_is_array_ = false;
  std::vector<Frame> frames_;
  KeyText key_;
  KeyText chain_;           // the key or bare value being read
  bool want_part_ = false;  // a dot has been read; a part must follow
  bool in_part_ = false;    // within a bare part
  bool line_start_ = true;  // only blanks since the line began, outside brackets
  bool in_header_ = false;  // between a header's brackets
  bool header_array_ = false;
  bool after_equals_ = false;  // only blanks since a key's `=`
  // The most entries each of toml++'s lists may hold so far, the first
  // parts of headers as written with the arrays of tables there were when
  // each first came, and what the searches may cost so far.
  std::uint64_t dotted_tables_ = 0;
  std::uint64_t implicit_tables_ = 0;
  std::uint64_t table_arrays_ = 0;
  std::map<std::string_view, std::uint64_t> first_parts_;
  std::uint64_t search_cost_ = 0;
  std::optional<OverLimit> over_limit_;
};

// ---------------------------------------------------------------------------
// The error text.

// Line `number` (from 1) without its line break; a carriage return right
// before the line feed belongs to the break; a byte-order mark is not part of
// line 1.
std::string_view source_line(std::string_view text, std::size_t number) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The byte offset reached from `pos` by stepping over `count` code points.
std::size_t skip_chars(std::string_view line, std::size_t pos, std::size_t count) {
  for (; count > 0 && pos < line.size(); --count) text::decode_at(line, pos);
  return std::min(pos, line.size());
}

std::string render(std::string_view source, const Failure& f) {
  const auto& begin = f.where.begin;
  if (!begin) {
    std::string out = f.reason + "\n";
    if (!f.path.empty()) out += fmt::format("in `{}`\n", f.path);
    return out;
  }
  const std::string_view line = source_line(source, begin.line);
  const std::size_t first = skip_chars(line, 0, begin.column - 1);
  // The pointed text on this line: up to the region's end, or to the end of
  // the line when the region goes on below it.
  std::size_t last = first;
  if (f.where.end.line > begin.line) {
    last = line.size();
  } else if (f.where.end.line == begin.line && f.where.end.column > begin.column) {
    last = skip_chars(line, first, f.where.end.column - begin.column);
  }
  // A bare position points at the one character found there.
  if (last <= first && first < line.size()) last = skip_chars(line, first, 1);
  const std::size_t carets = std::max<std::size_t>(1, last - first);
  // Counted on the shown text, so the carets line up even under bytes that
  // are not UTF-8 and are shown as replacement characters.
  const std::size_t chars_before = text::char_count(text::lossy_utf8(line.substr(0, first)));
  const std::string number = std::to_string(begin.line);
  const std::string gutter(number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", number,
                     chars_before + 1, gutter, number, text::lossy_utf8(line), gutter,
                     std::string(chars_before + 1, ' '), std::string(carets, '^'), f.reason);
}

// ---------------------------------------------------------------------------
// A key or a table header written twice.
//
// toml++ words these as "cannot redefine existing ..." and names the key as
// it recorded it; users need the key and the table that holds it. Both are
// recovered from the text: the statement at the error (a header, or a key
// at the start of its line) and the tables that the lines before it built.

// Byte offsets where the lines of a text start, line 1 first.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
    starts.push_back(lf + 1);
  }
  return starts;
}

// The byte offset of a toml++ position, or npos when it lies past the text.
std::size_t offset_of(std::string_view text, const std::vector<std::size_t>& starts,
                      const toml::source_position& at) {
  if (!at || at.line > starts.size()) return std::string_view::npos;
  const std::size_t start = starts[at.line - 1];
  return start + skip_chars(text.substr(start), 0, at.column - 1);
}

using KeyPath = std::vector<std::string>;

// The key parts of a one-statement document: a header line alone, or a
// key with "= 0" after it. Nothing when it does not parse as that.
std::optional<KeyPath> statement_key(std::string_view statement) {
  toml::table doc;
  try {
    doc = toml::parse(statement);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  KeyPath path;
  const toml::table* table = &doc;
  while (table->size() == 1) {
    const auto entry = table->begin();
    const toml::node& value = entry->second;
    path.emplace_back(entry->first.str());
    if (const auto* array = value.as_array(); array != nullptr && array->size() == 1) {
      table = array->front().as_table();
    } else {
      table = value.as_table();
    }
    if (table == nullptr) break;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

// The key path of the last table header in `doc`, empty when there is none.
// Header tables are the ones that are not inline and whose source begins
// with '['; an implicit parent shares its child's position and loses to it.
// Walked with an explicit stack: nesting depth comes from the document.
KeyPath last_header(const toml::table& doc, std::string_view text,
                    const std::vector<std::size_t>& starts) {
  struct Visit {
    const toml::table* table;
    std::size_t node;  // index into `nodes`
  };
  struct Node {
    std::size_t parent;
    std::string_view key;
  };
  std::vector<Node> nodes{{0, {}}};
  std::vector<Visit> stack{{&doc, 0}};
  std::size_t best = 0;
  toml::source_position best_at{};
  auto is_header = [&](const toml::table& t) {
    const std::size_t offset = offset_of(text, starts, t.source().begin);
    return !t.is_inline() && offset < text.size() && text[offset] == '[';
  };
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    for (const auto& [key, value] : *visit.table) {
      const toml::table* child = value.as_table();
      if (const auto* array = value.as_array(); array != nullptr && array->is_array_of_tables()) {
        child = array->empty() ? nullptr : array->back().as_table();
      }
      if (child == nullptr || child->is_inline()) continue;
      nodes.push_back({visit.node, key.str()});
      const std::size_t index = nodes.size() - 1;
      const auto& at = child->source().begin;
      // Ancestors are met before their descendants, so on a tie the deeper
      // table wins.
      if (is_header(*child) && (best == 0 || !(at < best_at))) {
        best = index;
        best_at = at;
      }
      stack.push_back({child, index});
    }
  }
  KeyPath path;
  for (std::size_t n = best; n != 0; n = nodes[n].parent) path.emplace_back(nodes[n].key);
  std::reverse(path.begin(), path.end());
  return path;
}

// The reason for `key` written twice in the table at `table`.
std::string duplicate_reason(const KeyPath& table, std::string_view key) {
  if (table.empty()) return fmt::format("duplicate key `{}` in document root", key);
  std::string path = table.front();
  for (std::size_t k = 1; k < table.size(); ++k) path += "." + table[k];
  return fmt::format("duplicate key `{}` in table `{}`", key, path);
}

// The reason for a key written twice inside an inline table, which toml++
// has not yet hung into the document. `outline` has read to the key, and
// `offset` is where toml++ points: at the part of the key that is taken, or
// at the value when the whole key is. The table's path runs through the
// header and the keys of the enclosing values; an array on the way adds no
// index, just as an array of tables under a header adds none.
std::optional<std::string> inline_duplicate_reason(std::string_view text, const Outline& outline,
                                                   std::size_t offset) {
  KeyPath table;
  auto append = [&](const KeyText& key) {
    if (key.count == 0) return true;
    auto parts = statement_key(std::string(text.substr(key.begin, key.end - key.begin)) + " = 0");
    if (!parts || parts->size() != key.count) return false;
    table.insert(table.end(), parts->begin(), parts->end());
    return true;
  };
  if (!append(outline.header())) return std::nullopt;
  for (const Frame& frame : outline.frames()) {
    if (!append(frame.key)) return std::nullopt;
  }
  const KeyText& key = outline.key();
  if (key.count == 0) return std::nullopt;
  std::size_t taken = key.count - 1;
  for (std::size_t j = 0; j < key.parts.size(); ++j) {
    if (key.parts[j].begin == offset) taken = j;
  }
  const std::size_t before = table.size();
  if (!append(key)) return std::nullopt;
  const std::string name = std::move(table[before + taken]);
  table.resize(before + taken);
  return duplicate_reason(table, name);
}

// The reason for a key path of which the lines before the statement already
// define some part as something that cannot take it: the first such part,
// with the dotted path of the table that holds it. When `parent_taken`, the
// conflict is known to be with a part before the last, and the deepest part
// already defined is it: a table of its own that a dotted key must not
// extend. Nothing when no part conflicts.
std::optional<std::string> conflict_reason(const toml::table& before, KeyPath full,
                                           bool parent_taken) {
  const toml::table* table = &before;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const toml::node* node = table->get(full[i]);
    if (node == nullptr && parent_taken && i > 0) {
      full.resize(i);
      return conflict_reason(before, std::move(full), false);
    }
    if (node == nullptr) return std::nullopt;
    const toml::table* next = node->as_table();
    if (const auto* array = node->as_array(); array != nullptr && array->is_array_of_tables()) {
      next = array->back().as_table();
    }
    // An inline table is closed: nothing may be added to it later.
    if (i + 1 == full.size() || next == nullptr || next->is_inline()) {
      const std::string key = std::move(full[i]);
      full.resize(i);
      return duplicate_reason(full, key);
    }
    table = next;
  }
  return std::nullopt;
}

std::optional<toml::table> parse_prefix(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// Byte index of the first `c` on a line outside quoted keys, or npos.
std::size_t find_unquoted(std::string_view line, char c) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == c) return i;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
      }
    } else if (line[i] == '\'') {
      i = line.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    }
  }
  return std::string_view::npos;
}

// Rewords toml++'s "cannot redefine existing ..." and "cannot insert ...
// into existing inline table" failures as the key that is defined twice and
// the table that holds it; nothing for other failures, and nothing where the
// text does not let the table be told.
std::optional<Failure> duplicate_key_failure(std::string_view text, const toml::parse_error& e) {
  const std::string_view description = e.description();
  if (description.find("cannot redefine existing") == std::string_view::npos &&
      description.find("into existing inline table") == std::string_view::npos) {
    return std::nullopt;
  }
  // toml++ skips a leading byte-order mark and counts no column for it.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::vector<std::size_t> starts = line_starts(text);
  const auto& at = e.source().begin;
  const std::size_t offset = offset_of(text, starts, at);
  if (offset == std::string_view::npos) return std::nullopt;
  auto line_at = [&](std::size_t index) {
    std::string_view line = text.substr(starts[index]);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };

  if (description.find("table header") != std::string_view::npos) {
    // A conflict with the header's last part is reported at the header; one
    // with a parent part only after the header's line. So the header is on
    // the error's line or the one before it, and the lines before the header
    // must parse on their own.
    for (std::size_t index = at.line - 1, tries = 0; tries < 2 && index + 1 > 0; ++tries, --index) {
      const std::string_view line = line_at(index);
      const std::size_t bracket = line.find_first_not_of(" \t");
      if (bracket == std::string_view::npos || line[bracket] != '[') continue;
      const auto header = statement_key(line);
      const auto before = parse_prefix(text.substr(0, starts[index]));
      if (!header || !before) continue;
      if (auto reason = conflict_reason(*before, *header, false)) {
        const toml::source_position where{static_cast<toml::source_index>(index + 1),
                                          static_cast<toml::source_index>(bracket + 1)};
        return Failure{{where, where, {}}, std::move(*reason), {}};
      }
    }
    return std::nullopt;
  }

  Outline outline(text);
  if (outline.read_to_key(offset) && !outline.frames().empty()) {
    auto reason = inline_duplicate_reason(text, outline, offset);
    if (!reason) return std::nullopt;
    return Failure{e.source(), std::move(*reason), {}};
  }

  // A key-value pair: toml++ points at the value when the whole key is taken,
  // or at the part of a dotted key that is. A position anywhere else is a
  // key inside an inline table.
  const std::size_t index = at.line - 1;
  const std::string_view line = line_at(index);
  const std::size_t column = offset - starts[index];
  const std::size_t eq = find_unquoted(line, '=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::size_t value = std::min(line.size(), line.find_first_not_of(" \t", eq + 1));
  if (column != value && column >= eq) return std::nullopt;
  const auto key = statement_key(std::string(line.substr(0, eq + 1)) + "0");
  const std::string_view prefix = text.substr(0, starts[index]);
  const auto before = parse_prefix(prefix);
  if (!key || !before) return std::nullopt;
  KeyPath full = last_header(*before, prefix, starts);
  full.insert(full.end(), key->begin(), key->end());
  const bool parent_taken = description.find("dotted key-value pair") != std::string_view::npos;
  auto reason = conflict_reason(*before, std::move(full), parent_taken);
  if (!reason) return std::nullopt;
  return Failure{e.source(), std::move(*reason), {}};
}

Failure parse_failure(std::string_view text, const toml::parse_error& e) {
  if (auto duplicate = duplicate_key_failure(text, e)) return std::move(*duplicate);
  return {e.source(), std::string(e.description()), {}};
}

// A key past a limit is an error there, unless the text has an error before
// it: toml++ reads the text up to the bytes pointed at, with the statement
// finished off by a part of its own, so that it meets every earlier error
// without building anything deep or searching past the budget. For a key too
// deep, that includes its own parents; nothing at that depth exists to clash
// with the stand-in part.
Failure over_limit_failure(std::string_view text, const OverLimit& over) {
  const toml::source_position at = position_of(text, over.at.begin);
  std::string probe(text.substr(0, over.at.begin));
  probe += over.ending;
  try {
    (void)toml::parse(probe);
  } catch (const toml::parse_error& e) {
    if (e.source().begin < at) return parse_failure(probe, e);
  }
  return {{at, position_of(text, over.at.end), {}}, over.reason, {}};
}

// ---------------------------------------------------------------------------
// Descriptions of values, for the wrong-kind reasons.

struct Escape {
  char32_t c;
  std::string_view text;
};
constexpr Escape kEscapes[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\n', "\\n"}, {U'\r', "\\r"}, {U'\t', "\\t"}, {U'\0', "\\0"},
};

}  // namespace

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t from = pos;
    const char32_t c = text::decode_at(s, pos);
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [c](const Escape& e) { return e.c == c; });
    if (escape != std::end(kEscapes)) {
      out += escape->text;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(s.substr(from, pos - from));
    }
  }
  out += '"';
  return out;
}

namespace {

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quote_text(**node.as_string());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", **node.as_integer());
    case toml::node_type::floating_point: {
      std::string number = fmt::format("{}", **node.as_floating_point());
      // Keep a float recognisable as one: `1.0`, not `1`.
      if (number.find_first_not_of("-0123456789") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", **node.as_boolean());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// ---------------------------------------------------------------------------
// Record descriptors.

enum class Presence {
  required,   // absent: "missing field"
  optional,   // absent: no value
  defaulted,  // absent: an empty collection
};

class Reader;

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, const toml::node&, R&);
};

// Record<R> describes one raw record: its name and its keys in declared
// order. Specialised below, once per record.
template <class R>
struct Record;

template <class R>
concept IsRecord = requires {
  Record<R>::fields;
};

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto M>
bool read_member(Reader& reader, const toml::node& node,
                 typename MemberTraits<decltype(M)>::record& out);

void presence_does_not_match_member_type() {}

// One row of a record's key table. The member's type says what kind of value
// the key takes; the presence must agree with it (an optional key has an
// optional member), or the table does not compile.
template <auto M>
consteval Field<typename MemberTraits<decltype(M)>::record> key(std::string_view name,
                                                                Presence presence) {
  using T = typename MemberTraits<decltype(M)>::type;
  if ((presence == Presence::optional) != kIsOptional<T>) presence_does_not_match_member_type();
  return {name, presence, &read_member<M>};
}

using enum Presence;

template <>
struct Record<RawScan> {
  static constexpr std::string_view name = "RawScan";
  static constexpr Field<RawScan> fields[] = {
      key<&RawScan::roots>("roots", optional),
      key<&RawScan::exclude>("exclude", optional),
      key<&RawScan::extensions>("extensions", optional),
      key<&RawScan::git>("git", optional),
  };
};

template <>
struct Record<RawPolicy> {
  static constexpr std::string_view name = "RawPolicy";
  static constexpr Field<RawPolicy> fields[] = {
      key<&RawPolicy::required_stages>("required_stages", optional),
  };
};

template <>
struct Record<RawPlacement> {
  static constexpr std::string_view name = "RawPlacement";
  static constexpr Field<RawPlacement> fields[] = {
      key<&RawPlacement::enforce>("enforce", optional),
      key<&RawPlacement::module_banner>("module_banner", optional),
  };
};

template <>
struct Record<RawRequirement> {
  static constexpr std::string_view name = "RawRequirement";
  static constexpr Field<RawRequirement> fields[] = {
      key<&RawRequirement::id>("id", required),
      key<&RawRequirement::title>("title", optional),
      key<&RawRequirement::type>("type", optional),
      key<&RawRequirement::required_stages>("required_stages", optional),
      key<&RawRequirement::priority>("priority", optional),
  };
};

template <>
struct Record<RawTypeDef> {
  static constexpr std::string_view name = "RawTypeDef";
  static constexpr Field<RawTypeDef> fields[] = {
      key<&RawTypeDef::description>("description", optional),
  };
};

template <>
struct Record<RawStageDef> {
  static constexpr std::string_view name = "RawStageDef";
  static constexpr Field<RawStageDef> fields[] = {
      key<&RawStageDef::description>("description", optional),
  };
};

template <>
struct Record<RawGroup> {
  static constexpr std::string_view name = "RawGroup";
  static constexpr Field<RawGroup> fields[] = {
      key<&RawGroup::name>("name", required),
      key<&RawGroup::requirements>("requirements", required),
  };
};

template <>
struct Record<RawSignoff> {
  static constexpr std::string_view name = "RawSignoff";
  static constexpr Field<RawSignoff> fields[] = {
      key<&RawSignoff::requirement>("requirement", required),
      key<&RawSignoff::stage>("stage", required),
      key<&RawSignoff::url>("url", required),
  };
};

template <>
struct Record<RawManifest> {
  // The document is always a table, so no reason ever names it.
  [[maybe_unused]] static constexpr std::string_view name = "RawManifest";
  static constexpr Field<RawManifest> fields[] = {
      key<&RawManifest::scan>("scan", optional),
      key<&RawManifest::policy>("policy", optional),
      key<&RawManifest::requirements>("requirements", defaulted),
      key<&RawManifest::types>("types", defaulted),
      key<&RawManifest::stages>("stages", defaulted),
      key<&RawManifest::signoffs>("signoffs", defaulted),
      key<&RawManifest::groups>("groups", defaulted),
      key<&RawManifest::placement>("placement", optional),
  };
};

template <IsRecord R>
std::string description_of() {
  return fmt::format("struct {}", Record<R>::name);
}

template <IsRecord R>
std::string length_text_of() {
  constexpr std::size_t n = std::size(Record<R>::fields);
  return fmt::format("struct {} with {} element{}", Record<R>::name, n, n == 1 ? "" : "s");
}

// ---------------------------------------------------------------------------
// The reader. Its depth follows the records' nesting, never the document's:
// values under keys that no record declares are not visited at all.

class Reader {
 public:
  const Failure& failure() const { return failure_; }

  bool read(const toml::node& node, std::string& out) {
    const auto* s = node.as_string();
    if (s == nullptr) return wrong_kind(node, "a string");
    out = s->get();
    return true;
  }

  template <class T>
  bool read(const toml::node& node, std::optional<T>& out) {
    return read(node, out.emplace());
  }

  template <class T>
  bool read(const toml::node& node, std::vector<T>& out) {
    const auto* array = node.as_array();
    if (array == nullptr) return wrong_kind(node, "a sequence");
    out.reserve(array->size());
    for (const toml::node& element : *array) {
      if (!read(element, out.emplace_back())) return false;
    }
    return true;
  }

  // Entries are read in document order, so the first bad one in the file is
  // the one reported; std::map then holds them in byte order of the key.
  template <class T>
  bool read(const toml::node& node, std::map<std::string, T>& out) {
    const auto* table = node.as_table();
    if (table == nullptr) return wrong_kind(node, "a map");
    struct Entry {
      const toml::key* key;
      const toml::node* value;
    };
    std::vector<Entry> entries;
    entries.reserve(table->size());
    for (const auto& [k, v] : *table) entries.push_back({&k, &v});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key->source().begin < b.key->source().begin;
    });
    for (const Entry& entry : entries) {
      path_.push_back(entry.key->str());
      if (!read(*entry.value, out[std::string(entry.key->str())])) return false;
      path_.pop_back();
    }
    return true;
  }

  template <IsRecord R>
  bool read(const toml::node& node, R& out) {
    if (const auto* table = node.as_table()) return read_table(*table, out);
    if (const auto* array = node.as_array()) return read_positional(*array, out);
    return wrong_kind(node, description_of<R>());
  }

  // The record's keys present in the table, taken in document order.
  template <IsRecord R>
  bool read_table(const toml::table& table, R& out) {
    constexpr auto& fields = Record<R>::fields;
    constexpr std::size_t n = std::size(fields);
    struct Present {
      toml::source_position at;
      std::size_t field;
      const toml::node* value;
    };
    // At most eight keys: insertion by position keeps them in document order.
    std::array<Present, n> present{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = table.find(fields[i].key);
      if (it == table.end()) continue;
      const Present entry{it->first.source().begin, i, &it->second};
      std::size_t slot = count++;
      for (; slot > 0 && entry.at < present[slot - 1].at; --slot) present[slot] = present[slot - 1];
      present[slot] = entry;
    }
    std::array<bool, n> set{};
    for (std::size_t k = 0; k < count; ++k) {
      const auto& field = fields[present[k].field];
      path_.push_back(field.key);
      if (!field.read(*this, *present[k].value, out)) return false;
      path_.pop_back();
      set[present[k].field] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!set[i] && fields[i].presence == Presence::required) {
        return fail(table.source(), fmt::format("missing field `{}`", fields[i].key));
      }
    }
    return true;
  }

  // An array standing for the record's keys in declared order. TOML has no
  // value for "absent", so only defaulted keys may run short.
  template <IsRecord R>
  bool read_positional(const toml::array& array, R& out) {
    constexpr auto& fields = Record<R>::fields;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i < array.size()) {
        path_.push_back(fields[i].key);
        if (!fields[i].read(*this, array[i], out)) return false;
        path_.pop_back();
      } else if (fields[i].presence != Presence::defaulted) {
        return fail(array.source(), fmt::format("invalid length {}, expected {}", array.size(),
                                                length_text_of<R>()));
      }
    }
    return true;
  }

 private:
  bool wrong_kind(const toml::node& node, std::string_view expected) {
    return fail(node.source(),
                fmt::format("invalid type: {}, expected {}", describe(node), expected));
  }

  bool fail(const toml::source_region& where, std::string reason) {
    std::string path;
    for (std::string_view part : path_) {
      if (!path.empty()) path += '.';
      path += part;
    }
    failure_ = {where, std::move(reason), std::move(path)};
    return false;
  }

  Failure failure_;
  std::vector<std::string_view> path_;  // keys from the root to the value being read
};

template <auto M>
bool read_member(Reader& reader, const toml::node& node,
                 typename MemberTraits<decltype(M)>::record& out) {
  return reader.read(node, out.*M);
}

}  // namespace

util::Expected<RawManifest, std::string> read_raw(std::string_view text) {
  try {
    Outline outline(text);
    if (const auto& over = outline.find_over_limit()) {
      return util::unexpected(render(text, over_limit_failure(text, *over)));
    }
    toml::table document;
    try {
      document = toml::parse(text);
    } catch (const toml::parse_error& e) {
      return util::unexpected(render(text, parse_failure(text, e)));
    }
    RawManifest out;
    Reader reader;
    if (!reader.read_table(document, out)) return util::unexpected(render(text, reader.failure()));
    return out;
  } catch (const std::bad_alloc&) {
    return util::unexpected(std::string("out of memory while reading the manifest\n"));
  } catch (const std::exception& e) {
    return util::unexpected(std::string(e.what()) + "\n");
  }
}

}  // namespace manifest
