/*
 * Tests the symbol index: which language a path maps to, the words for item kinds, which item a
 * tagged line attaches to, how names and snippets are cut, which lines count as header, how text
 * is sliced, the tree-sitter node helpers and the line set. Attachment is checked twice: against a
 * table of hand-made cases, and against a plain restatement of the rules run over thousands of
 * random indexes built with test_support::by_hand. The node helpers run on real trees held by
 * Parsed, which owns grammar, parser and tree for each test.
 */
#include "symbols.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "symbol_nodes.hpp"
#include "symbols_by_hand.hpp"
#include "ts_handles.hpp"

namespace symbols {
namespace {

using L = SymbolLanguage;

}  // namespace

// Readable failures for the queries' answers.
void PrintTo(const Item& item, std::ostream* os) {
  *os << fmt::format("{{{}, {}, line {}}}", item.name, label(item.kind), item.line);
}

namespace {

// The table expects CMakeLists.txt to match only in that exact case, while extensions match in any
// case; only the last extension counts (archive.tar.rs is Rust), and a bare dot-name, a trailing
// dot or an extension on a directory gives no language.
TEST(LanguageForPath, Table) {
  struct Case {
    std::string_view path;
    std::optional<SymbolLanguage> want;
  };
  const Case cases[] = {
      {"src/CMakeLists.txt", L::CMake},
      {"CMakeLists.txt", L::CMake},
      {"src/cmakelists.txt", std::nullopt},
      {"cmake/deps.CMake", L::CMake},
      {"lib/Main.PY", L::Python},
      {"a/b.C", L::Cpp},
      {"x.c++", L::Cpp},
      {"x.H++", L::Cpp},
      {"x.hxx", L::Cpp},
      {"main.rs", L::Rust},
      {"web/app.jsx", L::JavaScript},
      {"web/app.cjs", L::JavaScript},
      {"view.tsx", L::Tsx},
      {"app.mts", L::TypeScript},
      {"app.ts", L::TypeScript},
      {"run.bash", L::Bash},
      {"tool.psm1", L::PowerShell},
      {"ci.yml", L::Yaml},
      {".py", std::nullopt},
      {"dir/.py", std::nullopt},
      {"..", std::nullopt},
      {"notes.md", std::nullopt},
      {"spec.tla", std::nullopt},
      {"Makefile", std::nullopt},
      {"trailing.", std::nullopt},
      {"archive.tar.rs", L::Rust},
      {"dir.py/file", std::nullopt},
  };
  // SCOPED_TRACE puts the path into any failure message, so a failing row can be told apart from
  // the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(language_for_path(c.path), c.want);
  }
}

// Each item kind has a fixed English label, which PrintTo also uses when a failure prints an Item.
TEST(ItemKindLabel, Words) {
  EXPECT_EQ(label(ItemKind::Function), "function");
  EXPECT_EQ(label(ItemKind::TypeModuleBlock), "type, module, or block");
  EXPECT_EQ(label(ItemKind::ValueDeclaration), "value declaration");
  EXPECT_EQ(label(ItemKind::Statement), "statement");
}

// One-letter kind aliases keep each table row below on one line.
constexpr auto F = ItemKind::Function;
constexpr auto T = ItemKind::TypeModuleBlock;
constexpr auto V = ItemKind::ValueDeclaration;
constexpr auto S = ItemKind::Statement;

// One attachment case: symbols as name, first line, last line and kind; the two line sets are the
// lines a gap may hold; line is the tag's line; a want of nullopt means nothing attaches.
struct AttachCase {
  std::string_view what;
  std::vector<test_support::HandSymbol> symbols;
  std::set<std::size_t> annotation_lines, blank_lines;
  std::size_t line;
  std::optional<Item> want;
};

TEST(AttachedItem, Table) {
  const AttachCase cases[] = {
      {"comment and blank line between the tag and a function",
       {{"f", 4, 6, F}},
       {1, 2},
       {3},
       1,
       Item{"f", F, 4}},
      {"a code line between the tag and the function, nothing encloses",
       {{"f", 4, 6, F}},
       {1},
       {3},
       1,
       std::nullopt},
      {"a code line between the tag and the function, an item encloses",
       {{"outer", 1, 9, T}, {"f", 4, 6, F}},
       {},
       {},
       2,
       Item{"outer", T, 1}},
      {"two enclosing items start on the tag's line: the one recorded last",
       {{"a", 2, 9, T}, {"b", 2, 5, F}},
       {},
       {},
       2,
       Item{"b", F, 2}},
      {"two following items start on one line: the one recorded first",
       {{"a", 3, 9, V}, {"b", 3, 5, S}},
       {},
       {},
       2,
       Item{"a", V, 3}},
      {"the last line of a function, the next starts below it",
       {{"f", 1, 3, F}, {"g", 4, 6, F}},
       {},
       {},
       3,
       Item{"f", F, 1}},
      {"inside a function above a nested statement",
       {{"f", 1, 9, F}, {"s", 4, 4, S}},
       {},
       {},
       3,
       Item{"s", S, 4}},
      {"inside a function above a nested value declaration",
       {{"f", 1, 9, F}, {"v", 4, 4, V}},
       {},
       {},
       3,
       Item{"f", F, 1}},
      {"inside a value declaration above a nested one",
       {{"outer", 1, 9, V}, {"inner", 4, 4, V}},
       {},
       {},
       3,
       Item{"inner", V, 4}},
      {"below the last item", {{"f", 1, 3, F}}, {}, {}, 5, std::nullopt},
      {"no symbols at all", {}, {}, {}, 1, std::nullopt},
      {"the tag on the item's first line", {{"f", 2, 3, F}}, {}, {}, 2, Item{"f", F, 2}},
      {"the following item on the very next line", {{"f", 2, 3, F}}, {}, {}, 1, Item{"f", F, 2}},
  };
  for (const AttachCase& c : cases) {
    SCOPED_TRACE(c.what);
    // by_hand builds an index straight from the symbols and line sets, with no parsing.
    const auto index = test_support::by_hand(c.symbols, c.annotation_lines, c.blank_lines);
    EXPECT_EQ(index->attached_item(c.line), c.want);
  }
}

// The rules as written: a linear pass over the symbols for each candidate,
// and a lookup for every line of the gap.
std::optional<std::size_t> attached_by_the_rules(const FileSymbols& index, std::size_t line) {
  // The enclosing candidate is the symbol containing the line that starts last; ties go to the
  // later index because of >=. A symbol whose end is before its start never encloses. The
  // following candidate is the earliest start after the line; ties keep the earlier index because
  // of <.
  std::optional<std::size_t> enclosing, following;
  for (std::size_t i = 0; i < index.symbols.size(); ++i) {
    const Symbol& s = index.symbols[i];
    if (s.start_line <= line && line <= s.end_line &&
        (!enclosing || s.start_line >= index.symbols[*enclosing].start_line)) {
      enclosing = i;
    }
    if (s.start_line > line &&
        (!following || s.start_line < index.symbols[*following].start_line)) {
      following = i;
    }
  }
  // Every line strictly between the tag and the following item must be blank or annotation; one
  // code line in the gap drops the following candidate.
  if (following) {
    for (std::size_t gap = line + 1; gap < index.symbols[*following].start_line; ++gap) {
      if (!index.blank_lines.contains(gap) && !index.annotation_lines.contains(gap)) {
        following.reset();
        break;
      }
    }
  }
  // With one candidate that one wins, and with none the result is nullopt.
  if (!enclosing || !following) return enclosing ? enclosing : following;
  const Symbol& outer = index.symbols[*enclosing];
  const Symbol& next = index.symbols[*following];
  // A following item that starts past the enclosing item's end is outside it, so the enclosing one
  // wins: f on 1..3 and g on 4, asked at 3, gives f.
  if (next.start_line > outer.end_line) return enclosing;
  // A nested item that is not a value declaration beats the item around it, as with statement s at
  // 4 inside f on 1..9, asked at 3.
  if (next.kind != V) return following;
  // A nested value declaration wins only inside another value declaration: inside function f it
  // gives f, inside value outer it gives inner.
  return outer.kind == V ? following : enclosing;
}

// The first line from `line` on in neither line set, one line at a time.
std::size_t next_code_line_by_the_rules(const FileSymbols& index, std::size_t line) {
  while (index.blank_lines.contains(line) || index.annotation_lines.contains(line)) ++line;
  // A line in neither set comes back unchanged; otherwise the walk stops at the first line past
  // the run of blank and annotation lines.
  return line;
}

// Random items over a few lines, so that starts, ends and gaps coincide
// often: overlapping and nested ranges, ties on either side, items that
// start after they end, line sets reaching past the last item. Over some
// hundreds of lines too, with stretches of blank and annotation lines long
// enough to fill and cross the line sets' 64-line words.
TEST(AttachedItem, AgreesWithTheRulesOnRandomIndexes) {
  // A fixed seed makes every run ask the same questions, so a failure can be replayed.
  std::mt19937 random(20240613);
  // below(n) draws evenly from 0 to n-1; n must be at least 1, since n - 1 would wrap for 0.
  const auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  constexpr ItemKind kKinds[] = {F, T, V, S};
  struct Shape {
    std::size_t lines, items, longest_stretch;
  };
  // Two shapes: 24 lines with up to 39 items and one-line stretches, so starts and ends collide;
  // 400 lines with up to 11 items and stretches of up to 150 lines.
  constexpr Shape kShapes[] = {{24, 40, 1}, {400, 12, 150}};
  for (const Shape& shape : kShapes) {
    for (int round = 0; round < 3000; ++round) {
      std::vector<test_support::HandSymbol> items(below(shape.items));
      for (auto& item : items) {
        item.start_line = 1 + below(shape.lines);
        // One item in eight ends the line before it starts, an empty range; the rest span from 0
        // to 9 lines past their start.
        item.end_line = below(8) == 0 ? item.start_line - 1 : item.start_line + below(10);
        item.kind = kKinds[below(4)];
      }
      std::set<std::size_t> annotation_lines, blank_lines;
      // Lines are filled up to 4 past the last possible start. Each stretch takes one roll: 0
      // marks annotation only, 1 both, 2 blank only, and 3 to 5 leave the lines as code.
      for (std::size_t line = 1; line <= shape.lines + 4;) {
        const std::size_t roll = below(6);
        // The stretch runs 1 to longest_stretch lines; this inner loop advances line, which is why
        // the outer loop has no step of its own.
        for (std::size_t end = line + 1 + below(shape.longest_stretch); line < end; ++line) {
          if (roll < 2) annotation_lines.insert(line);
          if (roll == 1 || roll == 2) blank_lines.insert(line);
        }
      }
      const auto index = test_support::by_hand(items, annotation_lines, blank_lines);
      // Lines from 0 to 12 past the last start cover the lines before every item and past every
      // end, since an end is at most 9 past a start.
      for (std::size_t line = 0; line <= shape.lines + 12; ++line) {
        // Spelled only on failure: some million lines are asked.
        const auto where = [&] {
          return fmt::format("{} lines, round {}, line {}", shape.lines, round, line);
        };
        // ASSERT stops at the first disagreement, so one bad index does not flood the output with
        // failures for every later line.
        ASSERT_EQ(index->attached_symbol(line), attached_by_the_rules(*index, line)) << where();
        ASSERT_EQ(index->next_code_line(line), next_code_line_by_the_rules(*index, line))
            << where();
      }
    }
  }
}

// Every form of name, spelled whole and cut: the bound counts characters,
// not bytes, and what the form adds (a separator, "impl ", a snippet's own
// ellipsis) counts too.
TEST(SymbolName, CutAfterMaxCharacters) {
  // Names are stored back to back in one string, and each symbol holds an offset and a length into
  // it; index.text is set only after every name has been added.
  FileSymbols index;
  std::string names;
  index.separator = "::";
  // The offset is taken before the name is appended, and the new symbol's position is returned so
  // later symbols can name it as their scope.
  const auto add = [&](std::string_view own, NameForm form, std::size_t scope = kNoSymbol) {
    index.symbols.push_back(Symbol{{names.size(), own.size()},
                                   1,
                                   1,
                                   ItemKind::Function,
                                   form == NameForm::qualified,
                                   form,
                                   scope});
    names += own;
    return index.symbols.size() - 1;
  };
  const std::size_t outer = add("outer", NameForm::qualified);
  const std::size_t inner = add("inner", NameForm::qualified, outer);
  const std::size_t f = add("f", NameForm::qualified, inner);
  const std::size_t impl = add("Wrapper", NameForm::impl_block);
  const std::size_t snippet = add("print(x", NameForm::cut);
  // Three two-byte characters and then abc: six characters in nine bytes.
  const std::size_t accented = add("\u00e9\u00e9\u00e9abc", NameForm::plain);
  index.text = names;
  struct Case {
    std::size_t position, max_chars;
    std::string_view want;
  };
  // The ellipsis comes past the bound: at 14, the first 14 of the 15 characters of outer::inner::f
  // are kept and the ellipsis follows. A cut name keeps its single ellipsis however high the
  // bound.
  const Case cases[] = {
      {f, kWholeName, "outer::inner::f"},
      {f, 15, "outer::inner::f"},
      {f, 14, "outer::inner::\u2026"},
      {f, 6, "outer:\u2026"},  // inside the separator
      {f, 5, "outer\u2026"},   // the separator is what follows
      {impl, 12, "impl Wrapper"},
      {impl, 4, "impl\u2026"},
      {snippet, 8, "print(x\u2026"},  // its own ellipsis, not a second one
      {snippet, 7, "print(x\u2026"},
      {accented, 6, "\u00e9\u00e9\u00e9abc"},
      {accented, 5, "\u00e9\u00e9\u00e9ab\u2026"},
      {accented, 2, "\u00e9\u00e9\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("symbol {} at most {}", c.position, c.max_chars));
    EXPECT_EQ(index.name(c.position, c.max_chars), c.want);
  }
}

// A line is in the header only when it lies below first_code_line.
TEST(InHeader, BeforeTheFirstCodeLineOnly) {
  FileSymbols index;
  index.first_code_line = 3;
  EXPECT_TRUE(index.in_header(1));
  EXPECT_TRUE(index.in_header(2));
  EXPECT_FALSE(index.in_header(3));
  EXPECT_FALSE(index.in_header(4));

  FileSymbols comments_only;  // no first code line: every line is in the header
  EXPECT_TRUE(comments_only.in_header(1));
  EXPECT_TRUE(comments_only.in_header(1000));
}

// A snippet is the trimmed first line cut to 40 characters, with characters counted rather than
// bytes.
TEST(Snippet, FirstLineTrimmedAndCut) {
  const std::string forty(40, 'x');
  const std::string accented_40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string_view what;
    std::string text, want;
  };
  const Case cases[] = {
      {"exactly 40 characters", forty, forty},
      {"41 characters", forty + "y", forty + "\u2026"},
      {"40 two-byte characters", accented_40, accented_40},
      {"41 two-byte characters", accented_40 + "\u00e9", accented_40 + "\u2026"},
      {"white space around the first line", " \t fn f() {  \r\n  body\n}", "fn f() {"},
      {"the first line only", "if a:\n    pass\n", "if a:"},
      {"a carriage return before the line feed", "a\r\nb", "a"},
      {"a lone carriage return stays in the line", "a\rb\nc", "a\rb"},
      {"empty", "", ""},
      {"a blank first line", "   \nx", ""},
      {"40 characters after trimming", "  " + forty + "  \n", forty},
      {"white space after the 40th character, then the line break", forty + " \t \r\nmore", forty},
      {"a space as the 40th character of a longer line", forty.substr(1) + " y",
       forty.substr(1) + " \u2026"},
      {"white space inside the first 40 characters is kept", "a  b\u3000c", "a  b\u3000c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snippet s = snippet_of(c.text);
    // The cut flag comes apart from the text, so the ellipsis is added here to compare one string.
    EXPECT_EQ(s.cut ? fmt::format("{}\u2026", s.text) : std::string(s.text), c.want);
  }
}

TEST(SourceText, SlicesAreValidUtf8OrEmpty) {
  struct Case {
    std::string_view what, text;
    std::size_t start, end;
    std::string_view want;
  };
  constexpr Case cases[] = {
      {"valid text, whole characters", "a\u00e9 b", 0, 3, "a\u00e9"},
      {"valid text, ends inside a character", "a\u00e9 b", 0, 2, ""},
      {"valid text, starts inside a character", "a\u00e9 b", 2, 4, ""},
      {"valid text, up to the end", "a\u00e9 b", 4, 5, "b"},
      {"invalid text, a valid slice", "ab\xff", 0, 2, "ab"},
      {"invalid text, an invalid slice", "ab\xff", 1, 3, ""},
      {"out of range", "ab", 1, 3, ""},
      {"reversed", "ab", 2, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SourceText(c.text).slice(c.start, c.end), c.want);
  }
}

// A parsed tree for the node operations, owned for the test's duration.
struct Parsed {
  // The members are built in this order, grammar before the parser that takes it, and destroyed in
  // reverse, tree first.
  ts::LanguagePtr grammar;
  ts::ParserPtr parser;
  ts::TreePtr tree;

  Parsed(std::string_view text, SymbolLanguage language)
      : grammar(ts::grammar(language)), parser(ts_parser_new()) {
    ts_parser_set_language(parser.get(), grammar.get());
    // With no old tree the whole text is parsed from scratch, and the length is given in bytes, so
    // the text needs no terminator.
    tree.reset(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                      static_cast<std::uint32_t>(text.size())));
  }
  TSNode root() const { return ts_tree_root_node(tree.get()); }
  // The field id is looked up by name in this grammar; tree-sitter gives 0 for a name it does not
  // know.
  TSFieldId field(std::string_view name) const {
    return ts_language_field_id_for_name(grammar.get(), name.data(),
                                         static_cast<std::uint32_t>(name.size()));
  }
  // Passing true asks for a named node kind, so an anonymous token with the same spelling does not
  // match.
  TSSymbol kind(std::string_view name) const {
    return ts_language_symbol_for_name(grammar.get(), name.data(),
                                       static_cast<std::uint32_t>(name.size()), true);
  }
};

TEST(NodeOperations, TextLinesFieldsAndChildren) {
  // The first line holds a byte that is not valid UTF-8 inside a string, so the whole statement's
  // text is empty while its left side still reads as a.
  const std::string bytes = "a = '\xff'\nclass C(B):\n    pass\n";
  const SourceText text(bytes);
  const Parsed parsed(bytes, L::Python);
  const TSNode statement = ts_node_named_child(parsed.root(), 0);
  const TSNode assignment = ts_node_named_child(statement, 0);
  const TSNode klass = ts_node_named_child(parsed.root(), 1);

  EXPECT_EQ(node_text(statement, text), "");  // not valid UTF-8
  EXPECT_EQ(field_text(assignment, parsed.field("left"), text), "a");
  EXPECT_EQ(field_text(assignment, parsed.field("type"), text), std::nullopt);
  // Field id 0 is no field at all, so the lookup yields nullopt, as with a field the node lacks.
  EXPECT_EQ(field_text(assignment, 0, text), std::nullopt);

  EXPECT_EQ(node_text(klass, text), "class C(B):\n    pass");
  EXPECT_EQ(node_lines(klass), (LineRange{2, 3}));
  const auto named = name_and_lines(klass, parsed.field("name"), text);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name, "C");
  EXPECT_EQ(named->lines, (LineRange{2, 3}));
  // An assignment has no name field, so it gets no name and no lines.
  EXPECT_FALSE(name_and_lines(assignment, parsed.field("name"), text).has_value());
  // The snippet of a node is the first line of its text.
  EXPECT_EQ(snippet(klass, text).text, "class C(B):");

