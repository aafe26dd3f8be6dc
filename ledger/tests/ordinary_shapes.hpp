// Ordinary code at scale, in every grammar: long runs of commented-out code
// in each place a file holds them, long literals, long if/else chains and
// switches, classes of many methods, long strings, builder chains, runs of
// decorators, long scripts. Real files hold all of these, some generated,
// so each must parse well within the budgets that stop a parse (see
// symbol_parse.cpp): the benchmarks measure them at full scale, the tests
// keep them linear at a smaller one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "symbols.hpp"

namespace ordinary_shapes {

using symbols::SymbolLanguage;

// A text: `head`, then `count` copies of `unit` with each "{i}" in it
// replaced by the copy's number, then `tail`. With `per_line` set, the
// units are laid `per_line` to a line instead of as written.
struct Shape {
  // Label of the shape, such as "comments/in_function"; the same label recurs under several
  // languages (every language block has a "comments/top_level"), so a label alone does not tell
  // table entries apart.
  std::string_view name;
  // Every grammar the generated text is meant for; one entry can stand for several, as the `js`
  // list makes a shape run under JavaScript, TypeScript and TSX alike.
  std::vector<SymbolLanguage> languages;
  // Written once, before the first copy, and never scanned for "{i}", so braces in it (such as
  // PowerShell's "@{" or a Rust "{") are kept exactly as written.
  std::string_view head;
  // Repeated `count` times; each "{i}" in it becomes the copy's number, counting from 0. A unit
  // with no "{i}", such as "    [[likely]]\n", is repeated verbatim.
  std::string_view unit;
  // Number of copies at full scale, taken from the constants below; `shape_text(shape, count)`
  // ignores it and uses its own count.
  std::size_t count;
  // Written once, after the last copy (and after the last `per_line` newline); may be empty, as
  // for Python "class_methods".
  std::string_view tail;
  // 0 leaves the units exactly as written. N > 0 adds a newline after every Nth copy, for units
  // that carry no newline of their own, such as "{i}, ".
  std::size_t per_line = 0;
};

// Copies for the "comments/..." shapes; each unit there is one line, so this is also the number of
// commented-out lines, the block-comment and `#if 0` shapes included.
inline constexpr std::size_t kCommentLines = 10'000;
// Copies for arrays, lists, dicts, objects, hashtables and YAML collections; also the base of
// `kLongLine`.
inline constexpr std::size_t kElements = 100'000;
// Arms of an if/else-if chain, match, switch or case statement.
inline constexpr std::size_t kArms = 10'000;
// Members of one enclosing construct (methods, fields, enumerators, interface members, top-level
// functions), and also the YAML documents and the JSX children.
inline constexpr std::size_t kMembers = 10'000;
// Lines inside one literal: strings, raw strings, heredocs, here-strings, docstrings, block
// scalars and the lines of one macro.
inline constexpr std::size_t kTextLines = 100'000;
// Links of one chain: method calls, pipeline stages, `&&` lists, stream insertions, continued
// arguments and string concatenations.
inline constexpr std::size_t kCalls = 10'000;
// Decorators or attributes stacked on one declaration or statement.
inline constexpr std::size_t kDecorators = 5'000;
// Plain statements in one body or at top level.
inline constexpr std::size_t kStatements = 100'000;
// Elements laid on ten long lines.
inline constexpr std::size_t kLongLine = kElements / 10;

// Builds the text in two passes: the unit is split once at its "{i}" markers, then the pieces are
// joined `count` times with the copy number between them. Example: unit "// let x{i} = f({i});\n"
// splits into "// let x", " = f(" and ");\n", so copy 7 writes "// let x7 = f(7);\n". With `count`
// 0 the result is `head` followed by `tail`.
inline std::string shape_text(const Shape& shape, std::size_t count) {
  constexpr std::string_view kNumber = "{i}";
  // Views into `shape.unit`; they stay valid because the unit outlives this call, and with the
  // table's literals, the program.
  std::vector<std::string_view> pieces;
  // Each pass cuts off the text before the next marker; the list always ends with the text after
  // the last marker, so a unit with k markers gives k + 1 pieces and one with none gives a single
  // piece.
  for (std::string_view rest = shape.unit;;) {
    const std::size_t at = rest.find(kNumber);
    // On the final pass `at` is npos, and `substr(0, npos)` takes the whole remaining text as the
    // last piece.
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    // Skips the three-byte marker itself, so the search resumes just past it and markers are never
    // counted twice.
    rest.remove_prefix(at + kNumber.size());
  }
  std::string text(shape.head);
  // Only a capacity hint: the 4 bytes per copy cover a marker or two growing into a number of up
  // to five digits (copy numbers stay below 100000). A longer result just makes the string grow;
  // nothing is cut off.
  text.reserve(shape.head.size() + count * (shape.unit.size() + 4) + shape.tail.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Converted once per copy and written at every marker of that copy, so all markers in one unit
    // carry the same number.
    const std::string number = std::to_string(i);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      // The number goes between consecutive pieces, never before the first or after the last, so
      // it appears exactly once per marker.
      if (p > 0) text += number;
      text += pieces[p];
    }
    // Counts copies from 1 so a line closes after each full group: with `per_line` 10000 and
    // 100000 copies, newlines follow copies 9999, 19999, ... 99999, giving ten lines, and the tail
    // starts a new line. At a smaller count such as 25000, only two newlines fall, and the last
    // 5000 copies share a line with the tail.
    if (shape.per_line != 0 && (i + 1) % shape.per_line == 0) text += '\n';
  }
  text += shape.tail;
  return text;
}

