#include "symbol_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "symbols.hpp"
#include "ts_handles.hpp"

namespace symbols {
namespace {

using L = SymbolLanguage;
using namespace std::string_view_literals;

std::string_view kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Function:
      return "fn";
    case ItemKind::TypeModuleBlock:
      return "type";
    case ItemKind::ValueDeclaration:
      return "value";
    case ItemKind::Statement:
      return "stmt";
  }
  return "?";
}

// One line per symbol: kind, lines, name, and "+" when it opened a scope.
std::string render(const FileSymbols& index, std::size_t position) {
  const Symbol& s = index.symbols[position];
  return fmt::format("{} {}-{} {}{}\n", kind_word(s.kind), s.start_line, s.end_line,
                     index.name(position), s.opens_scope ? " +" : "");
}

std::string render(const FileSymbols& index) {
  std::string out;
  for (std::size_t i = 0; i < index.symbols.size(); ++i) out += render(index, i);
  return out;
}

std::string render_lines(const LineSet& lines) {
  std::string out;
  for (const LineSet::Run& run : lines.runs()) {
    for (std::size_t line = run.first; line <= run.last; ++line) {
      out += fmt::format("{}{}", out.empty() ? "" : " ", line);
    }
  }
  return out;
}

// Node kinds with their rows and columns, indented by depth: what a new
// rule row is written from. Shown beside every failing case.
std::string dump_tree(std::string_view text, SymbolLanguage language) {
  ts::LanguagePtr grammar = ts::grammar(language);
  ts::ParserPtr parser(ts_parser_new());
  if (grammar == nullptr || !ts_parser_set_language(parser.get(), grammar.get())) return "";
  ts::TreePtr tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size())));
  std::string out;
  ts::Cursor cursor(ts_tree_root_node(tree.get()));
  std::size_t depth = 0;
  for (bool more = true; more;) {
    const TSNode node = cursor.node();
    if (ts_node_is_named(node)) {
      const char* field = ts_tree_cursor_current_field_name(cursor.get());
      out += fmt::format("{:{}}{}{} [{}:{}-{}:{}]\n", "", depth * 2,
                         field != nullptr ? fmt::format("{}: ", field) : "", ts_node_type(node),
                         ts_node_start_point(node).row + 1, ts_node_start_point(node).column,
                         ts_node_end_point(node).row + 1, ts_node_end_point(node).column);
    }
    if (cursor.first_child()) {
      ++depth;
      continue;
    }
    while (!cursor.next_sibling()) {
      if (!cursor.parent()) {
        more = false;
        break;
      }
      --depth;
    }
  }
  return out;
}

struct Case {
  std::string_view what;
  SymbolLanguage language;
  std::string_view text;
  std::string_view symbols;  // render() of the expected symbols
};

void check_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}\n{}", c.what, dump_tree(c.text, c.language)));
    const auto index = parse_file(c.text, c.language);
    ASSERT_TRUE(index.has_value());
    EXPECT_FALSE(index->has_error);
    EXPECT_EQ(render(*index), c.symbols);
  }
}

// --- The rule tables themselves --------------------------------------------

bool kind_exists(const RuleTable& table, std::string_view kind) {
  for (SymbolLanguage language : table.languages) {
    const ts::LanguagePtr grammar = ts::grammar(language);
    if (ts_language_symbol_for_name(grammar.get(), kind.data(),
                                    static_cast<std::uint32_t>(kind.size()), true) != 0) {
      return true;
    }
  }
  return false;
}

bool field_exists(const RuleTable& table, NodeField field) {
  const std::string_view name = node_field_name(field);
  for (SymbolLanguage language : table.languages) {
    const ts::LanguagePtr grammar = ts::grammar(language);
    if (ts_language_field_id_for_name(grammar.get(), name.data(),
                                      static_cast<std::uint32_t>(name.size())) != 0) {
      return true;
    }
  }
  return false;
}

TEST(RuleTables, EveryKindAndFieldExistsInItsGrammar) {
  for (const RuleTable& table : all_rule_tables()) {
    for (const NodeRule& row : table.rows) {
      SCOPED_TRACE(fmt::format("{}: {}", table.name, row.kind));
      EXPECT_TRUE(kind_exists(table, row.kind));
      if (row.name == NameFrom::field || row.name == NameFrom::field_or_snippet) {
        EXPECT_TRUE(field_exists(table, row.field)) << node_field_name(row.field);
      }
      if (row.name == NameFrom::child) {
        EXPECT_TRUE(kind_exists(table, node_kind_name(row.child))) << node_kind_name(row.child);
      }
      if (row.lines == Lines::wrapper) {
        EXPECT_TRUE(kind_exists(table, node_kind_name(row.wrapper))) << node_kind_name(row.wrapper);
      }
      if (row.guard == Guard::has_body) {
        EXPECT_TRUE(field_exists(table, NodeField::body));
      }
      if (row.guard == Guard::function_value) {
        EXPECT_TRUE(field_exists(table, NodeField::value));
      }
      if (row.name == NameFrom::declarator) {
        EXPECT_TRUE(field_exists(table, NodeField::declarator));
      }
    }
  }
}

