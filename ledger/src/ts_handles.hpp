// Owning wrappers for tree-sitter's C handles and the grammar entry points.
// Each handle has exactly one owner: the parser, the tree, the language
// definition and the cursor are released when their wrapper goes out of
// scope. A TSNode borrows from its tree and must not outlive it; nothing
// here is kept in a result.
#pragma once

#include <memory>

#include <tree_sitter/api.h>

#include "symbols.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_powershell(void);
const TSLanguage* tree_sitter_yaml(void);
}

namespace symbols::ts {

struct ParserDelete {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDelete {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct LanguageDelete {
  void operator()(const TSLanguage* l) const { ts_language_delete(l); }
};

using ParserPtr = std::unique_ptr<TSParser, ParserDelete>;
using TreePtr = std::unique_ptr<TSTree, TreeDelete>;
using LanguagePtr = std::unique_ptr<const TSLanguage, LanguageDelete>;

// A cursor over the subtree of one node; borrows the node's tree.
class Cursor {
 public:
  explicit Cursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~Cursor() { ts_tree_cursor_delete(&cursor_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  TSTreeCursor* get() { return &cursor_; }
  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  bool first_child() { return ts_tree_cursor_goto_first_child(&cursor_); }
  bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
  bool parent() { return ts_tree_cursor_goto_parent(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

// The language definition of a grammar; empty for CMake, whose grammar is
// not built into this program.
LanguagePtr grammar(SymbolLanguage language);

}  // namespace symbols::ts