  // Anonymous children (the keyword, the colon) are passed over.
  const auto args = child_of_kind(klass, parsed.kind("argument_list"));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(node_text(*args, text), "(B)");
  EXPECT_FALSE(child_of_kind(klass, parsed.kind("decorator")).has_value());
}

// The define's node takes in its own line feed, so its end point lies on the next line; node_lines
// reports 1 to 2, and mark_annotation marks that whole range.
TEST(NodeOperations, ANodeEndingWithItsLineFeedEndsOnTheNextLine) {
  const Parsed parsed("#define MAX 3\nint x;\n", L::Cpp);
  const TSNode define = ts_node_named_child(parsed.root(), 0);
  EXPECT_EQ(node_lines(define), (LineRange{1, 2}));

  FileSymbols index;
  mark_annotation(define, index);
  EXPECT_EQ(index.annotation_lines.runs(), (std::vector<LineSet::Run>{{1, 2}}));
}

// Guards against a line set that loses or invents lines where ranges
// overlap, touch, nest or come out of order (the walk adds them by start
// line; an index built by hand may not), or where they meet, cross or fill
// the set's 64-line words.
TEST(LineSet, KeepsMaximalRunsOfItsLines) {
  // Each case lists ranges in the order they are added and the runs expected afterwards, in
  // ascending order.
  struct LineSetCase {
    std::string_view name;
    std::vector<LineSet::Run> added;
    std::vector<LineSet::Run> runs;
  };
  const LineSetCase cases[] = {
      {"apart", {{1, 2}, {4, 4}}, {{1, 2}, {4, 4}}},
      {"touching", {{1, 2}, {3, 5}}, {{1, 5}}},
      {"nested", {{1, 9}, {2, 3}, {4, 4}}, {{1, 9}}},
      {"overlapping", {{1, 4}, {3, 6}}, {{1, 6}}},
      {"empty range", {{5, 4}}, {}},
      {"out of order", {{10, 12}, {1, 2}, {5, 5}}, {{1, 2}, {5, 5}, {10, 12}}},
      {"out of order, joining", {{1, 2}, {6, 8}, {3, 5}}, {{1, 8}}},
      {"out of order, spanning", {{2, 2}, {4, 4}, {6, 6}, {1, 5}}, {{1, 6}}},
      {"a word's last line and the next one's first", {{63, 63}, {64, 64}}, {{63, 64}}},
      {"across a word's end", {{60, 70}}, {{60, 70}}},
      {"whole words between parts of two", {{5, 300}, {400, 400}}, {{5, 300}, {400, 400}}},
      {"one whole word", {{64, 127}}, {{64, 127}}},
      {"far apart", {{1, 1}, {100'000, 100'000}}, {{1, 1}, {100'000, 100'000}}},
      {"far apart, added last first", {{100'000, 100'000}, {0, 0}}, {{0, 0}, {100'000, 100'000}}},
  };
  for (const LineSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineSet lines;
    // insert takes the first and last line, both included, so a range with last below first adds
    // nothing.
    for (const LineSet::Run& run : c.added) lines.insert(run.first, run.last);
    EXPECT_EQ(lines.runs(), c.runs);
    // For each run, both of its ends are in the set and the lines just outside are not, which
    // shows the run cannot grow.
    for (const LineSet::Run& run : c.runs) {
      EXPECT_TRUE(lines.contains(run.first));
      EXPECT_TRUE(lines.contains(run.last));
      // The line below a run is checked only when the run starts above 1; this also avoids
      // wrapping below zero for the run {0, 0}.
      if (run.first > 1) {
        EXPECT_FALSE(lines.contains(run.first - 1));
      }
      EXPECT_FALSE(lines.contains(run.last + 1));
    }
  }
}

}  // namespace
}  // namespace symbols