// The kinds the conditions test are shared by several grammars; each must
// exist in at least one, or a condition could never hold.
TEST(RuleTables, EveryConditionKindExistsInSomeGrammar) {
  constexpr SymbolLanguage kAll[] = {L::Rust,       L::Python,     L::Cpp,
                                     L::JavaScript, L::TypeScript, L::Tsx,
                                     L::Bash,       L::PowerShell, L::Yaml};
  const RuleTable every{"every", ".", {}, kAll};
  for (std::size_t k = 0; k < kNodeKindCount; ++k) {
    const std::string_view name = node_kind_name(static_cast<NodeKind>(k));
    SCOPED_TRACE(name);
    EXPECT_TRUE(kind_exists(every, name));
  }
}

// Guards against the index's shortcut, which searches a grammar only for the
// kinds it has a symbol of, giving any kind another id than tree-sitter's
// own search by name would.
TEST(RuleIndex, EachKindHasTheIdTreeSitterGivesItsName) {
  for (const RuleTable& table : all_rule_tables()) {
    for (const SymbolLanguage language : table.languages) {
      const ts::LanguagePtr grammar = ts::grammar(language);
      const RuleIndex rules(grammar.get(), table);
      for (std::size_t k = 0; k < kNodeKindCount; ++k) {
        const auto kind = static_cast<NodeKind>(k);
        const std::string_view name = node_kind_name(kind);
        SCOPED_TRACE(fmt::format("{}: {}", table.name, name));
        EXPECT_EQ(rules.symbol(kind),
                  ts_language_symbol_for_name(grammar.get(), name.data(),
                                              static_cast<std::uint32_t>(name.size()), true));
      }
    }
  }
}

// Lookup takes the rows of one kind as a contiguous run.
TEST(RuleTables, RowsOfOneKindAreAdjacentAndAnnotationsStandAlone) {
  for (const RuleTable& table : all_rule_tables()) {
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      for (std::size_t j = i + 2; j < table.rows.size(); ++j) {
        if (table.rows[i].kind == table.rows[j].kind) {
          SCOPED_TRACE(fmt::format("{}: {}", table.name, table.rows[i].kind));
          EXPECT_EQ(table.rows[j - 1].kind, table.rows[i].kind);
        }
      }
      if (table.rows[i].record == Record::annotation) {
        for (std::size_t j = 0; j < table.rows.size(); ++j) {
          if (j != i) {
            EXPECT_NE(table.rows[j].kind, table.rows[i].kind) << table.rows[i].kind;
          }
        }
      }
    }
  }
}

// An item that opens a scope is named by a piece of the text, whole: its
// name has no room for a snippet's ellipsis.
TEST(RuleTables, ScopeOpenersAreNotNamedBySnippets) {
  for (const RuleTable& table : all_rule_tables()) {
    for (const NodeRule& row : table.rows) {
      if (row.record != Record::scoped && row.record != Record::impl_block) continue;
      SCOPED_TRACE(fmt::format("{}: {}", table.name, row.kind));
      EXPECT_NE(row.name, NameFrom::snippet);
      EXPECT_NE(row.name, NameFrom::field_or_snippet);
    }
  }
}

TEST(RuleTables, EveryLanguageButCMakeHasATable) {
  for (SymbolLanguage language : {L::Rust, L::Python, L::Cpp, L::JavaScript, L::TypeScript, L::Tsx,
                                  L::Bash, L::PowerShell, L::Yaml}) {
    SCOPED_TRACE(static_cast<int>(language));
    EXPECT_NE(rule_table_for(language), nullptr);
    EXPECT_NE(ts::grammar(language), nullptr);
  }
  EXPECT_EQ(rule_table_for(L::CMake), nullptr);
  EXPECT_FALSE(parse_file("project(x)\n", L::CMake).has_value());
  EXPECT_FALSE(analyze("CMakeLists.txt", "project(x)\n").has_value());
}

// --- Items per grammar ------------------------------------------------------

