// Every node of a tree-sitter tree as a plain record, in preorder, so that
// two parses of one text can be compared whole and their first difference
// shown.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct NodeRecord {
  std::uint32_t depth = 0;
  TSSymbol symbol = 0;
  bool named = false;
  bool extra = false;
  bool has_error = false;
  bool missing = false;
  std::uint32_t start_byte = 0, end_byte = 0;
  std::uint32_t start_row = 0, start_column = 0, end_row = 0, end_column = 0;
  bool operator==(const NodeRecord&) const = default;
};

inline std::vector<NodeRecord> node_records(const TSTree* tree) {
  std::vector<NodeRecord> records;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::uint32_t depth = 0;
  for (bool more = true; more;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    records.push_back({depth, ts_node_symbol(node), ts_node_is_named(node), ts_node_is_extra(node),
                       ts_node_has_error(node), ts_node_is_missing(node), ts_node_start_byte(node),
                       ts_node_end_byte(node), start.row, start.column, end.row, end.column});
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
      --depth;
    }
  }
  ts_tree_cursor_delete(&cursor);
  return records;
}

inline std::string describe(const NodeRecord& r, const TSLanguage* language) {
  return std::string(r.depth, ' ') + ts_language_symbol_name(language, r.symbol) +
         (r.named ? "" : " (anonymous)") + (r.extra ? " extra" : "") +
         (r.has_error ? " has-error" : "") + (r.missing ? " missing" : "") + " bytes " +
         std::to_string(r.start_byte) + "-" + std::to_string(r.end_byte) + " (" +
         std::to_string(r.start_row) + "," + std::to_string(r.start_column) + ")-(" +
         std::to_string(r.end_row) + "," + std::to_string(r.end_column) + ")";
}

// Empty when the trees are the same node for node; else the first node in
// which they differ, or where one has a node the other lacks.
inline std::string first_difference(const TSTree* want, const TSTree* got) {
  const TSLanguage* language = ts_tree_language(want);
  const std::vector<NodeRecord> a = node_records(want);
  const std::vector<NodeRecord> b = node_records(got);
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    return "node " + std::to_string(i) + ":\n  want " +
           (i < a.size() ? describe(a[i], language) : "nothing") + "\n  got  " +
           (i < b.size() ? describe(b[i], language) : "nothing");
  }
  return {};
}

}  // namespace test_support