// The full-scale text, with the shape's own `count`; the overload above lets the same shape be
// generated at a smaller size.
inline std::string shape_text(const Shape& shape) {
  return shape_text(shape, shape.count);
}

// A readable name of the grammar, spelled like its enumerator, for labelling results.
inline std::string_view language_name(SymbolLanguage language) {
  switch (language) {
    case SymbolLanguage::Rust:
      return "Rust";
    case SymbolLanguage::Python:
      return "Python";
    case SymbolLanguage::Cpp:
      return "Cpp";
    case SymbolLanguage::JavaScript:
      return "JavaScript";
    case SymbolLanguage::TypeScript:
      return "TypeScript";
    case SymbolLanguage::Tsx:
      return "Tsx";
    case SymbolLanguage::Bash:
      return "Bash";
    case SymbolLanguage::PowerShell:
      return "PowerShell";
    case SymbolLanguage::Yaml:
      return "Yaml";
    case SymbolLanguage::CMake:
      return "CMake";
  }
  // Reached only for a value not named in the switch above.
  return "?";
}

// clang-format off
inline const std::vector<Shape>& shapes() {
  using L = SymbolLanguage;
  // Local lists, copied into each entry's `languages` vector as the table is built, so the table
  // does not refer to them afterwards.
  const std::vector<L> rust{L::Rust};
  const std::vector<L> python{L::Python};
  const std::vector<L> cpp{L::Cpp};
  // JavaScript syntax shared by all three grammars; `ts` holds TypeScript-only syntax for
  // TypeScript and TSX, and `jsx` holds JSX markup for JavaScript and TSX, without plain
  // TypeScript.
  const std::vector<L> js{L::JavaScript, L::TypeScript, L::Tsx};
  const std::vector<L> ts{L::TypeScript, L::Tsx};
  const std::vector<L> jsx{L::JavaScript, L::Tsx};
  const std::vector<L> bash{L::Bash};
  const std::vector<L> pwsh{L::PowerShell};
  const std::vector<L> yaml{L::Yaml};
  // Built once, on the first call, since a function-local static is initialized only once even
  // under concurrent calls. Entries are grouped by language; only the long-line shapes give a
  // sixth value, `kLongLine`, and the rest keep `per_line` at 0. The head, unit and tail views
  // refer to string literals, which live as long as the program.
  static const std::vector<Shape> table = {
      // Rust.
      {"comments/top_level", rust, "", "// let x{i} = f({i});\n", kCommentLines, "fn a() {}\n"},
      {"comments/after_use", rust, "use std::io;\n", "// let x{i} = f({i});\n", kCommentLines, "fn a() {}\n"},
      {"comments/after_item", rust, "const A: u32 = 1;\n", "// let x{i} = f({i});\n", kCommentLines, "fn a() {}\n"},
      {"comments/doc_comment", rust, "", "/// Line {i} of the docs.\n", kCommentLines, "fn a() {}\n"},
      {"comments/in_function", rust, "fn a() -> u32 {\n    let x = 1;\n", "    // x = f({i});\n", kCommentLines, "    x\n}\n"},
      {"comments/before_closing_brace", rust, "fn a() -> u32 {\n    1\n", "    // x = f({i});\n", kCommentLines, "}\n"},
      {"comments/in_impl_between_methods", rust, "impl A {\n    fn a(&self) {}\n", "    // fn m{i}(&self) {}\n", kCommentLines, "    fn b(&self) {}\n}\n"},
      {"comments/in_match", rust, "fn a(x: u32) -> u32 {\n    match x {\n        0 => 1,\n", "        // {i} => f({i}),\n", kCommentLines, "        _ => 2,\n    }\n}\n"},
      {"comments/one_block_comment", rust, "/*\n", " * let x{i} = f({i});\n", kCommentLines, " */\nfn a() {}\n"},
      {"array/one_per_line", rust, "const A: [u32; 100000] = [\n", "    {i},\n", kElements, "];\n"},
      {"array/long_lines", rust, "const A: [u32; 100000] = [", "{i}, ", kElements, "];\n", kLongLine},
      {"array/of_tuples", rust, "const A: [(&str, u32); 100000] = [\n", "    (\"k{i}\", {i}),\n", kElements, "];\n"},
      {"vec_macro/one_per_line", rust, "fn a() -> Vec<u32> {\n    vec![\n", "        {i},\n", kElements, "    ]\n}\n"},
      {"else_if_chain", rust, "fn a(x: u32) -> u32 {\n    if x == 0 {\n        0\n", "    } else if x == {i} {\n        {i}\n", kArms, "    } else {\n        1\n    }\n}\n"},
      {"match_arms", rust, "fn a(x: u32) -> u32 {\n    match x {\n", "        {i} => {i},\n", kArms, "        _ => 0,\n    }\n}\n"},
      {"impl_methods", rust, "impl A {\n", "    fn m{i}(&self) -> u32 {\n        {i}\n    }\n\n", kMembers, "}\n"},
      {"struct_fields", rust, "struct A {\n", "    f{i}: u32,\n", kMembers, "}\n"},
      {"mod_functions", rust, "mod m {\n", "    pub fn f{i}() -> u32 {\n        {i}\n    }\n", kMembers, "}\n"},
      {"string", rust, "const S: &str = \"\n", "line {i} of the text\n", kTextLines, "\";\n"},
      {"raw_string", rust, "const S: &str = r#\"\n", "line \"{i}\" of the text\n", kTextLines, "\"#;\n"},
      {"chained_calls", rust, "fn a() {\n    let b = B::new()\n", "        .m{i}()\n", kCalls, "        .build();\n}\n"},
      {"attributes", rust, "", "#[cfg_attr(feature = \"f{i}\", derive(Debug))]\n", kDecorators, "struct A;\n"},
      {"statements", rust, "fn a() {\n", "    let x{i} = f({i});\n", kStatements, "}\n"},

      // Python.
      {"comments/top_level", python, "", "# x{i} = f({i})\n", kCommentLines, "def a():\n    pass\n"},
      {"comments/after_statement", python, "x = 1\n", "# x{i} = f({i})\n", kCommentLines, "def a():\n    pass\n"},
      {"comments/after_docstring", python, "\"\"\"Docs.\"\"\"\n", "# x{i} = f({i})\n", kCommentLines, "def a():\n    pass\n"},
      {"comments/after_import", python, "import os\n", "# x{i} = f({i})\n", kCommentLines, "def a():\n    pass\n"},
      {"comments/in_function", python, "def a():\n    x = 1\n", "    # x = f({i})\n", kCommentLines, "    return x\n"},
      {"comments/in_class_between_methods", python, "class A:\n    def a(self):\n        pass\n\n", "    # def m{i}(self): pass\n", kCommentLines, "    def b(self):\n        pass\n"},
      {"comments/deeper_than_next_line", python, "def a():\n    x = 1\n", "        # x = f({i})\n", kCommentLines, "    return x\n"},
      {"comments/shallower_than_next_line", python, "def a():\n    x = 1\n", "# x = f({i})\n", kCommentLines, "    return x\n"},
      {"comments/end_of_block", python, "def a():\n    x = 1\n", "    # x = f({i})\n", kCommentLines, "def b():\n    pass\n"},
      {"list/one_per_line", python, "A = [\n", "    {i},\n", kElements, "]\n"},
      {"list/long_lines", python, "A = [", "{i}, ", kElements, "]\n", kLongLine},
      {"dict/one_per_line", python, "D = {\n", "    \"k{i}\": {i},\n", kElements, "}\n"},
      {"elif_chain", python, "if x == 0:\n    y = 0\n", "elif x == {i}:\n    y = {i}\n", kArms, "else:\n    y = 1\n"},
      {"match_cases", python, "match x:\n", "    case {i}:\n        y = {i}\n", kArms, "    case _:\n        y = 0\n"},
      {"class_methods", python, "class A:\n", "    def m{i}(self):\n        return {i}\n\n", kMembers, ""},
      {"string", python, "S = \"\"\"\n", "line {i} of the text\n", kTextLines, "\"\"\"\n"},
      {"docstring", python, "def a():\n    \"\"\"\n", "    Line {i} of the docs.\n", kTextLines, "    \"\"\"\n    return 1\n"},
      {"chained_calls", python, "b = (\n    B()\n", "    .m{i}()\n", kCalls, ")\n"},
      {"chained_calls/backslashes", python, "b = B() \\\n", "    .m{i}() \\\n", kCalls, "    .build()\n"},
      {"decorators", python, "", "@d(\"{i}\")\n", kDecorators, "def a():\n    pass\n"},
      {"statements", python, "", "x{i} = f({i})\n", kStatements, ""},

      // C and C++.
      {"comments/top_level", cpp, "", "// int x{i} = f({i});\n", kCommentLines, "int a();\n"},
      {"comments/after_include", cpp, "#include <a.h>\n", "// int x{i} = f({i});\n", kCommentLines, "int a();\n"},
      {"comments/after_declaration", cpp, "int x = 1;\n", "// int x{i} = f({i});\n", kCommentLines, "int a();\n"},
      {"comments/in_function", cpp, "int a() {\n    int x = 1;\n", "    // x = f({i});\n", kCommentLines, "    return x;\n}\n"},
      {"comments/in_class_between_methods", cpp, "class A {\n  public:\n    void a() {}\n", "    // void m{i}() {}\n", kCommentLines, "    void b() {}\n};\n"},
      {"comments/in_switch", cpp, "int a(int x) {\n    switch (x) {\n        case 0:\n            return 1;\n", "        // case {i}: return f({i});\n", kCommentLines, "    }\n    return 0;\n}\n"},
      {"comments/one_block_comment", cpp, "/*\n", " * int x{i} = f({i});\n", kCommentLines, " */\nint a();\n"},
      {"comments/if_0", cpp, "#if 0\n", "int x{i} = f({i});\n", kCommentLines, "#endif\nint a();\n"},
      {"comments/if_0_in_function", cpp, "int a() {\n    int x = 1;\n#if 0\n", "    x = f({i});\n", kCommentLines, "#endif\n    return x;\n}\n"},
      {"array/one_per_line", cpp, "int a[] = {\n", "    {i},\n", kElements, "};\n"},
      {"array/long_lines", cpp, "int a[] = {", "{i}, ", kElements, "};\n", kLongLine},
      {"array/of_structs", cpp, "const Entry kTable[] = {\n", "    {\"k{i}\", {i}},\n", kElements, "};\n"},
      {"else_if_chain", cpp, "int a(int x) {\n    if (x == 0) {\n        return 0;\n", "    } else if (x == {i}) {\n        return {i};\n", kArms, "    }\n    return 1;\n}\n"},
      {"switch_cases", cpp, "int a(int x) {\n    switch (x) {\n", "        case {i}:\n            return {i};\n", kArms, "        default:\n            return 0;\n    }\n}\n"},
      {"class_methods", cpp, "class A {\n  public:\n", "    int m{i}() const { return {i}; }\n", kMembers, "};\n"},
      {"struct_fields", cpp, "struct A {\n", "    int f{i};\n", kMembers, "};\n"},
      {"enumerators", cpp, "enum E {\n", "    e{i} = {i},\n", kMembers, "};\n"},
      {"namespace_functions", cpp, "namespace n {\n", "int f{i}() {\n    return {i};\n}\n", kMembers, "}  // namespace n\n"},
      {"raw_string", cpp, "const char* s = R\"(\n", "line \"{i}\" of the text\n", kTextLines, ")\";\n"},
      {"concatenated_strings", cpp, "const char* s =\n", "    \"line {i} of the text\\n\"\n", kTextLines, "    ;\n"},
      {"macro_lines", cpp, "#define LIST \\\n", "    X(a{i}, {i}) \\\n", kTextLines, "    X(z, 0)\n"},
      {"chained_calls", cpp, "void a() {\n    auto b = B()\n", "        .m{i}()\n", kCalls, "        .build();\n}\n"},
      {"stream_insertions", cpp, "void a() {\n    std::cout << 0\n", "              << {i}\n", kCalls, "              << std::endl;\n}\n"},
      {"gnu_attributes", cpp, "", "__attribute__((section(\"s{i}\")))\n", kDecorators, "int x;\n"},
      {"attributes", cpp, "", "[[deprecated(\"{i}\")]]\n", kDecorators, "int a();\n"},
      {"attributes/on_a_statement", cpp, "void a() {\n", "    [[likely]]\n", kDecorators, "    b();\n}\n"},
      {"statements", cpp, "void a() {\n", "    int x{i} = f({i});\n", kStatements, "}\n"},

      // JavaScript, TypeScript and TSX.
      {"comments/top_level", js, "", "// const x{i} = f({i});\n", kCommentLines, "function a() {}\n"},
      {"comments/after_statement", js, "const x = 1;\n", "// const x{i} = f({i});\n", kCommentLines, "function a() {}\n"},
      {"comments/after_statement_without_semicolon", js, "const x = 1\n", "// const x{i} = f({i});\n", kCommentLines, "function a() {}\n"},
      {"comments/after_doc_comment", js, "/** Docs. */\n", "// const x{i} = f({i});\n", kCommentLines, "function a() {}\n"},
      {"comments/after_import", js, "import a from \"a\";\n", "// const x{i} = f({i});\n", kCommentLines, "function a() {}\n"},
      {"comments/in_function", js, "function a() {\n  const x = 1;\n", "  // x = f({i});\n", kCommentLines, "  return x;\n}\n"},
      {"comments/before_closing_brace", js, "function a() {\n  return 1\n", "  // x = f({i});\n", kCommentLines, "}\n"},
      {"comments/in_class_between_methods", js, "class A {\n  a() {}\n", "  // m{i}() {}\n", kCommentLines, "  b() {}\n}\n"},
      {"comments/in_object", js, "const o = {\n  a: 1,\n", "  // k{i}: {i},\n", kCommentLines, "  b: 2,\n};\n"},
      {"comments/in_array", js, "const a = [\n  1,\n", "  // {i},\n", kCommentLines, "  2,\n];\n"},
      {"comments/in_call_chain", js, "const b = B()\n  .a()\n", "  // .m{i}()\n", kCommentLines, "  .build();\n"},
      {"comments/in_expression", js, "const x = 1\n", "  // + {i}\n", kCommentLines, "  + 2;\n"},
      {"comments/one_block_comment", js, "/*\n", " * const x{i} = f({i});\n", kCommentLines, " */\nfunction a() {}\n"},
      {"comments/before_a_semicolon", js, "x = b\n", "/* {i} */\n", kCommentLines, ";\n"},
      {"comments/block_comments", js, "const x = 1;\n", "/* const x{i} = f({i}); */\n", kCommentLines, "function a() {}\n"},
      {"array/one_per_line", js, "const a = [\n", "  {i},\n", kElements, "];\n"},
      {"array/long_lines", js, "const a = [", "{i}, ", kElements, "];\n", kLongLine},
      {"object/one_per_line", js, "const o = {\n", "  k{i}: {i},\n", kElements, "};\n"},
      {"object/quoted_keys", js, "const o = {\n", "  \"k{i}\": \"v{i}\",\n", kElements, "};\n"},
      {"else_if_chain", js, "function a(x) {\n  if (x === 0) {\n    return 0;\n", "  } else if (x === {i}) {\n    return {i};\n", kArms, "  }\n  return 1;\n}\n"},
      {"switch_cases", js, "function a(x) {\n  switch (x) {\n", "    case {i}:\n      return {i};\n", kArms, "    default:\n      return 0;\n  }\n}\n"},
      {"class_methods", js, "class A {\n", "  m{i}() {\n    return {i};\n  }\n\n", kMembers, "}\n"},
      {"template_literal", js, "const s = `\n", "line {i} of the text\n", kTextLines, "`;\n"},
      {"template_literal/substitutions", js, "const s = `\n", "line ${x} {i} of the text\n", kTextLines, "`;\n"},
      {"string_concatenation", js, "const s =\n", "  \"line {i} of the text\\n\" +\n", kCalls, "  \"\";\n"},
      {"chained_calls", js, "const b = B()\n", "  .m{i}()\n", kCalls, "  .build();\n"},
      {"chained_calls/promises", js, "p\n", "  .then((r) => r.m{i}())\n", kCalls, "  .catch(f);\n"},
      {"decorators", js, "", "@d(\"{i}\")\n", kDecorators, "class A {}\n"},
      {"statements", js, "", "const x{i} = f({i});\n", kStatements, ""},
      {"statements/without_semicolons", js, "", "x{i} = f({i})\n", kStatements, ""},
      {"jsx_children", jsx, "const e = (\n  <div>\n", "    <p key=\"{i}\">text {i}</p>\n", kMembers, "  </div>\n);\n"},
      {"interface_members", ts, "interface I {\n", "  m{i}: number;\n", kMembers, "}\n"},
      {"interface_members/without_semicolons", ts, "interface I {\n", "  m{i}: number\n", kMembers, "}\n"},
      {"union_type", ts, "type U =\n", "  | \"v{i}\"\n", kMembers, ";\n"},
      {"enum_members", ts, "enum E {\n", "  V{i} = {i},\n", kMembers, "}\n"},
      {"namespace_functions", ts, "namespace N {\n", "  export function f{i}(): number {\n    return {i};\n  }\n", kMembers, "}\n"},
      {"comments/in_interface", ts, "interface I {\n  a: number;\n", "  // m{i}: number;\n", kCommentLines, "  b: number;\n}\n"},
      {"comments/in_union_type", ts, "type U =\n  | \"a\"\n", "  // | \"v{i}\"\n", kCommentLines, "  | \"b\";\n"},
      {"decorated_methods", ts, "class A {\n", "  @d()\n  m{i}(): number {\n    return {i};\n  }\n", kMembers, "}\n"},

      // Bash.
      {"comments/top_level", bash, "", "# echo {i}\n", kCommentLines, "a() { :; }\n"},
      {"comments/after_statement", bash, "x=1\n", "# echo {i}\n", kCommentLines, "a() { :; }\n"},
      {"comments/in_function", bash, "a() {\n  local x=1\n", "  # echo {i}\n", kCommentLines, "  echo \"$x\"\n}\n"},
      {"comments/in_if", bash, "if true; then\n  x=1\n", "  # echo {i}\n", kCommentLines, "fi\n"},
      {"comments/in_case", bash, "case \"$x\" in\n  a) echo a ;;\n", "  # v{i}) echo {i} ;;\n", kCommentLines, "  *) echo z ;;\nesac\n"},
      {"comments/in_pipeline", bash, "cat a |\n", "  # grep x{i} |\n", kCommentLines, "  sort\n"},
      {"array/one_per_line", bash, "a=(\n", "  v{i}\n", kElements, ")\n"},
      {"array/long_lines", bash, "a=(", "v{i} ", kElements, ")\n", kLongLine},
      {"associative_array", bash, "declare -A m=(\n", "  [k{i}]=v{i}\n", kElements, ")\n"},
      {"elif_chain", bash, "if [ \"$x\" = 0 ]; then\n  echo 0\n", "elif [ \"$x\" = {i} ]; then\n  echo {i}\n", kArms, "else\n  echo 1\nfi\n"},
      {"case_labels", bash, "case \"$x\" in\n", "  v{i}) echo {i} ;;\n", kArms, "  *) echo z ;;\nesac\n"},
      {"functions", bash, "", "f{i}() {\n  echo {i}\n}\n", kMembers, ""},
      {"heredoc", bash, "cat <<EOF\n", "line {i} of $x text\n", kTextLines, "EOF\n"},
      {"heredoc/quoted", bash, "cat <<'EOF'\n", "line {i} of $x text\n", kTextLines, "EOF\n"},
      {"string", bash, "x='\n", "line {i} of the text\n", kTextLines, "'\n"},
      {"string/double_quoted", bash, "x=\"\n", "line {i} of $y text\n", kTextLines, "\"\n"},
      {"pipeline", bash, "cat a |\n", "  grep x{i} |\n", kCalls, "  sort\n"},
      {"and_list", bash, "true &&\n", "  echo {i} &&\n", kCalls, "  true\n"},
      {"continued_arguments", bash, "cmd \\\n", "  --opt{i} \\\n", kCalls, "  --last\n"},
      {"statements", bash, "", "x{i}=$(f {i})\n", kStatements, ""},

      // PowerShell.
      {"comments/top_level", pwsh, "", "# Write-Output {i}\n", kCommentLines, "function a { }\n"},
      {"comments/after_statement", pwsh, "$x = 1\n", "# Write-Output {i}\n", kCommentLines, "function a { }\n"},
      {"comments/in_function", pwsh, "function a {\n  $x = 1\n", "  # $x = {i}\n", kCommentLines, "  $x\n}\n"},
      {"comments/in_class_between_methods", pwsh, "class A {\n  [void] a() { }\n", "  # [void] m{i}() { }\n", kCommentLines, "  [void] b() { }\n}\n"},
      {"comments/in_hashtable", pwsh, "$h = @{\n  a = 1\n", "  # k{i} = {i}\n", kCommentLines, "  b = 2\n}\n"},
      {"comments/one_block_comment", pwsh, "<#\n", "  Write-Output {i}\n", kCommentLines, "#>\nfunction a { }\n"},
      {"array/one_per_line", pwsh, "$a = @(\n", "  {i}\n", kElements, ")\n"},
      {"array/commas", pwsh, "$a = @(\n", "  {i},\n", kElements, "  0\n)\n"},
      {"array/long_lines", pwsh, "$a = @(", "{i}, ", kElements, "0)\n", kLongLine},
      {"hashtable", pwsh, "$h = @{\n", "  k{i} = {i}\n", kElements, "}\n"},
      {"elseif_chain", pwsh, "if ($x -eq 0) {\n  0\n}\n", "elseif ($x -eq {i}) {\n  {i}\n}\n", kArms, "else {\n  1\n}\n"},
      {"switch_cases", pwsh, "switch ($x) {\n", "  {i} { 'v{i}' }\n", kArms, "  default { 'z' }\n}\n"},
      {"class_methods", pwsh, "class A {\n", "  [int] M{i}() {\n    return {i}\n  }\n", kMembers, "}\n"},
      {"functions", pwsh, "", "function F{i} {\n  {i}\n}\n", kMembers, ""},
      {"here_string", pwsh, "$s = @\"\n", "line {i} of $x text\n", kTextLines, "\"@\n"},
      {"here_string/literal", pwsh, "$s = @'\n", "line {i} of $x text\n", kTextLines, "'@\n"},
      {"pipeline", pwsh, "Get-Item a |\n", "  Where-Object { $_.N -ne {i} } |\n", kCalls, "  Sort-Object\n"},
      {"chained_calls", pwsh, "$b = $a", ".M{i}()", kCalls, "\n"},
      {"attributes", pwsh, "function a {\n  param(\n", "    [ValidateNotNull()]\n", kDecorators, "    $x\n  )\n}\n"},
      {"statements", pwsh, "", "$x{i} = F {i}\n", kStatements, ""},

      // YAML.
      {"sequence", yaml, "", "- v{i}\n", kElements, ""},
      {"mapping", yaml, "", "k{i}: v{i}\n", kElements, ""},
      {"sequence_of_mappings", yaml, "", "- name: n{i}\n  value: {i}\n", kElements, ""},
      {"nested_mapping", yaml, "a:\n  b:\n", "    k{i}: v{i}\n", kElements, ""},
      {"flow_sequence/one_per_line", yaml, "a: [\n", "  {i},\n", kElements, "  0\n]\n"},
      {"flow_sequence/long_lines", yaml, "a: [", " {i},", kElements, " 0]\n", kLongLine},
      {"flow_mapping", yaml, "a: {\n", "  k{i}: {i},\n", kElements, "  z: 0\n}\n"},
      {"block_scalar", yaml, "text: |\n", "  line {i} of the text\n", kTextLines, ""},
      {"block_scalar/folded", yaml, "a:\n  text: >-\n", "    line {i} of the text\n", kTextLines, "  b: 1\n"},
      {"plain_scalar", yaml, "text: line\n", "  {i} of the text\n", kTextLines, ""},
      {"quoted_scalar", yaml, "text: \"line\n", "  {i} of the text\n", kTextLines, "  \"\n"},
      {"documents", yaml, "", "---\nk: {i}\n", kMembers, ""},
      {"comments/top_level", yaml, "", "# k{i}: v{i}\n", kCommentLines, "a: 1\n"},
      {"comments/in_mapping", yaml, "a:\n  b: 1\n", "  # k{i}: v{i}\n", kCommentLines, "  c: 2\n"},
      {"comments/deeper_than_next_line", yaml, "a:\n  b:\n    c: 1\n", "    # k{i}: v{i}\n", kCommentLines, "  d: 2\n"},
      {"comments/shallower_than_next_line", yaml, "a:\n  b: 1\n", "# k{i}: v{i}\n", kCommentLines, "  c: 2\n"},
      {"comments/in_sequence", yaml, "a:\n  - 1\n", "  # - {i}\n", kCommentLines, "  - 2\n"},
      {"comments/after_block_scalar", yaml, "a: |\n  text\n", "# k{i}: v{i}\n", kCommentLines, "b: 1\n"},
  };
  // A reference to the one static table, valid for the rest of the program; every call returns the
  // same object, and the table is not copied.
  return table;
}
// clang-format on

}  // namespace ordinary_shapes