constexpr Case kRustCases[] = {
    {"items, scopes, visibility and module-level macros", L::Rust,
     "pub use a::b;\n"
     "use c::d;\n"
     "mod m {\n"
     "    fn g() {}\n"
     "    foo!();\n"
     "}\n"
     "impl<T> Wrapper<T> {\n"
     "    fn get(&self) { bar!(); }\n"
     "}\n"
     "baz!();\n"
     "fn outer() {\n"
     "    fn inner() {}\n"
     "}\n"
     "#[test]\n"
     "fn t() {}\n"
     "struct S;\n"
     "const C: u8 = 1;\n"
     "macro_rules! m2 { () => {} }\n"
     "extern \"C\" { fn e(); }\n"
     "trait Tr { fn d(); }\n"
     "enum E { A }\n"
     "type Alias = u8;\n"
     "static ST: u8 = 0;\n",
     "value 1-1 pub use a::b;\n"
     "type 3-6 m\n"
     "fn 4-4 g +\n"
     "stmt 5-5 foo!()\n"
     "type 7-9 impl Wrapper<T> +\n"
     "fn 8-8 Wrapper<T>::get +\n"
     "stmt 10-10 baz!()\n"
     "fn 11-13 outer +\n"
     "fn 12-12 outer::inner +\n"
     "fn 15-15 t +\n"
     "type 16-16 S\n"
     "value 17-17 C\n"
     "fn 18-18 m2\n"
     "type 19-19 extern \"C\" { fn e(); }\n"
     "type 20-20 Tr\n"
     "type 21-21 E\n"
     "value 22-22 Alias\n"
     "value 23-23 ST\n"},
    {"an impl block inside a function keeps the function in its items' names", L::Rust,
     "fn outer() {\n"
     "    impl W {\n"
     "        fn get() {}\n"
     "    }\n"
     "}\n",
     "fn 1-5 outer +\n"
     "type 2-4 impl W +\n"
     "fn 3-3 outer::W::get +\n"},
};

constexpr Case kPythonCases[] = {
    {"decorators, methods, top-level statements and assignments", L::Python,
     "import os\n"
     "@dec\n"
     "@other(1)\n"
     "def f():\n"
     "    x = 1\n"
     "    g()\n"
     "a, b = 1, 2\n"
     "class C:\n"
     "    y = 2\n"
     "    def m(self):\n"
     "        def inner(): pass\n"
     "    @staticmethod\n"
     "    def s(): pass\n"
     "if a:\n"
     "    print(1)\n"
     "print(2)\n"
     "for i in range(3): pass\n"
     "while False: pass\n"
     "try:\n"
     "    pass\n"
     "except E:\n"
     "    pass\n"
     "with open(p) as h: pass\n"
     "match a:\n"
     "    case 1: pass\n"
     "u = v = 3\n",
     "fn 2-6 f +\n"
     "value 7-7 a, b\n"
     "type 8-13 C +\n"
     "fn 10-11 C.m +\n"
     "fn 11-11 C.m.inner +\n"
     "fn 12-13 C.s +\n"
     "stmt 14-15 if a:\n"
     "stmt 16-16 print(2)\n"
     "stmt 17-17 for i in range(3): pass\n"
     "stmt 18-18 while False: pass\n"
     "stmt 19-22 try:\n"
     "stmt 23-23 with open(p) as h: pass\n"
     "stmt 24-25 match a:\n"
     "value 26-26 u\n"},
    {"a long first line is cut to 40 characters and an ellipsis", L::Python,
     "if some_condition_that_is_long and another_one_too:\n    pass\n",
     "stmt 1-2 if some_condition_that_is_long and anoth\u2026\n"},
};

TEST(SymbolRules, Python) {
  check_cases(kPythonCases);
}

constexpr Case kCppCases[] = {
    {"qualified, pointer and reference declarators, templates, namespaces", L::Cpp,
     "namespace outer {\n"
     "int A::f() { return 0; }\n"
     "int* ptr() { return 0; }\n"
     "int& ref() { static int x; return x; }\n"
     "template <typename T>\n"
     "class Box {\n"
     "  void put() {}\n"
     "};\n"
     "namespace { int hidden; }\n"
     "A::~A() {}\n"
     "bool operator==(A, A) { return true; }\n"
     "}\n"
     "struct Fwd;\n"
     "struct Point { int x; };\n"
     "enum class Color { Red };\n"
     "enum Fwd2 : int;\n"
     "typedef int Int;\n"
     "using Alias = int;\n"
     "#define MAX 3\n"
     "#define SQ(x) ((x) * (x))\n"
     "extern \"C\" { void c_api(); }\n"
     "int (*fp)(int);\n"
     "int&& rref() { return 1; }\n"
     "template <typename T> T id(T t) { return t; }\n"
     "struct { int a; } anon;\n",
     "type 1-12 outer +\n"
     "fn 2-2 outer::A::f +\n"
     "fn 3-3 outer::ptr +\n"
     "fn 4-4 outer::ref +\n"
     "type 5-8 outer::Box +\n"
     "fn 7-7 outer::Box::put +\n"
     "type 9-9 namespace { int hidden; }\n"
     "value 9-9 int hidden;\n"
     "fn 10-10 outer::A::~A +\n"
     "fn 11-11 outer::operator== +\n"
     "type 14-14 Point +\n"
     "type 15-15 Color\n"
     "value 17-17 typedef int Int;\n"
     "value 18-18 Alias\n"
     "value 19-20 MAX\n"
     "value 20-21 SQ\n"
     "type 21-21 extern \"C\" { void c_api(); }\n"
     "value 21-21 void c_api();\n"
     "value 22-22 int (*fp)(int);\n"
     "fn 23-23 rref +\n"
     "fn 24-24 id +\n"
     "value 25-25 struct { int a; } anon;\n"
     "type 25-25 struct { int a; }\n"},
    {"a declarator chain ending in another kind records no function", L::Cpp,
     "int (f)() { int local; return 0; }\n"
     "void g() { struct In { void h() {} }; }\n",
     "fn 2-2 g +\n"
     "type 2-2 g::In +\n"
     "fn 2-2 g::In::h +\n"},
    {"C file-level declarations and functions", L::Cpp,
     "#include <stdio.h>\n"
     "static int counter = 0;\n"
     "int main(void) {\n"
     "  int x = 1;\n"
     "  return x;\n"
     "}\n",
     "value 2-2 static int counter = 0;\n"
     "fn 3-6 main +\n"},
};

