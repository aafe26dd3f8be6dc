// The per-language item rules as data, and the one walker that reads them.
// A rule table names node kinds as text; a RuleIndex, built once per parsed
// file and owned by the caller, turns those names into the grammar's symbol
// and field ids so that the walk compares numbers, never strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "symbol_nodes.hpp"
#include "symbols.hpp"

namespace symbols {

// Node kinds that the rules' conditions and names test, beyond the kind a
// rule is for.
enum class NodeKind : std::uint8_t {
  module,
  program,
  source_file,
  translation_unit,
  expression_statement,
  lexical_declaration,
  variable_declaration,
  export_statement,
  decorated_definition,
  template_declaration,
  compound_statement,
  declaration_list,
  statement_list,
  visibility_modifier,
  arrow_function,
  function_expression,
  generator_function,
  pointer_declarator,
  reference_declarator,
  function_declarator,
  identifier,
  field_identifier,
  qualified_identifier,
  operator_name,
  destructor_name,
  function_name,
  simple_name,
  other,  // any kind not listed above
};
inline constexpr std::size_t kNodeKindCount = static_cast<std::size_t>(NodeKind::other);
std::string_view node_kind_name(NodeKind kind);

enum class NodeField : std::uint8_t { name, type, body, left, value, key, declarator };
inline constexpr std::size_t kNodeFieldCount = 7;
std::string_view node_field_name(NodeField field);

// When a rule applies, beyond its node kind.
enum class Guard : std::uint8_t {
  always,
  top_level,              // is_top_level of the node
  declaration_top_level,  // is_top_level of the declaration that holds a declarator
  has_visibility,         // a visibility_modifier child
  module_level_macro,     // is_module_level_macro
  outside_compound,       // not in_compound_statement
  in_statement_list,      // the parent is a statement_list
  has_body,               // field `body` present
  function_value,         // field `value` is an arrow function or function expression
};

// Where a rule's name comes from.
enum class NameFrom : std::uint8_t {
  none,              // annotations record no item
  field,             // the text of a field; nothing recorded without it
  field_or_snippet,  // the text of a field, else the snippet
  snippet,           // the node's first line, cut to 40 characters
  declarator,        // declarator_name of a C or C++ function
  child,             // the text of the first named child of a kind
};

enum class Record : std::uint8_t {
  annotation,  // marks the node's lines as annotation lines
  plain,       // appends the name as it is
  scoped,      // qualifies the name by the scope stack and pushes the name
  impl_block,  // "impl {}" of the name, unqualified, and pushes the name
};

// Where a recorded item's lines come from.
enum class Lines : std::uint8_t {
  node,
  wrapper,      // the parent's when the parent is of kind `wrapper`
  declaration,  // the enclosing lexical or variable declaration's, else the node's
};

struct NodeRule {
  std::string_view kind;
  Record record = Record::annotation;
  NameFrom name = NameFrom::none;
  ItemKind item = ItemKind::Function;
  NodeField field = NodeField::name;  // for NameFrom::field and field_or_snippet
  NodeKind child = NodeKind::other;   // for NameFrom::child
  Guard guard = Guard::always;
  Lines lines = Lines::node;
  NodeKind wrapper = NodeKind::other;  // for Lines::wrapper

  constexpr NodeRule when(Guard g) const {
    NodeRule r = *this;
    r.guard = g;
    return r;
  }
  constexpr NodeRule lines_of(NodeKind parent) const {
    NodeRule r = *this;
    r.lines = Lines::wrapper;
    r.wrapper = parent;
    return r;
  }
  constexpr NodeRule lines_of_declaration() const {
    NodeRule r = *this;
    r.lines = Lines::declaration;
    return r;
  }
};

// One table per grammar family; rows for the same kind are adjacent and the
// first whose guard holds and whose name is found records.
struct RuleTable {
  std::string_view name;
  std::string_view separator;
  std::span<const NodeRule> rows;
  std::span<const SymbolLanguage> languages;  // the grammars that share it
};

std::span<const RuleTable> all_rule_tables();
// Nothing for CMake, whose grammar is not available.
const RuleTable* rule_table_for(SymbolLanguage language);

// The table's names resolved against one grammar.
class RuleIndex {
 public:
  RuleIndex(const TSLanguage* grammar, const RuleTable& table);

  const RuleTable& table() const { return *table_; }
  // The rows for a node's kind; empty when no rule names it.
  std::span<const NodeRule> rules_for(TSSymbol symbol) const;
  NodeKind kind_of(TSSymbol symbol) const {
    return symbol < kinds_.size() ? kinds_[symbol] : NodeKind::other;
  }
  TSFieldId field(NodeField f) const { return fields_[static_cast<std::size_t>(f)]; }
  TSSymbol symbol(NodeKind k) const { return kind_symbols_[static_cast<std::size_t>(k)]; }

 private:
  struct RowSpan {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
  };
  const RuleTable* table_;
  std::vector<RowSpan> rows_;    // by symbol id
  std::vector<NodeKind> kinds_;  // by symbol id
  TSFieldId fields_[kNodeFieldCount] = {};
  TSSymbol kind_symbols_[kNodeKindCount] = {};
};

// The scope stack holds the positions in index.symbols of the items whose
// own texts are its entries, innermost last.
//
// Records an item that opens a scope, named `name` in the given form, with
// the stack beneath it as its scope, then pushes it. NameForm::qualified
// spells the name with the stack's entries before it.
void open_scope(FileSymbols& index, std::vector<std::size_t>& stack, TextRange name, NameForm form,
                LineRange lines, ItemKind kind);

// C and C++: the name under a function definition's declarator chain.
std::optional<std::string_view> declarator_name(TSNode node, const SourceText& text,
                                                const RuleIndex& rules);

// Walks the whole tree under `root` in pre-order with a cursor, applying the
// rules; appends to index.symbols and index.annotation_lines. The stack is
// empty again when it returns.
void walk(TSNode root, const SourceText& text, const RuleIndex& rules,
          std::vector<std::size_t>& scope_stack, FileSymbols& index);

}  // namespace symbols
