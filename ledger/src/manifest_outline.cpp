// The outline follows strings, comments, table headers, keys and brackets
// byte by byte, once; and charges each key, table header and array element
// what toml++'s searches for it may cost and the nodes it makes.
#include "manifest_outline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include <toml++/toml.h>

// The model of toml++'s searches and nodes, and the budgets, were taken from
// toml++ 3.3 and measured on it; another version may search and allocate
// otherwise.
static_assert(TOML_LIB_MAJOR == 3 && TOML_LIB_MINOR == 3,
              "the manifest reader's budgets model toml++ 3.3");
static_assert(TOML_MAX_NESTED_VALUES == manifest::detail::kMaxNestedValues);

namespace manifest::detail {
namespace {

bool is_bare_key_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The value of `digits` hexadecimal digits, or nothing.
std::optional<char32_t> hex_value(std::string_view digits) {
  char32_t value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The escapes of a basic string that stand for one character, and it.
constexpr std::pair<char, char> kShortEscapes[] = {
    {'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'}, {'r', '\r'}, {'"', '"'}, {'\\', '\\'},
};

// The key that the inside of a basic string stands for, its escapes
// resolved; nothing when an escape is one toml++ refuses.
std::optional<std::string> decode_basic(std::string_view inside) {
  std::string out;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\\') {
      out += inside[i];
      continue;
    }
    if (++i == inside.size()) return std::nullopt;
    const char e = inside[i];
    const auto* short_escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                            [e](const auto& escape) { return escape.first == e; });
    if (short_escape != std::end(kShortEscapes)) {
      out += short_escape->second;
      continue;
    }
    const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const auto c = hex_value(inside.substr(i + 1, digits));
    if (digits == 0 || i + digits >= inside.size() || !c || *c > 0x10FFFF ||
        (*c >= 0xD800 && *c <= 0xDFFF)) {
      return std::nullopt;
    }
    append_utf8(out, *c);
    i += digits;
  }
  return out;
}

}  // namespace

std::pair<TableModel::Node&, bool> TableModel::find_or_make(Id parent, std::string_view name,
                                                            Kind kind) {
  const auto at = nodes_.lower_bound({parent, name});
  if (at != nodes_.end() && at->first == std::pair{parent, name}) return {at->second, false};
  const std::less<const char*> before;
  if (before(name.data(), text_.data()) || before(text_.data() + text_.size(), name.data())) {
    name = names_.emplace_back(name);
  }
  std::size_t place = 0;
  if (kind == Kind::implicit) ++implicit_;
  if (kind == Kind::dotted) place = dotted_++;
  if (kind == Kind::array) place = arrays_++;
  return {nodes_.emplace_hint(at, std::pair{parent, name}, Node{kind, next_++, place})->second,
          true};
}

// As toml++ reads a header: each part before the last names a table, which
// it makes when absent (an implicit one), or an array of tables, whose last
// element it enters once it has found the array in its list. The last part
// makes a table or an array of tables; or it names an array of tables, found
// in its list, which gets a new element; or an implicit table, which it
// finds in its list and takes out of it, together costing the whole list.
// Any other table there is an error, after a search of the implicit tables.
// A table made is two nodes, its key and itself; an array of tables three,
// with its first element; each further element one.
TableModel::Id TableModel::header(const std::vector<std::string_view>& names, bool is_array,
                                  Charge& charge) {
  Id parent = kDocument;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto [node, made] = find_or_make(parent, names[i], Kind::implicit);
    if (made) charge.nodes += 2;
    if (!made && node.kind == Kind::array) charge.lookups += node.place + 1;
    parent = node.table;
  }
  const auto [node, made] =
      find_or_make(parent, names.back(), is_array ? Kind::array : Kind::defined);
  if (made) {
    charge.nodes += is_array ? 3 : 2;
    return node.table;
  }
  if (node.kind == Kind::array) {
    if (is_array) {
      charge.lookups += node.place + 1;
      charge.nodes += 1;
      node.table = next_++;
    }
  } else if (!is_array) {
    charge.lookups += implicit_;
    if (node.kind == Kind::implicit) {
      node.kind = Kind::defined;
      --implicit_;
    }
  }
  return node.table;
}

// As toml++ reads a dotted key: each part before the last names a table,
// which it makes when absent, a table of a dotted key; when present, it
// searches the tables of dotted keys and then the implicit tables for it,
// and any other table is an error. An array of tables there is an error
// without a search.
void TableModel::dotted_key(Id table, const std::vector<std::string_view>& names, Charge& charge) {
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto [node, made] = find_or_make(table, names[i], Kind::dotted);
    if (!made && node.kind == Kind::array) return;
    if (made) {
      charge.nodes += 2;
    } else {
      charge.lookups += node.kind == Kind::dotted ? node.place + 1 : dotted_ + implicit_;
    }
    table = node.table;
  }
}