TEST(SymbolRules, Cpp) {
  check_cases(kCppCases);
}

constexpr Case kJavaScriptCases[] = {
    {"arrow functions, exported consts, nested declarations, statements", L::JavaScript,
     "const f = () => 1;\n"
     "export const g = function () {\n"
     "  return 2;\n"
     "};\n"
     "const v = 3, w = 4;\n"
     "let gen = function* () {};\n"
     "var old = {};\n"
     "function h() {\n"
     "  const inner = 4;\n"
     "  const cb = () => 5;\n"
     "  foo();\n"
     "}\n"
     "function* gn() {}\n"
     "for (let i = 0; i < 1; i++) { bar(); }\n"
     "class K {\n"
     "  m() {}\n"
     "}\n"
     "export default class {}\n",
     "fn 1-1 f +\n"
     "fn 2-4 g +\n"
     "value 5-5 v\n"
     "value 5-5 w\n"
     "fn 6-6 gen +\n"
     "value 7-7 old\n"
     "fn 8-12 h +\n"
     "fn 10-10 h.cb +\n"
     "stmt 11-11 foo();\n"
     "fn 13-13 gn +\n"
     "stmt 14-14 bar();\n"
     "type 15-17 K +\n"
     "fn 16-16 K.m +\n"},
    {"TypeScript: abstract classes, enums, interfaces, modules", L::TypeScript,
     "abstract class A {\n"
     "  m(): void {}\n"
     "}\n"
     "class P {\n"
     "  q(): void {}\n"
     "}\n"
     "enum E { X }\n"
     "interface I { x: number }\n"
     "type T = number;\n"
     "namespace N { function nf() {} }\n"
     "declare module \"m\" { }\n"
     "declare const z: number;\n"
     "export const typed: number = 1;\n",
     "type 1-3 A\n"
     "fn 2-2 m +\n"
     "type 4-6 P +\n"
     "fn 5-5 P.q +\n"
     "value 7-7 E\n"
     "type 8-8 I +\n"
     "value 9-9 T\n"
     "stmt 10-10 namespace N { function nf() {} }\n"
     "type 10-10 N\n"
     "fn 10-10 nf +\n"
     "value 11-11 declare module \"m\" { }\n"
     "type 11-11 \"m\"\n"
     "value 12-12 declare const z: number;\n"
     "value 13-13 typed\n"},
    {"TSX: a component bound by a const", L::Tsx, "export const View = () => <div>hi</div>;\n",
     "fn 1-1 View +\n"},
};

TEST(SymbolRules, JavaScriptTypeScriptTsx) {
  check_cases(kJavaScriptCases);
}

constexpr Case kBashCases[] = {
    {"functions, assignments anywhere, commands", L::Bash,
     "X=1\n"
     "f() {\n"
     "  local y=2\n"
     "  echo hi | grep h\n"
     "  ls > out\n"
     "}\n"
     "if true; then echo a; fi\n"
     "for i in 1 2; do :; done\n"
     "while false; do :; done\n"
     "case $X in a) ;; esac\n"
     "function g { h() { :; }; }\n",
     "value 1-1 X\n"
     "fn 2-6 f +\n"
     "value 3-3 y\n"
     "stmt 4-4 echo hi | grep h\n"
     "stmt 4-4 echo hi\n"
     "stmt 4-4 grep h\n"
     "stmt 5-5 ls > out\n"
     "stmt 5-5 ls\n"
     "stmt 7-7 if true; then echo a; fi\n"
     "stmt 7-7 true\n"
     "stmt 7-7 echo a\n"
     "stmt 8-8 for i in 1 2; do :; done\n"
     "stmt 8-8 :\n"
     "stmt 9-9 while false; do :; done\n"
     "stmt 9-9 false\n"
     "stmt 9-9 :\n"
     "stmt 10-10 case $X in a) ;; esac\n"
     "fn 11-11 g +\n"
     "fn 11-11 g.h +\n"
     "stmt 11-11 :\n"},
};

TEST(SymbolRules, Bash) {
  check_cases(kBashCases);
}

