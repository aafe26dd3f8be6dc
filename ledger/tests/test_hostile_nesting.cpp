// Files nested deep in every construct that each grammar has: the symbol
// index is built or refused, and nothing crashes, overruns a buffer or leaks
// (the sanitizer build instruments the grammar code too). The YAML, Python
// and Bash scanners keep their stacks in tree-sitter's 1,024-byte state
// buffer: it holds 251 YAML levels; 511 Python indents at two bytes each
// beside a byte per open string, and at most 255 open strings; and pending
// Bash heredocs up to its size (113 nested ones, or one delimiter of 1,011
// bytes). One level more must give no index, not a wrong one or a crash.
// Both scanners also keep each level's column in 16 bits: a block that
// starts further right gives no index either, while long lines and long
// files do not stop a file from getting its index.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "symbols.hpp"

extern "C" {
void* tree_sitter_bash_external_scanner_create();
void tree_sitter_bash_external_scanner_destroy(void* payload);
unsigned tree_sitter_bash_external_scanner_serialize(void* payload, char* buffer);
void tree_sitter_bash_external_scanner_deserialize(void* payload, const char* buffer,
                                                   unsigned length);
}

namespace symbols {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `open` repeated `depth` times, then `inner`, then `close` as often.
std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   std::size_t depth) {
  return repeat(open, depth) + std::string(inner) + repeat(close, depth);
}

// `line` at `depth` levels of indentation, one space deeper each, with
// `inner` below the deepest.
std::string indented(std::string_view line, std::string_view inner, std::size_t depth) {
  std::string out;
  for (std::size_t level = 0; level < depth; ++level) {
    out += std::string(level, ' ') + std::string(line) + "\n";
  }
  return out + std::string(depth, ' ') + std::string(inner) + "\n";
}

enum class Want { index, none };

struct Depth {
  std::size_t depth;
  Want want;
};

struct Nesting {
  std::string_view path;
  std::string_view construct;
  std::string (*text)(std::size_t depth);
  std::vector<Depth> depths;
};

constexpr std::size_t kDeep = 3000;

