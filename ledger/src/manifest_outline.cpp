// The outline follows strings, comments, table headers, keys and brackets
// byte by byte, once; and charges each dotted key and table header what
// toml++'s searches for it may cost.
#include "manifest_outline.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace manifest::detail {
namespace {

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

}  // namespace

Outline::Outline(std::string_view text) : text_(text) {
  if (text_.starts_with(kByteOrderMark)) next_ = kByteOrderMark.size();
}

const std::optional<OverLimit>& Outline::find_over_limit() {
  while (next_ < text_.size() && !over_limit_) step();
  return over_limit_;
}

bool Outline::read_to_key(std::size_t at) {
  while (next_ < at) step();
  if (after_equals_) return true;
  while (next_ < text_.size()) {
    step();
    if (after_equals_) return true;
    if (chain_.count == 0) return false;
  }
  return false;
}

// Bytes of `c` from `i` on.
std::size_t Outline::run_of(std::size_t i, char c) const {
  std::size_t k = i;
  while (k < text_.size() && text_[k] == c) ++k;
  return k - i;
}

// The level of the innermost table; the parts of its keys lie below it.
std::size_t Outline::table_depth() const {
  if (frames_.empty()) return header_.count + (header_is_array_ ? 1 : 0);
  return frames_.back().depth + (frames_.back().is_array ? 1 : 0);
}

void Outline::drop_chain() {
  chain_.count = 0;
  chain_.parts.clear();
  want_part_ = false;
  in_part_ = false;
}

void Outline::add_part(std::size_t at) {
  if (chain_.count == 0 || !want_part_) {
    drop_chain();
    chain_.begin = at;
  }
  if (chain_.parts.size() <= kMaxDepth) chain_.parts.push_back({at, at + 1});
  ++chain_.count;
  chain_.end = at + 1;
  want_part_ = false;
}

void Outline::end_part(std::size_t end) {
  if (chain_.parts.size() == chain_.count) chain_.parts.back().end = end;
  chain_.end = end;
}

// `first` is the level of the chain's first part.
void Outline::check_depth(std::size_t first, std::string_view ending) {
  if (over_limit_ || first + chain_.count - 1 <= kMaxDepth) return;
  const std::size_t index = first > kMaxDepth ? 0 : kMaxDepth - first + 1;
  over_limit_ = OverLimit{chain_.parts[index], ending,
                          fmt::format("a key may nest at most {} levels deep", kMaxDepth)};
}

// The chain is the key of a key-value pair.
void Outline::charge_key() {
  for (std::size_t i = 1; i < chain_.count; ++i) {
    charge(dotted_tables_ + implicit_tables_, "x = 0");
    ++dotted_tables_;
  }
}

// The chain is a table header's key. Its first part names a table or an
// array in the document itself. Written as before, it names one that
// exists, and if an array of tables, one made by then.
void Outline::charge_header() {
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

void Outline::charge(std::uint64_t cost, std::string_view ending) {
  search_cost_ += cost;
  if (over_limit_ || search_cost_ <= kMaxSearchCost) return;
  over_limit_ =
      OverLimit{{chain_.begin, chain_.end},
                ending,
                fmt::format("dotted keys and table headers may cost at most {} table lookups",
                            kMaxSearchCost)};
}

void Outline::open(bool is_array) {
  std::size_t depth = 0;
  if (!frames_.empty() && frames_.back().is_array) {
    depth = frames_.back().depth + 1;
  } else {
    depth = table_depth() + std::max<std::size_t>(key_.count, 1);
  }
  frames_.push_back({is_array, depth, std::move(key_)});
  key_ = {};
}

void Outline::close() {
  if (!frames_.empty()) frames_.pop_back();
  key_ = {};
}

void Outline::step() {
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

void Outline::newline() {
  in_header_ = false;
  if (frames_.empty()) {
    line_start_ = true;
    key_ = {};
  }
}

}  // namespace manifest::detail
