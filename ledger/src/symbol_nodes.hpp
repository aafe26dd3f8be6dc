// Small operations on syntax nodes and on an index under construction, used
// by the per-language rules. Nodes borrow their tree; texts returned as views
// borrow the file's text. Nothing here fails: a missing field or child, or a
// byte range that is not valid UTF-8, gives nothing or an empty text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "symbols.hpp"

namespace symbols {

// The file's text as the node operations read it. Checking a node's bytes
// for UTF-8 costs the node's length, which nested nodes would pay again and
// again; when the whole text is valid, a slice is valid exactly when both of
// its ends lie on character boundaries, a constant-time test.
class SourceText {
 public:
  explicit SourceText(std::string_view bytes);
  std::string_view bytes() const { return bytes_; }
  // The bytes from `start` to `end`; empty when that is not valid UTF-8.
  std::string_view slice(std::size_t start, std::size_t end) const;
  // Where a view into these bytes lies; an empty view is the empty range.
  TextRange range_of(std::string_view part) const;

 private:
  std::string_view bytes_;
  bool all_valid_;
};

struct LineRange {
  std::size_t start = 0;  // 1-based
  std::size_t end = 0;    // 1-based, inclusive
  bool operator==(const LineRange&) const = default;
};

struct NameAndLines {
  std::string_view name;
  LineRange lines;
};

// The source between the node's byte offsets; empty when not valid UTF-8.
std::string_view node_text(TSNode node, const SourceText& text);
// Start row + 1 and end row + 1; the end position lies just after the last
// byte, so a node ending with its own line feed ends on the next line.
LineRange node_lines(TSNode node);
// node_text of the child under `field`; nothing when there is none.
std::optional<std::string_view> field_text(TSNode node, TSFieldId field, const SourceText& text);
// The `name` field's text (its id is `name_field`) with the node's lines.
std::optional<NameAndLines> name_and_lines(TSNode node, TSFieldId name_field,
                                           const SourceText& text);
// The first named child of the given kind, in source order.
std::optional<TSNode> child_of_kind(TSNode node, TSSymbol kind);
// The first line of a node's text, trimmed, cut to 40 characters; `cut`
// when more followed, which the name shows as an ellipsis.
struct Snippet {
  std::string_view text;
  bool cut = false;
};
Snippet snippet(TSNode node, const SourceText& text);
// The same cut applied to a text.
Snippet snippet_of(std::string_view node_text);

void push_symbol(FileSymbols& index, TextRange name, NameForm form, LineRange lines, ItemKind kind);
// Every line of the node, both ends included, becomes an annotation line.
void mark_annotation(TSNode node, FileSymbols& index);

}  // namespace symbols
