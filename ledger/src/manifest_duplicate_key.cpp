// Both the key and its table are recovered from the text: the statement at
// the error (a header, or a key at the start of its line) and the tables
// that the lines before it built.
#include "manifest_duplicate_key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manifest_outline.hpp"

namespace manifest::detail {
namespace {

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

}  // namespace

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

}  // namespace manifest::detail
