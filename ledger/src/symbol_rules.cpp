// The per-language rule tables, their resolution to grammar ids, and the walk
// that applies them to a syntax tree.
#include "symbol_rules.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "ts_handles.hpp"

namespace symbols {

namespace {

using IK = ItemKind;
using NK = NodeKind;

// Rows built here record the symbol and open a scope: nested symbols found before the walk leaves
// this node take it as their parent, and the node's own name is taken from the given field (`name`
// unless another is passed).
constexpr NodeRule scoped(std::string_view kind, ItemKind item, NodeField field = NodeField::name) {
  return {.kind = kind,
          .record = Record::scoped,
          .name = NameFrom::field,
          .item = item,
          .field = field};
}
// Like scoped(), but the name is the text of a child of kind `child`, for grammars that give the
// name no field; with no such child the row yields nothing and the next row is tried.
constexpr NodeRule scoped_child(std::string_view kind, NodeKind child, ItemKind item) {
  return {.kind = kind,
          .record = Record::scoped,
          .name = NameFrom::child,
          .item = item,
          .child = child};
}
// Records the symbol without opening a scope, so symbols nested inside it keep the enclosing scope
// as their parent.
constexpr NodeRule named(std::string_view kind, ItemKind item, NodeField field = NodeField::name) {
  return {
      .kind = kind, .record = Record::plain, .name = NameFrom::field, .item = item, .field = field};
}
// Named by a snippet of the node's own text; a snippet cut short is recorded with NameForm::cut.
constexpr NodeRule snippet_of_node(std::string_view kind, ItemKind item) {
  return {.kind = kind, .record = Record::plain, .name = NameFrom::snippet, .item = item};
}
// Only the kind is set; apply_rules marks such nodes as annotations and tries no further row for
// them.
constexpr NodeRule annotation(std::string_view kind) {
  return {.kind = kind};
}

// clang-format off
constexpr NodeRule kRustRules[] = {
    scoped("function_item", IK::Function),
    {.kind = "impl_item", .record = Record::impl_block, .name = NameFrom::field,
     .item = IK::TypeModuleBlock, .field = NodeField::type},
    named("struct_item", IK::TypeModuleBlock),
    named("enum_item", IK::TypeModuleBlock),
    named("union_item", IK::TypeModuleBlock),
    named("trait_item", IK::TypeModuleBlock),
    // Modules open no scope: their functions are named without the module.
    named("mod_item", IK::TypeModuleBlock),
    named("macro_definition", IK::Function),
    named("const_item", IK::ValueDeclaration),
    named("static_item", IK::ValueDeclaration),
    named("type_item", IK::ValueDeclaration),
    snippet_of_node("use_declaration", IK::ValueDeclaration).when(Guard::has_visibility),
    snippet_of_node("macro_invocation", IK::Statement).when(Guard::module_level_macro),
    snippet_of_node("foreign_mod_item", IK::TypeModuleBlock),
    annotation("line_comment"),
    annotation("block_comment"),
    annotation("attribute_item"),
    annotation("inner_attribute_item"),
};

// Decorators are not annotations here: a decorated definition starts at its
// first decorator instead.
constexpr NodeRule kPythonRules[] = {
    scoped("function_definition", IK::Function).lines_of(NK::decorated_definition),
    scoped("class_definition", IK::TypeModuleBlock).lines_of(NK::decorated_definition),
    snippet_of_node("if_statement", IK::Statement).when(Guard::top_level),
    snippet_of_node("for_statement", IK::Statement).when(Guard::top_level),
    snippet_of_node("while_statement", IK::Statement).when(Guard::top_level),
    snippet_of_node("try_statement", IK::Statement).when(Guard::top_level),
    snippet_of_node("with_statement", IK::Statement).when(Guard::top_level),
    snippet_of_node("match_statement", IK::Statement).when(Guard::top_level),
    named("assignment", IK::ValueDeclaration, NodeField::left).when(Guard::top_level),
    snippet_of_node("call", IK::Statement).when(Guard::top_level),
    annotation("comment"),
};

// Rows for one kind must stay next to each other: RuleIndex keeps, per kind, only the first row's
// position and a count, and apply_rules takes the first row whose guard holds and whose name is
// found, so here a class with a name field opens a scope and one without falls through to its
// snippet row.
constexpr NodeRule kCppRules[] = {
    {.kind = "function_definition", .record = Record::scoped, .name = NameFrom::declarator,
     .item = IK::Function, .lines = Lines::wrapper, .wrapper = NK::template_declaration},
    // A named body opens a scope; an anonymous one is named by its first line.
    scoped("class_specifier", IK::TypeModuleBlock)
        .when(Guard::has_body).lines_of(NK::template_declaration),
    snippet_of_node("class_specifier", IK::TypeModuleBlock).when(Guard::has_body),
    scoped("struct_specifier", IK::TypeModuleBlock)
        .when(Guard::has_body).lines_of(NK::template_declaration),
    snippet_of_node("struct_specifier", IK::TypeModuleBlock).when(Guard::has_body),
    scoped("namespace_definition", IK::TypeModuleBlock)
        .when(Guard::has_body).lines_of(NK::template_declaration),
    snippet_of_node("namespace_definition", IK::TypeModuleBlock).when(Guard::has_body),
    named("enum_specifier", IK::TypeModuleBlock).when(Guard::has_body),
    snippet_of_node("declaration", IK::ValueDeclaration).when(Guard::outside_compound),
    snippet_of_node("type_definition", IK::ValueDeclaration).when(Guard::outside_compound),
    named("alias_declaration", IK::ValueDeclaration),
    named("preproc_def", IK::ValueDeclaration),
    named("preproc_function_def", IK::ValueDeclaration),
    snippet_of_node("linkage_specification", IK::TypeModuleBlock),
    annotation("comment"),
};

// Shared by JavaScript, TypeScript and TSX; a kind one grammar lacks never
// occurs in its trees.
constexpr NodeRule kJavaScriptRules[] = {
    scoped("function_declaration", IK::Function),
    scoped("generator_function_declaration", IK::Function),
    scoped("method_definition", IK::Function),
    scoped("class_declaration", IK::TypeModuleBlock),
    scoped("interface_declaration", IK::TypeModuleBlock),
    named("type_alias_declaration", IK::ValueDeclaration),
    named("enum_declaration", IK::ValueDeclaration),
    // An abstract class opens no scope: its methods carry no class prefix.
    named("abstract_class_declaration", IK::TypeModuleBlock),
    named("internal_module", IK::TypeModuleBlock),
    named("module", IK::TypeModuleBlock),
    snippet_of_node("ambient_declaration", IK::ValueDeclaration),
    scoped("variable_declarator", IK::Function).when(Guard::function_value).lines_of_declaration(),
    named("variable_declarator", IK::ValueDeclaration)
        .when(Guard::declaration_top_level).lines_of_declaration(),
    snippet_of_node("expression_statement", IK::Statement),
    annotation("comment"),
    annotation("decorator"),
};

// variable_assignment falls back to its snippet when its field yields no text.
constexpr NodeRule kBashRules[] = {
    scoped("function_definition", IK::Function),
    {.kind = "variable_assignment", .record = Record::plain, .name = NameFrom::field_or_snippet,
     .item = IK::ValueDeclaration},
    snippet_of_node("command", IK::Statement),
    snippet_of_node("pipeline", IK::Statement),
    snippet_of_node("if_statement", IK::Statement),
    snippet_of_node("for_statement", IK::Statement),
    snippet_of_node("while_statement", IK::Statement),
    snippet_of_node("case_statement", IK::Statement),
    snippet_of_node("redirected_statement", IK::Statement),
    annotation("comment"),
};

// These grammars give names no field, so the names come from child nodes of kinds function_name
// and simple_name.
constexpr NodeRule kPowerShellRules[] = {
    scoped_child("function_statement", NK::function_name, IK::Function),
    scoped_child("class_statement", NK::simple_name, IK::TypeModuleBlock),
    scoped_child("class_method_definition", NK::simple_name, IK::Function),
    snippet_of_node("if_statement", IK::Statement),
    snippet_of_node("foreach_statement", IK::Statement),
    snippet_of_node("for_statement", IK::Statement),
    snippet_of_node("while_statement", IK::Statement),
    snippet_of_node("do_statement", IK::Statement),
    snippet_of_node("switch_statement", IK::Statement),
    snippet_of_node("try_statement", IK::Statement),
    snippet_of_node("trap_statement", IK::Statement),
    snippet_of_node("pipeline", IK::Statement).when(Guard::in_statement_list),
    annotation("comment"),
};

// Keys of flow mappings are flow_pair nodes and record nothing.
constexpr NodeRule kYamlRules[] = {
    scoped("block_mapping_pair", IK::TypeModuleBlock, NodeField::key),
    annotation("comment"),
};
// clang-format on

constexpr SymbolLanguage kRustLanguages[] = {SymbolLanguage::Rust};
constexpr SymbolLanguage kPythonLanguages[] = {SymbolLanguage::Python};
constexpr SymbolLanguage kCppLanguages[] = {SymbolLanguage::Cpp};
// One rule table serves all three languages; rule_table_for returns the first table that lists a
// language.
constexpr SymbolLanguage kJavaScriptLanguages[] = {SymbolLanguage::JavaScript,
                                                   SymbolLanguage::TypeScript, SymbolLanguage::Tsx};
constexpr SymbolLanguage kBashLanguages[] = {SymbolLanguage::Bash};
constexpr SymbolLanguage kPowerShellLanguages[] = {SymbolLanguage::PowerShell};
constexpr SymbolLanguage kYamlLanguages[] = {SymbolLanguage::Yaml};

// The second entry becomes the index's separator; a language listed in no table gets no rule
// table, and index_file then gives it no index.
constexpr RuleTable kRuleTables[] = {
    {"Rust", "::", kRustRules, kRustLanguages},
    {"Python", ".", kPythonRules, kPythonLanguages},
    {"Cpp", "::", kCppRules, kCppLanguages},
    {"JavaScript", ".", kJavaScriptRules, kJavaScriptLanguages},
    {"Bash", ".", kBashRules, kBashLanguages},
    {"PowerShell", ".", kPowerShellRules, kPowerShellLanguages},
    {"Yaml", ".", kYamlRules, kYamlLanguages},
};

// The order must match NodeKind's enumerators: node_kind_name indexes this array by the enum's
// value, and RuleIndex turns each position back into a NodeKind.
constexpr std::string_view kNodeKindNames[] = {
    "module",
    "program",
    "source_file",
    "translation_unit",
    "expression_statement",
    "lexical_declaration",
    "variable_declaration",
    "export_statement",
    "decorated_definition",
    "template_declaration",
    "compound_statement",
    "declaration_list",
    "statement_list",
    "visibility_modifier",
    "arrow_function",
    "function_expression",
    "generator_function",
    "pointer_declarator",
    "reference_declarator",
    "function_declarator",
    "identifier",
    "field_identifier",
    "qualified_identifier",
    "operator_name",
    "destructor_name",
    "function_name",
    "simple_name",
};
// Only the count is checked, not the order.
static_assert(std::size(kNodeKindNames) == kNodeKindCount);

// Looked up by name in each grammar; a grammar without the field gets id 0, which the guards and
// declarator_name test for.
constexpr std::string_view kNodeFieldNames[] = {"name",  "type", "body",      "left",
                                                "value", "key",  "declarator"};
static_assert(std::size(kNodeFieldNames) == kNodeFieldCount);

// A linear scan, for lists of at most five kinds.
bool is_one_of(NodeKind kind, std::initializer_list<NodeKind> kinds) {
  for (NodeKind k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

// What the walk knows of one node on the path from the root. Climbing with
// ts_node_parent costs the tree's depth per call, so the answers of the
// upward tests are carried down instead, one step per node.
struct Frame {
  // Kept so rule_lines can take the lines of a wrapper or declaration ancestor without climbing
  // the tree.
  TSNode node;
  // NodeKind::other when the grammar's name for the node is not in kNodeKindNames.
  NodeKind kind = NodeKind::other;
  bool children_top_level = false;    // is_top_level of a child of this node
  bool children_in_compound = false;  // in_compound_statement of a child
  // Set on the annotation node itself by apply_rules and inherited by enter(), so nested
  // annotations are marked once.
  bool in_annotation = false;         // an annotation node or inside one
  // Whether apply_rules pushed onto the scope stack for this node, so that leaving it pops exactly
  // once.
  bool pushed_scope = false;
};

// The path from the root to the node being visited, innermost last.
class Path {
 public:
  // Each flag is derived from the parent's frame alone, one step per node; in a Python file,
  // `module` sets children_top_level, an `expression_statement` below it passes that on, so an
  // `assignment` under it is top level, while inside a function's `block`, an other kind, the flag
  // is false.
  void enter(TSNode node, NodeKind kind) {
    Frame f{node, kind};
    const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    // is_top_level climbs from a node's parent: a root kind ends the climb
    // with yes, a wrapper kind passes it on (yes when the wrapper has no
    // parent), and any other kind ends it with no.
    if (is_one_of(kind, {NK::module, NK::program, NK::source_file, NK::translation_unit})) {
      f.children_top_level = true;
    } else if (is_one_of(kind, {NK::expression_statement, NK::lexical_declaration,
                                NK::variable_declaration, NK::export_statement,
                                NK::decorated_definition})) {
      f.children_top_level = parent == nullptr || parent->children_top_level;
    }
    // Once a compound_statement is entered the flag holds for every descendant, so a declaration
    // in a class inside a function body is still inside a compound.
    f.children_in_compound =
        kind == NK::compound_statement || (parent != nullptr && parent->children_in_compound);
    f.in_annotation = parent != nullptr && parent->in_annotation;
    frames_.push_back(f);
  }
  // Returns a copy, since popping destroys the frame; walk reads pushed_scope from it.
  Frame leave() {
    const Frame f = frames_.back();
    frames_.pop_back();
    return f;
  }
  // Precondition: a node has been entered and not left.
  Frame& current() { return frames_.back(); }
  // The n-th ancestor of the current node (1 = parent); nothing above the root.
  const Frame* ancestor(std::size_t n) const {
    return n < frames_.size() ? &frames_[frames_.size() - 1 - n] : nullptr;
  }

 private:
  std::vector<Frame> frames_;
};

// depth_above starts the test higher: with 1 it asks about the node's parent, as for a JavaScript
// declarator under a lexical_declaration under `program`, where ancestor(2) is `program` and the
// answer is yes.
bool is_top_level(const Path& path, std::size_t depth_above = 0) {
  const Frame* parent = path.ancestor(depth_above + 1);
  return parent == nullptr || parent->children_top_level;
}

// Reads the parent's flag, so a compound_statement itself counts as inside one only when nested in
// another.
bool in_compound_statement(const Path& path) {
  const Frame* parent = path.ancestor(1);
  return parent != nullptr && parent->children_in_compound;
}

// A macro counts as module level when its parent, or its grandparent through one
// expression_statement, is a source_file or a declaration_list.
bool is_module_level_macro(const Path& path) {
  std::size_t up = 1;
  const Frame* p = path.ancestor(up);
  if (p != nullptr && p->kind == NK::expression_statement) p = path.ancestor(++up);
  return p != nullptr && (p->kind == NK::source_file || p->kind == NK::declaration_list);
}

// Looks only at direct children; in Rust, `pub use a::b;` has a visibility_modifier child and is
// recorded, while a plain `use a::b;` is not.
bool has_visibility(TSNode node, const RuleIndex& rules) {
  ts::Cursor cursor(node);
  for (bool more = cursor.first_child(); more; more = cursor.next_sibling()) {
    if (rules.kind_of(ts_node_symbol(cursor.node())) == NK::visibility_modifier) return true;
  }
  return false;
}

// Only the `value` field's node is checked; a grammar without that field (id 0) never matches.
bool has_function_value(TSNode node, const RuleIndex& rules) {
  const TSNode value = ts_node_child_by_field_id(node, rules.field(NodeField::value));
  return rules.field(NodeField::value) != 0 && !ts_node_is_null(value) &&
         is_one_of(rules.kind_of(ts_node_symbol(value)),
                   {NK::arrow_function, NK::function_expression, NK::generator_function});
}

// A variable declarator's declaration: its lexical or variable declaration
// parent, else the declarator itself. Returns how far up it lies.
std::size_t declaration_depth(const Path& path) {
  // Gives 1 when the parent is a lexical or variable declaration, else 0; rule_lines and the
  // declaration_top_level guard both use this depth.
  const Frame* parent = path.ancestor(1);
  return parent != nullptr &&
                 is_one_of(parent->kind, {NK::lexical_declaration, NK::variable_declaration})
             ? 1
             : 0;
}

// Guards are checked before the name is searched for, so a failing guard costs no text lookup.
bool guard_holds(const NodeRule& rule, TSNode node, const Path& path, const RuleIndex& rules) {
  switch (rule.guard) {
    case Guard::always:
      return true;
    case Guard::top_level:
      return is_top_level(path);
    case Guard::declaration_top_level:
      return is_top_level(path, declaration_depth(path));
    case Guard::has_visibility:
      return has_visibility(node, rules);
    case Guard::module_level_macro:
      return is_module_level_macro(path);
    case Guard::outside_compound:
      return !in_compound_statement(path);
    case Guard::in_statement_list: {
      const Frame* parent = path.ancestor(1);
      return parent != nullptr && parent->kind == NK::statement_list;
    }
    // A body field id of 0 means the grammar has no such field, and the guard then fails; in C++,
    // `class Foo;` has no body and is not recorded.
    case Guard::has_body: {
      const TSFieldId body = rules.field(NodeField::body);
      return body != 0 && !ts_node_is_null(ts_node_child_by_field_id(node, body));
    }
    case Guard::function_value:
      return has_function_value(node, rules);
  }
  // Reached only for a Guard value outside the cases above.
  return false;
}

// A rule's name as a piece of the file's text; `cut` for a snippet that
// was cut short.
struct RuleName {
  // A view into the file's text, not a copy.
  std::string_view text;
  bool cut = false;
};

// Returns nothing when the row's way of naming finds no text, and apply_rules then moves on to the
// next row for the same kind.
std::optional<RuleName> rule_name(const NodeRule& rule, TSNode node, const SourceText& text,
                                  const RuleIndex& rules) {
  const auto of_snippet = [&] {
    const Snippet s = snippet(node, text);
    return RuleName{s.text, s.cut};
  };
  switch (rule.name) {
    case NameFrom::none:
      return std::nullopt;
    case NameFrom::field:
      if (auto name = field_text(node, rules.field(rule.field), text)) return RuleName{*name};
      return std::nullopt;
    case NameFrom::field_or_snippet:
      // Bash's variable_assignment takes this path: the field's text when it has one, otherwise
      // the node's snippet.
      if (auto name = field_text(node, rules.field(rule.field), text)) return RuleName{*name};
      return of_snippet();
    case NameFrom::snippet:
      return of_snippet();
    case NameFrom::declarator:
      if (auto name = declarator_name(node, text, rules)) return RuleName{*name};
      return std::nullopt;
    case NameFrom::child:
      // rules.symbol maps the kind to this grammar's id; a kind the grammar lacks maps to 0.
      if (auto child = child_of_kind(node, rules.symbol(rule.child))) {
        return RuleName{node_text(*child, text)};
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// The symbol's lines may be wider than its node: for `template <class T> void f() {}` a C++
// function's lines start at the template_declaration's line, and for `const f = () => {}` a
// JavaScript declarator's lines include the `const` keyword.
LineRange rule_lines(const NodeRule& rule, TSNode node, const Path& path) {
  switch (rule.lines) {
    case Lines::node:
      break;
    case Lines::wrapper:
      if (const Frame* parent = path.ancestor(1);
          parent != nullptr && parent->kind == rule.wrapper) {
        return node_lines(parent->node);
      }
      break;
    case Lines::declaration:
      // A depth of 1 guarantees a parent frame, so ancestor(1) is not null here.
      if (declaration_depth(path) == 1) return node_lines(path.ancestor(1)->node);
      break;
  }
  return node_lines(node);
}

// Applies the first rule for the node's kind whose guard holds and whose
// name is found. Returns whether it pushed a scope entry.
bool apply_rules(TSNode node, Path& path, const SourceText& text, const RuleIndex& rules,
                 std::vector<std::size_t>& stack, FileSymbols& index) {
  // Rows come in table order, so the first matching row decides, as in kCppRules' class_specifier
  // pair.
  for (const NodeRule& rule : rules.rules_for(ts_node_symbol(node))) {
    // An annotation row ends the search at once, whatever rows follow it.
    if (rule.record == Record::annotation) {
      // Annotations nest (a decorator's argument may hold decorated
      // members); an inner one's lines lie within the outer one's, which are
      // marked already, and marking them again would cost the outer span
      // once per level.
      Frame& self = path.current();
      // Only the outermost annotation is marked; inner ones lie within its lines.
      if (!self.in_annotation) mark_annotation(node, index);
      self.in_annotation = true;
      return false;
    }
    // A failing guard or a missing name tries the next row rather than giving up on the node.
    if (!guard_holds(rule, node, path, rules)) continue;
    const std::optional<RuleName> name = rule_name(rule, node, text, rules);
    if (!name) continue;
    const TextRange range = text.range_of(name->text);
    const LineRange lines = rule_lines(rule, node, path);
    switch (rule.record) {
      case Record::annotation:
      case Record::plain:
        // A snippet cut short is kept as NameForm::cut so its name is not taken for a whole one.
        push_symbol(index, range, name->cut ? NameForm::cut : NameForm::plain, lines, rule.item);
        return false;
      case Record::scoped:
        // Returning true makes walk pop this entry when the node is left, keeping the stack equal
        // to the open scopes on the path.
        open_scope(index, stack, range, NameForm::qualified, lines, rule.item);
        return true;
      case Record::impl_block:
        open_scope(index, stack, range, NameForm::impl_block, lines, rule.item);
        return true;
    }
  }
  return false;
}

}  // namespace

// NodeKind::other has no name and gives an empty view; every other value indexes kNodeKindNames.
std::string_view node_kind_name(NodeKind kind) {
  return kind == NodeKind::other ? "" : kNodeKindNames[static_cast<std::size_t>(kind)];
}

// No check: every NodeField value must have an entry in kNodeFieldNames.
std::string_view node_field_name(NodeField field) {
  return kNodeFieldNames[static_cast<std::size_t>(field)];
}

std::span<const RuleTable> all_rule_tables() {
  return kRuleTables;
}

// A linear search of every table's language list, stopping at the first match.
const RuleTable* rule_table_for(SymbolLanguage language) {
  for (const RuleTable& table : kRuleTables) {
    for (SymbolLanguage l : table.languages) {
      if (l == language) return &table;
    }
  }
  return nullptr;
}

// Builds per grammar the lookups the walk needs: each symbol id to its rows and its NodeKind, each
// kind to its id, and each field to its id.
RuleIndex::RuleIndex(const TSLanguage* grammar, const RuleTable& table) : table_(&table) {
  std::unordered_map<std::string_view, RowSpan> rows_by_kind;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    // The first row of a kind fixes the span's start and each further row widens it by one; in
    // kCppRules the two class_specifier rows, positions 1 and 2, give a span starting at 1 with a
    // count of 2.
    RowSpan& span = rows_by_kind[table.rows[i].kind];
    // Positions are kept in 16 bits, so a table holds fewer than 65,536 rows.
    if (span.count == 0) span.first = static_cast<std::uint16_t>(i);
    ++span.count;
  }
  std::unordered_map<std::string_view, NodeKind> kinds_by_name;
  for (std::size_t k = 0; k < kNodeKindCount; ++k) {
    kinds_by_name.emplace(kNodeKindNames[k], static_cast<NodeKind>(k));
  }

  // Every symbol whose name matches, named or anonymous, aliases included:
  // a kind is its name, not one id.
  const std::uint32_t count = ts_language_symbol_count(grammar);
  rows_.resize(count);
  kinds_.assign(count, NodeKind::other);
  // Records which kinds this grammar has a symbol for, so the id search below runs only for those.
  bool named_here[kNodeKindCount] = {};
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(id));
    // Ids with no name are skipped and keep kind NodeKind::other.
    if (name == nullptr) continue;
    if (auto it = rows_by_kind.find(name); it != rows_by_kind.end()) rows_[id] = it->second;
    if (auto it = kinds_by_name.find(name); it != kinds_by_name.end()) {
      kinds_[id] = it->second;
      named_here[static_cast<std::size_t>(it->second)] = true;
    }
  }
  // The id of each kind, as tree-sitter gives it: a search of every symbol
  // by name, so asked only for the kinds this grammar has a symbol of; every
  // other kind is 0.
  for (std::size_t k = 0; k < kNodeKindCount; ++k) {
    const std::string_view name = kNodeKindNames[k];
    if (!named_here[k]) continue;
    // The search asks for the named symbol of that name; tree-sitter returns 0 when there is none.
    kind_symbols_[k] = ts_language_symbol_for_name(grammar, name.data(),
                                                   static_cast<std::uint32_t>(name.size()), true);
  }
  // tree-sitter gives 0 for a field the grammar lacks; the guards and declarator_name test for
  // that 0.
  for (std::size_t f = 0; f < kNodeFieldCount; ++f) {
    fields_[f] = ts_language_field_id_for_name(
        grammar, kNodeFieldNames[f].data(), static_cast<std::uint32_t>(kNodeFieldNames[f].size()));
  }
}

// An id beyond the grammar's symbols gives no rows, and so does a kind with no row in the table.
std::span<const NodeRule> RuleIndex::rules_for(TSSymbol symbol) const {
  if (symbol >= rows_.size()) return {};
  const RowSpan span = rows_[symbol];
  return table_->rows.subspan(span.first, span.count);
}

// The new symbol's parent is the innermost open scope, or kNoSymbol at file level; its own
// position is then pushed, so symbols found inside it point to it until the walk leaves the node.
void open_scope(FileSymbols& index, std::vector<std::size_t>& stack, TextRange name, NameForm form,
                LineRange lines, ItemKind kind) {
  index.symbols.push_back(Symbol{name, lines.start, lines.end, kind, true, form,
                                 stack.empty() ? kNoSymbol : stack.back()});
  stack.push_back(index.symbols.size() - 1);
}

// Descends through nested declarators to the name: for `int* Foo::bar(int)` the path is
// pointer_declarator, then function_declarator, then qualified_identifier, giving "Foo::bar".
std::optional<std::string_view> declarator_name(TSNode node, const SourceText& text,
                                                const RuleIndex& rules) {
  const TSFieldId declarator = rules.field(NodeField::declarator);
  if (declarator == 0) return std::nullopt;
  TSNode d = ts_node_child_by_field_id(node, declarator);
  while (!ts_node_is_null(d)) {
    switch (rules.kind_of(ts_node_symbol(d))) {
      case NK::pointer_declarator:
      case NK::function_declarator:
        d = ts_node_child_by_field_id(d, declarator);
        break;
      case NK::reference_declarator: {
        // The declarator after & or && has no field name.
        const std::uint32_t named = ts_node_named_child_count(d);
        // A reference declarator with no named child gives no name.
        if (named == 0) return std::nullopt;
        // The name's declarator is taken as the last named child.
        d = ts_node_named_child(d, named - 1);
        break;
      }
      case NK::identifier:
      case NK::field_identifier:
      case NK::qualified_identifier:
      case NK::operator_name:
      case NK::destructor_name:
        return node_text(d, text);
      // Any other kind of declarator gives no name, and the function_definition row is not
      // applied.
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A depth-first walk with one cursor and no recursion: each node is entered before its children
// and left after them, so Path and the scope stack always match the path from the root.
void walk(TSNode root, const SourceText& text, const RuleIndex& rules,
          std::vector<std::size_t>& scope_stack, FileSymbols& index) {
  Path path;
  const auto enter = [&](TSNode node) {
    path.enter(node, rules.kind_of(ts_node_symbol(node)));
    path.current().pushed_scope = apply_rules(node, path, text, rules, scope_stack, index);
  };
  const auto leave = [&] {
    if (path.leave().pushed_scope) scope_stack.pop_back();
  };

  ts::Cursor cursor(root);
  // The root is entered before the loop, so its own rules apply as well.
  enter(root);
  for (;;) {
    // Descends whenever a first child exists, so every node is entered before any sibling that
    // follows it.
    if (cursor.first_child()) {
      enter(cursor.node());
      continue;
    }
    // Leaves the current node, then moves to its next sibling, or climbs and leaves the parent in
    // turn.
    for (;;) {
      leave();
      if (cursor.next_sibling()) {
        enter(cursor.node());
        break;
      }
      // The cursor was made at the root and cannot climb above it, so this return comes only after
      // the root has been left, with every pushed scope popped.
      if (!cursor.parent()) return;
    }
  }
}

}  // namespace symbols