TableModel::Id TableModel::open_inline() {
  return next_++;
}

// Nothing can reach an inline table's tables once it is closed; toml++ still
// holds them in its lists. Every table made since it opened lies below it.
void TableModel::close_inline(Id table) {
  nodes_.erase(nodes_.lower_bound({table, std::string_view()}), nodes_.end());
  next_ = table;
}

Outline::Outline(std::string_view text, const Limits& limits)
    : text_(text), limits_(limits), tables_(text) {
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

// The key that a part as written stands for. A quoted part with escapes is
// decoded and kept while the chain's names are in use.
std::string_view Outline::name_of(const KeyText::Part& part) {
  const std::string_view written = text_.substr(part.begin, part.end - part.begin);
  if (written.size() < 2 || (written.front() != '"' && written.front() != '\'')) return written;
  const std::string_view inside = written.substr(1, written.size() - 2);
  if (written.front() == '\'' || inside.find('\\') == std::string_view::npos) return inside;
  auto decoded = decode_basic(inside);
  // toml++ refuses the key before it searches for any part of it.
  if (!decoded) return written;
  return decoded_.emplace_back(std::move(*decoded));
}

const std::vector<std::string_view>& Outline::chain_names() {
  names_.clear();
  decoded_.clear();
  for (const KeyText::Part& part : chain_.parts) names_.push_back(name_of(part));
  return names_;
}

// The chain is the key of a key-value pair, in the innermost table: its
// last part and the value are two nodes. A key of one part makes no table
// and searches no list.
void Outline::charge_key() {
  if (over_limit_) return;
  TableModel::Id table = table_;
  if (!frames_.empty()) {
    // Directly in an array, a key is an error before anything is built.
    if (frames_.back().is_array) return;
    table = frames_.back().table;
  }
  TableModel::Charge cost{.nodes = 2};
  if (chain_.count > 1) tables_.dotted_key(table, chain_names(), cost);
  charge(cost, {chain_.begin, chain_.end}, "x = 0");
}

// The chain is a table header's key.
void Outline::charge_header() {
  if (over_limit_) return;
  TableModel::Charge cost;
  table_ = tables_.header(chain_names(), header_array_, cost);
  charge(cost, {chain_.begin, chain_.end}, header_array_ ? "x]]" : "x]");
}

// An element of an array begins at byte `at`: a value, array or inline
// table, one node. A value after a key's `=` is charged with the key.
void Outline::charge_element(std::size_t at) {
  charge({.nodes = 1}, {at, at + 1}, "0");
}

void Outline::charge(const TableModel::Charge& cost, KeyText::Part at, std::string_view ending) {
  search_cost_ += cost.lookups;
  node_count_ += cost.nodes;
  if (over_limit_) return;
  if (search_cost_ > limits_.search_cost) {
    over_limit_ =
        OverLimit{at, ending,
                  fmt::format("dotted keys and table headers may cost at most {} table lookups",
                              limits_.search_cost)};
  } else if (node_count_ > limits_.nodes) {
    over_limit_ =
        OverLimit{at, ending,
                  fmt::format("a manifest may hold at most {} keys, values, tables and arrays",
                              limits_.nodes)};
  }
}

void Outline::open(bool is_array) {
  if (is_array) want_element_ = true;
  std::size_t depth = 0;
  if (!frames_.empty() && frames_.back().is_array) {
    depth = frames_.back().depth + 1;
  } else {
    depth = table_depth() + std::max<std::size_t>(key_.count, 1);
  }
  frames_.push_back({is_array, depth, std::move(key_), is_array ? 0 : tables_.open_inline()});
  key_ = {};
}

void Outline::close() {
  if (!frames_.empty()) {
    if (!frames_.back().is_array) tables_.close_inline(frames_.back().table);
    frames_.pop_back();
  }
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
  if (want_element_ && !blank && c != '\n' && c != '#') {
    want_element_ = false;
    if (c != ']') charge_element(i);
  }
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
    // toml++ stops with an error here; nothing after it is built.
    if (frames_.size() >= kMaxNestedValues) {
      next_ = text_.size();
      return;
    }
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
    if (c == ',') {
      key_ = {};
      if (!frames_.empty() && frames_.back().is_array) want_element_ = true;
    }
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