constexpr Case kPowerShellCases[] = {
    {"functions, classes, methods, statements and pipelines", L::PowerShell,
     "function Get-It {\n"
     "  Get-Item x | Select-Object Name\n"
     "}\n"
     "class Dog {\n"
     "  [string] Bark() { return \"w\" }\n"
     "}\n"
     "if ($a) { $b = 1 }\n"
     "$c = 2\n"
     "foreach ($i in $list) { Write-Output $i }\n"
     "while ($false) { }\n"
     "try { x } catch { y }\n",
     "fn 1-3 Get-It +\n"
     "stmt 2-2 Get-Item x | Select-Object Name\n"
     "type 4-6 Dog +\n"
     "fn 5-5 Dog.Bark +\n"
     "stmt 7-7 if ($a) { $b = 1 }\n"
     "stmt 7-7 $b = 1\n"
     "stmt 8-8 $c = 2\n"
     "stmt 9-9 foreach ($i in $list) { Write-Output $i \u2026\n"
     "stmt 9-9 Write-Output $i\n"
     "stmt 10-10 while ($false) { }\n"
     "stmt 11-11 try { x } catch { y }\n"
     "stmt 11-11 x\n"
     "stmt 11-11 y\n"},
};

TEST(SymbolRules, PowerShell) {
  check_cases(kPowerShellCases);
}

constexpr Case kYamlCases[] = {
    {"nested keys and flow mappings", L::Yaml,
     "a:\n"
     "  b: 1\n"
     "  c:\n"
     "    d: 2\n"
     "e: {f: 1, g: 2}\n"
     "list:\n"
     "  - name: x\n"
     "\"quoted key\": 3\n",
     "type 1-4 a +\n"
     "type 2-2 a.b +\n"
     "type 3-4 a.c +\n"
     "type 4-4 a.c.d +\n"
     "type 5-5 e +\n"
     "type 6-7 list +\n"
     "type 7-7 list.name +\n"
     "type 8-8 \"quoted key\" +\n"},
};

TEST(SymbolRules, Yaml) {
  check_cases(kYamlCases);
}

TEST(SymbolRules, Rust) {
  check_cases(kRustCases);
}

// --- Annotation lines, blank lines and the first code line ------------------

struct LinesCase {
  std::string_view what;
  SymbolLanguage language;
  std::string_view text;
  std::string_view annotation_lines;
  std::string_view blank_lines;
  std::size_t first_code_line;  // 0: none
};

constexpr LinesCase kLinesCases[] = {
    {"empty text has no lines", L::Rust, "", "", "", 0},
    {"comments, blank line and attribute before a function", L::Rust,
     "// c\n\n#[test]\nfn t() {}\n", "1 3", "2", 4},
    {"inner attribute and block comment over two lines", L::Rust,
     "#![allow(x)]\n/* a\n b */\nfn t() {}\n", "1 2 3", "", 4},
    {"code followed by a comment is an annotation line", L::Python, "x = 1  # c\ny = 2\n", "1", "",
     2},
    {"comments and blank lines only", L::Python, "# a\n\n# b\n", "1 3", "2", 0},
    {"a final line feed begins no further line", L::Python, "# a\n\n", "1", "2", 0},
    {"carriage returns belong to the line break", L::Python, "x = 1\r\n\r\ny = 2\r\n", "", "2", 1},
    {"Unicode white space only is blank", L::JavaScript, "\u3000\t\nx = 1;\n", "", "1", 2},
    {"Python decorators are not annotations", L::Python, "@dec\ndef f():\n    pass\n", "", "", 1},
    {"JavaScript decorators are annotations", L::TypeScript, "@dec\nclass D {}\n", "1", "", 2},
    {"YAML comment", L::Yaml, "# top\na: 1\n", "1", "", 2},
    {"Bash comment after a shebang", L::Bash, "#!/bin/sh\n# x\necho hi\n", "1 2", "", 3},
    {"PowerShell block comment", L::PowerShell, "<# a\nb #>\nGet-Item x\n", "1 2", "", 3},
    {"C++ comment", L::Cpp, "/* a */ int x;\n// b\n", "1 2", "", 0},
};

TEST(SymbolRules, AnnotationAndBlankLines) {
  for (const LinesCase& c : kLinesCases) {
    SCOPED_TRACE(fmt::format("{}\n{}", c.what, dump_tree(c.text, c.language)));
    const auto index = parse_file(c.text, c.language);
    ASSERT_TRUE(index.has_value());
    EXPECT_FALSE(index->has_error);
    EXPECT_EQ(render_lines(index->annotation_lines), c.annotation_lines);
    EXPECT_EQ(render_lines(index->blank_lines), c.blank_lines);
    EXPECT_EQ(index->first_code_line.value_or(0), c.first_code_line);
  }
}

// --- analyze ----------------------------------------------------------------