const std::vector<Nesting>& nestings() {
  using W = Want;
  static const std::vector<Nesting> table = {
      {"a.yaml",
       "block sequences",
       [](std::size_t d) { return "# [doc->REQ-A-001]\n" + repeat("- ", d) + "v\n"; },
       {{1, W::index}, {251, W::index}, {252, W::none}, {kDeep, W::none}}},
      {"a.yaml",
       "block mappings",
       [](std::size_t d) { return indented("k:", "v", d); },
       {{1, W::index}, {251, W::index}, {252, W::none}, {kDeep, W::none}}},
      {"a.yaml",
       "flow sequences",
       [](std::size_t d) { return nested("[", "v", "]", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.yaml",
       "flow mappings",
       [](std::size_t d) { return nested("{a: ", "v", "}", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},

      {"a.py",
       "indentation",
       [](std::size_t d) { return indented("if x:", "pass", d); },
       {{1, W::index}, {511, W::index}, {512, W::none}, {kDeep, W::none}}},
      {"a.py",
       "indentation around a string",
       [](std::size_t d) { return indented("if x:", "s = \"abc\"", d); },
       {{1, W::index}, {510, W::index}, {511, W::none}, {kDeep, W::none}}},
      {"a.py",
       "brackets",
       [](std::size_t d) { return "x = " + nested("(", "1", ")", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.py",
       "f-strings",
       [](std::size_t d) { return "x = " + nested("f\"{", "1", "}\"", d) + "\n"; },
       {{1, W::index}, {255, W::index}, {256, W::none}, {kDeep, W::none}}},

      {"a.rs",
       "blocks",
       [](std::size_t d) { return "fn f() {\n" + nested("{", "", "}", d) + "\n}\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.rs",
       "functions",
       [](std::size_t d) { return nested("fn a() {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.rs",
       "modules",
       [](std::size_t d) { return nested("mod m {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.rs",
       "raw strings",
       [](std::size_t d) { return "const S: &str = r" + nested("#", "\"x\"", "#", d) + ";\n"; },
       {{1, W::index}, {255, W::index}, {256, W::none}, {kDeep, W::none}}},

      {"a.cpp",
       "blocks",
       [](std::size_t d) { return "void f() {\n" + nested("{ x++;\n", "", "}\n", d) + "}\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.cpp",
       "namespaces",
       [](std::size_t d) { return nested("namespace a {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.cpp",
       "classes",
       [](std::size_t d) { return nested("struct S {\n", "", "};\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.cpp",
       "raw string delimiters",
       [](std::size_t d) {
         const std::string delimiter(d, 'd');
         return "auto s = R\"" + delimiter + "(x)" + delimiter + "\";\n";
       },
       {{1, W::index}, {15, W::index}, {16, W::none}, {kDeep, W::none}}},

      {"a.js",
       "blocks",
       [](std::size_t d) { return "function f() {\n" + nested("{", "", "}", d) + "\n}\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.js",
       "functions",
       [](std::size_t d) { return nested("function a() {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.js",
       "template strings",
       [](std::size_t d) { return "x = " + nested("`${", "1", "}`", d) + ";\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.ts",
       "functions",
       [](std::size_t d) { return nested("function a(): void {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.ts",
       "namespaces",
       [](std::size_t d) { return nested("namespace a {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.ts",
       "template strings",
       [](std::size_t d) { return "let x = " + nested("`${", "1", "}`", d) + ";\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.tsx",
       "functions",
       [](std::size_t d) { return nested("function a() {\n", "", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.tsx",
       "elements",
       [](std::size_t d) { return "const e = " + nested("<a>", "x", "</a>", d) + ";\n"; },
       {{1, W::index}, {kDeep, W::index}}},

      {"a.sh",
       "functions",
       [](std::size_t d) { return nested("f() {\n", "true\n", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.sh",
       "subshells",
       [](std::size_t d) { return nested("(", "true", ")", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.sh",
       "heredoc delimiters",
       // Unpatched, the scanner drops a delimiter that does not fit, and an
       // expansion in the body then lets the rest of the file parse as body.
       [](std::size_t d) {
         const std::string delimiter(d, 'E');
         return "cat <<" + delimiter + "\nx $y\n" + delimiter + "\necho after\n";
       },
       {{1, W::index}, {1011, W::index}, {1012, W::none}, {kDeep, W::none}}},
      {"a.sh",
       "heredocs in command substitutions",
       [](std::size_t d) { return nested("cat <<E\n$(", "true", ")\nE\n", d); },
       {{1, W::index}, {113, W::index}, {114, W::none}, {kDeep, W::none}}},

      {"a.ps1",
       "script blocks",
       [](std::size_t d) { return "& " + nested("{", "1", "}", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.ps1",
       "functions",
       [](std::size_t d) { return nested("function f {\n", "1\n", "}\n", d); },
       {{1, W::index}, {kDeep, W::index}}},
      {"a.ps1",
       "here-strings",
       [](std::size_t d) { return "$s = " + nested("@\"\n$(", "1", ")\n\"@", d) + "\n"; },
       {{1, W::index}, {kDeep, W::index}}},
  };
  return table;
}

TEST(HostileNesting, DeepFilesGetAnIndexOrNone) {
  for (const Nesting& n : nestings()) {
    for (const Depth& d : n.depths) {
      SCOPED_TRACE(std::string(n.path) + " " + std::string(n.construct) + " at depth " +
                   std::to_string(d.depth));
      const std::string text = n.text(d.depth);
      EXPECT_EQ(analyze(n.path, text).has_value(), d.want == Want::index);
    }
  }
}

// A file as wide or as long as the scanners' counters can hold, or past
// it, and the index it must get: the names of its symbols, in order, or
// none at all. Before the counters were checked, the column of a line
// indented 65,536 spaces wrapped round to 0, so that a key or statement
// nested that deep became a sibling of the line above, without an error.
// In the same way 256 open glob parentheses in Bash, or 256 `#` around a
// Rust raw string, wrapped round to none, and a character cut to its low byte
// (U+0141 to 'A', U+012F to '/') ended a heredoc or comment early.
struct Wide {
  std::string_view path;
  std::string_view shape;
  std::string text;
  std::optional<std::vector<std::string>> names;
};

std::vector<Wide> wide_files() {
  using Names = std::vector<std::string>;
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  const auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
  };
  std::string many_keys;
  Names many_names;
  for (std::size_t i = 0; i < 70000; ++i) {
    many_names.push_back(fmt::format("k{}", i));
    many_keys += fmt::format("{}: v\n", many_names.back());
  }
  // A case pattern that opens `open` parentheses and closes them after an
  // expansion, the last ones after a `#`: read at a wrapped depth, the
  // pattern ends early and the `#` starts a comment.
  const auto glob = [&](std::size_t open) {
    return cat({"case $x in\n@", repeat("(", open), "a$(b)?y)#", repeat(")", open - 1),
                ")\n  echo hi ;;\nesac\n"});
  };
  // A raw string fenced by `hashes` `#` that holds a function: read with a
  // wrapped count, the string ends at its first quote and the function is
  // code.
  const auto raw = [&](std::size_t hashes) {
    const std::string fence(hashes, '#');
    return cat(
        {"const A: &str = r", fence, "\"x\"; fn hidden() {} //\"", fence, ";\nfn real() {}\n"});
  };
  return {
      {"a.yaml", "a key indented 65,536 spaces", cat({"a:\n", spaces(65536), "b: 1\nc: 2\n"}),
       std::nullopt},
      {"a.yaml", "a key indented 32,768 spaces", cat({"a:\n", spaces(32768), "b: 1\nc: 2\n"}),
       std::nullopt},
      {"a.yaml", "a key indented 32,767 spaces", cat({"a:\n", spaces(32767), "b: 1\nc: 2\n"}),
       Names{"a", "a.b", "c"}},
      {"a.yaml", "a sequence indented 65,536 spaces", cat({"a:\n", spaces(65536), "- x\nb: 2\n"}),
       std::nullopt},
      {"a.yaml", "an explicit key indented 40,000 spaces",
       cat({"a:\n", spaces(40000), "? x\n", spaces(40000), ": y\n"}), std::nullopt},
      {"a.yaml", "a block scalar indented 40,000 spaces",
       cat({"a: |\n", spaces(40000), "text\nb: 1\n"}), std::nullopt},
      {"a.yaml", "70,000 lines", many_keys, many_names},
      {"a.yaml", "a nested key after 65,535 comment lines",
       cat({"a:\n", repeat("#\n", 65535), "  b: 1\nc: 2\n"}), Names{"a", "a.b", "c"}},
      {"a.yaml", "a key after 65,535 blank lines",
       cat({"a:\n", std::string(65535, '\n'), "b: 1\n"}), Names{"a", "b"}},
      {"a.yaml", "a 100,000-character value, then a comment",
       cat({"a: ", std::string(100000, 'x'), " # note\nb:\n  c: 1\n"}), Names{"a", "b", "b.c"}},

      {"a.py", "a block indented 65,536 spaces", cat({"if x:\n", spaces(65536), "a = 1\nb = 2\n"}),
       std::nullopt},
      {"a.py", "a block indented 65,538 spaces inside one of 4",
       cat({"if x:\n    if y:\n", spaces(65538), "a = 1\n    b = 2\n"}), std::nullopt},
      {"a.py", "a block indented 8,192 tabs", cat({"if x:\n", std::string(8192, '\t'), "a = 1\n"}),
       std::nullopt},
      {"a.py", "a class body indented 70,000 spaces",
       cat({"class A:\n", spaces(70000), "\"\"\"doc\"\"\"\n"}), std::nullopt},
      {"a.py", "a block indented 65,535 spaces", cat({"def f():\n", spaces(65535), "return 1\n"}),
       Names{"f"}},
      {"a.py", "a 100,000-character string",
       cat({"x = \"", std::string(100000, 'y'), "\"\ndef f():\n    return 1\n"}), Names{"x", "f"}},
      {"a.py", "an argument indented 70,000 spaces",
       cat({"x = f(\n", spaces(70000), "1)\ndef g():\n    pass\n"}), Names{"x", "g"}},
      {"a.py", "a comment indented 70,000 spaces in a block",
       cat({"def f():\n    a = 1\n", spaces(70000), "# note\n    return a\n"}), Names{"f"}},

      {"a.sh", "a glob pattern 256 parentheses deep across an expansion", glob(256), std::nullopt},
      {"a.sh", "a glob pattern 255 parentheses deep across an expansion", glob(255),
       Names{"case $x in", "b", "echo hi"}},
      {"a.sh", "a glob pattern with an expansion in parentheses",
       "[[ $f == !(*.$(echo tar)) ]]\necho after\n", Names{"echo tar", "echo after"}},
      {"a.sh", "a heredoc delimited by U+0141, over a line 'A'",
       "cat <<Ł\nbody\nA\nhidden() { echo x; }\nŁ\necho after\n", std::nullopt},
      {"a.sh", "a heredoc whose body is not ASCII", "cat <<EOF\nŁódź\nEOF\necho after\n",
       Names{"cat <<EOF", "cat", "echo after"}},

      {"a.rs", "a raw string fenced by 256 #", raw(256), std::nullopt},
      {"a.rs", "a raw string fenced by 255 #", raw(255), Names{"A", "real"}},
      {"a.rs", "a raw string holding quotes and #",
       "const A: &str = r##\"say \"#hi\"#\"##;\nfn f() {}\n", Names{"A", "f"}},
      {"a.rs", "a block comment with U+012F after a *",
       "/* /* x *į */ fn hidden() {} // */\nfn real() {}\n", Names{"real"}},
      {"a.rs", "a block comment in Chinese", "/* 每个/所有 */\nfn f() {}\n", Names{"f"}},
  };
}

TEST(HostileNesting, WideAndLongFilesGetTheirIndexOrNone) {
  for (const Wide& w : wide_files()) {
    SCOPED_TRACE(std::string(w.path) + " " + std::string(w.shape));
    const auto index = analyze(w.path, w.text);
    EXPECT_EQ(index.has_value(), w.names.has_value());
    if (!index || !w.names) continue;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < index->symbols.size(); ++i) names.push_back(index->name(i));
    EXPECT_EQ(names, *w.names);
  }
}

// A Bash scanner state as the scanner saves it: the glob depth, two unused
// flags, then each pending heredoc (raw, started, indented, the size of its
// delimiter with the final NUL, the delimiter).
std::string bash_state(char glob_depth, std::initializer_list<std::string_view> delimiters) {
  std::string state = {glob_depth, 0, 0, static_cast<char>(delimiters.size())};
  for (std::string_view delimiter : delimiters) {
    state += std::string{0, 1, 0};
    const auto size = static_cast<std::uint32_t>(delimiter.size() + 1);
    state.append(reinterpret_cast<const char*>(&size), sizeof size);
    state += delimiter;
    state += '\0';
  }
  return state;
}

// tree-sitter restores the state saved with the last token of whichever
// branch of the parse it scans for next. Unpatched, the Bash scanner kept
// the heredocs of a state restored before, beyond those of the one restored
// now, and so could read a body up to a delimiter of the other branch.
TEST(HostileNesting, BashScannerRestoresExactlyTheStateItSaved) {
  struct Case {
    std::string_view shape;
    std::string state;
    std::string saved;
  };
  const std::string two = bash_state(3, {"EOF", "A"});
  const std::vector<Case> cases = {
      {"one heredoc fewer", bash_state(0, {"EOF"}), bash_state(0, {"EOF"})},
      {"no heredoc", bash_state(0, {}), bash_state(0, {})},
      {"no saved state", "", bash_state(0, {})},
      {"as many heredocs", bash_state(1, {"X", "YZ"}), bash_state(1, {"X", "YZ"})},
  };
  void* scanner = tree_sitter_bash_external_scanner_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape));
    tree_sitter_bash_external_scanner_deserialize(scanner, two.data(),
                                                  static_cast<unsigned>(two.size()));
    tree_sitter_bash_external_scanner_deserialize(scanner, c.state.data(),
                                                  static_cast<unsigned>(c.state.size()));
    std::string buffer(1024, '\0');
    buffer.resize(tree_sitter_bash_external_scanner_serialize(scanner, buffer.data()));
    EXPECT_EQ(buffer, c.saved);
  }
  tree_sitter_bash_external_scanner_destroy(scanner);
}

}  // namespace
}  // namespace symbols