TEST(Analyze, NoIndexWithoutLanguageOrWithSyntaxErrors) {
  struct AnalyzeCase {
    std::string_view path, text;
    bool indexed;
  };
  constexpr AnalyzeCase cases[] = {
      {"src/lib.rs", "fn a() {}\n\n// far away\nfn b() {\n", false},  // unclosed brace
      {"src/lib.rs", "fn a() {}\n", true},
      {"app.py", "def f(:\n", false},
      {"x.cpp", "int main() { return 0 }\n", false},  // a missing node is an error too
      {"notes.md", "# Title\n", false},
      {"spec.tla", "---- MODULE x ----\n", false},
      {"data.cfg", "x = 1\n", false},  // custom extensions are never consulted
      {"CMakeLists.txt", "project(x)\n", false},
      // The YAML scanner takes the NUL for the end of the input: a clean
      // tree of the first line, which would leave the tag below unattached.
      {"a.yaml", "a: 1 # note\0\n# [impl->REQ-A-001]\nb: 2\n"sv, false},
  };
  for (const AnalyzeCase& c : cases) {
    SCOPED_TRACE(c.path);
    const auto index = analyze(c.path, c.text);
    EXPECT_EQ(index.has_value(), c.indexed);
    if (index) {
      EXPECT_FALSE(index->has_error);
    }
  }

  // The index is still built, with the flag set, when asked for directly.
  const auto broken = parse_file("fn b() {\n", SymbolLanguage::Rust);
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->has_error);
}

// The PowerShell grammar reads a file without any statement, empty or only
// comments, as an error, so such a file gets no index.
TEST(Analyze, EmptyTextGivesAnEmptyIndex) {
  EXPECT_FALSE(analyze("a.ps1", "").has_value());
  EXPECT_FALSE(analyze("a.ps1", "# only a comment\n").has_value());
  for (std::string_view path :
       {"a.rs", "a.py", "a.cpp", "a.js", "a.ts", "a.tsx", "a.sh", "a.yaml"}) {
    SCOPED_TRACE(path);
    const auto index = analyze(path, "");
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(index->symbols.empty());
    EXPECT_TRUE(index->annotation_lines.empty());
    EXPECT_TRUE(index->blank_lines.empty());
    EXPECT_FALSE(index->first_code_line.has_value());
    EXPECT_TRUE(index->in_header(1));
    EXPECT_FALSE(index->attached_item(1).has_value());
  }
}

// Guards against a walk that recurses on the machine stack or climbs to the
// root from every node: both fail on 100,000 levels of nesting, by a crash
// or by quadratic time (which the nesting benchmarks show). Each level holds a declaration whose
// rule asks whether it sits in a compound statement, and a macro call whose rule asks for its
// module. On one line, every level's snippet must not read the rest of that line; under nested
// decorators, every level must not mark the lines that an outer one has marked.
TEST(Analyze, DeepNestingIsLinear) {
  constexpr std::size_t kDepth = 100'000;
  struct DeepCase {
    std::string_view path, head, open, close, tail;
    std::size_t symbols;
    std::string_view first;
  };
  constexpr DeepCase cases[] = {
      {"deep.cpp", "void f() {\n", "{ int a;\n", "}\n", "}\n", 1, "fn 1-200002 f +\n"},
      {"deep.rs", "fn f() {\n", "{ m!();\n", "}\n", "}\n", 1, "fn 1-200002 f +\n"},
      {"one-line.sh", "", "if a; then ", "fi; ", "\n", 2 * kDepth,
       "stmt 1-1 if a; then if a; then if a; then if a; t\u2026\n"},
      {"decorators.ts", "class A {\n", "@d(class {\n", "m() {} })\n", "n() {}\n}\n", kDepth + 2,
       "type 1-200003 A +\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text(c.head);
    for (std::size_t i = 0; i < kDepth; ++i) text += c.open;
    for (std::size_t i = 0; i < kDepth; ++i) text += c.close;
    text += c.tail;
    const auto index = analyze(c.path, text);
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->symbols.size(), c.symbols);
    EXPECT_EQ(render(*index, 0), c.first);
  }
}

// Guards against names copied out per item: deep enough, qualified names
// that repeat every enclosing name, and names that hold the items nested in
// them (a destructuring pattern whose defaults declare further functions),
// cost memory quadratic in the depth, gigabytes here.
TEST(Analyze, DeepNamesAreKeptAsPiecesOfTheText) {
  struct DeepCase {
    std::string_view path, head, open, close, tail;
    std::size_t depth, symbols;
    std::string_view third;  // how render() of the third symbol starts
  };
  constexpr DeepCase cases[] = {
      {"functions.rs", "", "fn a(){\n", "}\n", "", 100'000, 100'000, "fn 3-199998 a::a::a +\n"},
      {"patterns.js", "function f() {\n", "const {a = () => {\n", "}} = () => 1;\n", "}\n", 30'000,
       30'001, "fn 3-60000 f.{a = () => {\nconst {a = () => {\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text(c.head);
    for (std::size_t i = 0; i < c.depth; ++i) text += c.open;
    for (std::size_t i = 0; i < c.depth; ++i) text += c.close;
    text += c.tail;
    const auto index = analyze(c.path, text);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->symbols.size(), c.symbols);
    EXPECT_EQ(render(*index, 2).substr(0, c.third.size()), c.third);
  }
}

// Guards against tree-sitter's error recovery running unbounded: nested Bash
// function heads, then unbalanced text of other languages, then closing
// braces take the parser operations quadratic in the depth. Past the parse
// budget there is no tree, so parse_file, which indexes a tree with errors
// too, gives nothing; below it, and for a large ordinary file, it gives an
// index.
TEST(ParseFile, ErrorRecoveryStopsAtTheBudget) {
  const auto recovering = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "f() {\n";
    for (std::size_t i = 0; i < depth; ++i) text += "a(){mod m{fn ";
    return text + std::string(3 * depth, '}');
  };
  const std::string shallow = recovering(100);
  const auto small = parse_file(shallow, L::Bash);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->has_error);
  const std::string deep = recovering(600);
  EXPECT_FALSE(parse_file(deep, L::Bash).has_value());

  // 300 KB: several times the work that the budget grants any file
  // regardless of its size.
  std::string ordinary;
  for (int i = 0; i < 2'000; ++i) {
    ordinary += fmt::format(
        "# Step {0}.\nstep_{0}() {{\n  local out=\"$1/{0}\"\n"
        "  if [ -d \"$out\" ]; then rm -rf \"$out\"; fi\n"
        "  grep -v '^#' \"$2\" | sort -u > \"$out.txt\" || return 1\n}}\n",
        i);
  }
  const auto index = analyze("ordinary.sh", ordinary);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->symbols.front().start_line, 2u);
}

// Guards against a parse whose memory has no bound: a run of comments costs
// tree-sitter some 420 bytes a line. Past the budget there is no tree, for
// analyze and parse_file alike; well within it, an index. And against
// JavaScript's scanner looking ahead over every comment before a possible
// semicolon at each of them again, n^2, which outran the work budget on
// 3,000 comments.
TEST(ParseFile, MemoryAndWorkHaveBudgets) {
  const auto comment_lines = [](std::string_view head, std::string_view line, std::size_t count,
                                std::string_view tail) {
    std::string text(head);
    for (std::size_t i = 0; i < count; ++i) text += line;
    return text + std::string(tail);
  };
  struct BudgetCase {
    std::string_view path;
    std::string text;
    bool indexed;
  };
  const BudgetCase cases[] = {
      {"a.rs", comment_lines("fn a() {}\n", "//\n", 50'000, ""), true},
      {"a.rs", comment_lines("fn a() {}\n", "//\n", 600'000, ""), false},
      {"a.js", comment_lines("x = b\n", "/**/\n", 300, ";\n"), true},
      {"a.js", comment_lines("x = b\n", "/**/\n", 3'000, ";\n"), true},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {} bytes", c.path, c.text.size()));
    EXPECT_EQ(analyze(c.path, c.text).has_value(), c.indexed);
    EXPECT_EQ(parse_file(c.text, *language_for_path(c.path)).has_value(), c.indexed);
  }
}

// A parse, watched: the byte offset at which a progress report first said
// that the tree is certain to hold an error, where the parse then stops;
// when none said so, the parse runs to its end and tells whether its tree
// has an error.
struct WatchedParse {
  std::optional<std::uint32_t> certain_at;
  std::optional<bool> tree_has_error;
};

WatchedParse parse_until_error_is_certain(std::string_view text, SymbolLanguage language,
                                          const TSTree* old_tree = nullptr) {
  struct Watch {
    std::string_view text;
    std::optional<std::uint32_t> certain_at;
  } watch{text, std::nullopt};
  const auto read = [](void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
    const std::string_view all = static_cast<Watch*>(payload)->text;
    const std::string_view rest = all.substr(std::min<std::size_t>(byte, all.size()));
    *bytes_read = static_cast<std::uint32_t>(rest.size());
    return rest.data();
  };
  const auto progress = [](TSParseState* state) {
    if (state->has_error)
      static_cast<Watch*>(state->payload)->certain_at = state->current_byte_offset;
    return state->has_error;
  };
  ts::LanguagePtr grammar = ts::grammar(language);
  ts::ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar.get())) return {};
  const ts::TreePtr tree(ts_parser_parse_with_options(
      parser.get(), old_tree, TSInput{&watch, read, TSInputEncodingUTF8, nullptr},
      TSParseOptions{&watch, progress}));
  if (tree == nullptr) return {watch.certain_at, std::nullopt};
  return {watch.certain_at, ts_node_has_error(ts_tree_root_node(tree.get()))};
}

// Guards against the parser asking its progress callback less often than
// before each step (tree-sitter's own parser asks every 100 operations): one
// step may relink any number of nodes, so the parse's work budget, which
// counts steps, must be asked before each next one. A step shifts at most
// one token, so a parse stopped at its Nth question has read at most N
// tokens, here a byte each.
TEST(ParseBudget, TheParserAsksBeforeEveryStep) {
  constexpr std::uint32_t kQuestions = 300;
  const std::string head = "x = [";
  std::string text = head;
  for (int i = 0; i < 10'000; ++i) text += "1,";
  text += "]\n";

  struct Watch {
    std::string_view text;
    std::uint32_t asked = 0;
    std::uint32_t offset = 0;
  } watch{text};
  const auto read = [](void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
    const std::string_view all = static_cast<Watch*>(payload)->text;
    const std::string_view rest = all.substr(std::min<std::size_t>(byte, all.size()));
    *bytes_read = static_cast<std::uint32_t>(rest.size());
    return rest.data();
  };
  const auto progress = [](TSParseState* state) {
    auto& watch = *static_cast<Watch*>(state->payload);
    watch.offset = state->current_byte_offset;
    return ++watch.asked == kQuestions;
  };
  ts::LanguagePtr grammar = ts::grammar(L::Python);
  ts::ParserPtr parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), grammar.get()));
  const ts::TreePtr tree(ts_parser_parse_with_options(
      parser.get(), nullptr, TSInput{&watch, read, TSInputEncodingUTF8, nullptr},
      TSParseOptions{&watch, progress}));
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(watch.asked, kQuestions);
  EXPECT_GT(watch.offset, head.size());
  EXPECT_LE(watch.offset, head.size() + kQuestions);
}

// Guards against analyze paying for a long error recovery whose tree it
// would refuse anyway. Parsed whole, this text takes some 750,000 parser
// steps, past the budget; the parser reports the error certain after some
// 2,500, before it has read the closing braces, and analyze stops there.
TEST(Analyze, StopsOnceAnErrorIsCertain) {
  constexpr std::size_t kDepth = 400;
  std::string text;
  for (std::size_t i = 0; i < kDepth; ++i) text += "f() {\n";
  for (std::size_t i = 0; i < kDepth; ++i) text += "a(){mod m{fn ";
  const std::size_t closing = text.size();
  text += std::string(3 * kDepth, '}');

  const WatchedParse watched = parse_until_error_is_certain(text, L::Bash);
  ASSERT_TRUE(watched.certain_at.has_value());
  EXPECT_LT(*watched.certain_at, closing);
  EXPECT_FALSE(analyze("r.sh", text).has_value());
}

// Guards against claiming an error certain in an incremental parse: the
// parser may break subtrees of the old tree down again, which the argument
// for certainty does not cover.
TEST(Analyze, NoErrorIsCertainInAnIncrementalParse) {
  constexpr std::size_t kDepth = 100;
  std::string text;
  for (std::size_t i = 0; i < kDepth; ++i) text += "f() {\n";
  for (std::size_t i = 0; i < kDepth; ++i) text += "a(){mod m{fn ";
  text += std::string(3 * kDepth, '}');

  ts::LanguagePtr grammar = ts::grammar(L::Bash);
  ts::ParserPtr parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), grammar.get()));
  const ts::TreePtr old(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                               static_cast<std::uint32_t>(text.size())));
  ASSERT_NE(old, nullptr);
  // The first byte, rewritten as itself.
  const TSInputEdit edit{0, 1, 1, {0, 0}, {0, 1}, {0, 1}};
  ts_tree_edit(old.get(), &edit);

  ASSERT_TRUE(parse_until_error_is_certain(text, L::Bash).certain_at.has_value());
  const WatchedParse again = parse_until_error_is_certain(text, L::Bash, old.get());
  EXPECT_FALSE(again.certain_at.has_value());
  EXPECT_EQ(again.tree_has_error, std::optional<bool>(true));
}

// Guards against stopping a parse that is still sure of nothing: in these
// valid texts the GLR parser keeps several versions, some of which fail
// (the reading of a parenthesis or a declarator that later tokens rule
// out) at the moment of a progress report, beside one that succeeds.
TEST(Analyze, ValidTextsWhoseParseTriesFailingVersionsAreIndexed) {
  struct AmbiguousCase {
    std::string_view path, line;
    L language;
  };
  constexpr AmbiguousCase cases[] = {
      // An arrow function in a default value: first read as a parenthesized
      // expression.
      {"a.ts", "function f{}(a?: number, b = (c) => c) {{ return a; }}\n", L::TypeScript},
      // A pointer to a function: first read as a call.
      {"a.cpp", "int (*f{})(int);\n", L::Cpp},
  };
  constexpr std::size_t kLines = 200;
  for (const AmbiguousCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i) text += fmt::format(fmt::runtime(c.line), i);
    const WatchedParse watched = parse_until_error_is_certain(text, c.language);
    EXPECT_FALSE(watched.certain_at.has_value());
    EXPECT_EQ(watched.tree_has_error, false);
    const auto index = analyze(c.path, text);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->symbols.size(), kLines);
  }
}

}  // namespace
}  // namespace symbols
