// The Python scanner's look-ahead over runs of comment lines, which it keeps
// for the bytes it covers instead of reading the rest of a run again at each
// of its lines: the trees must be the ones the scanner gave before
// (python_reference.h), and a long run must no longer cost a file its index.
#include <gtest/gtest.h>

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "placement.hpp"
#include "python_comment_runs.hpp"
#include "python_reference.h"
#include "scan.hpp"
#include "symbols.hpp"
#include "syntax_tree_records.hpp"
#include "ts_handles.hpp"

namespace {

using symbols::SymbolLanguage;
using namespace std::literals;

struct ReferenceDelete {
  void operator()(const TSLanguage* l) const { ledger_python_reference_language_delete(l); }
};
using ReferencePtr = std::unique_ptr<const TSLanguage, ReferenceDelete>;

symbols::ts::TreePtr parse(TSParser* parser, std::string_view text) {
  return symbols::ts::TreePtr(ts_parser_parse_string(parser, nullptr, text.data(),
                                                     static_cast<std::uint32_t>(text.size())));
}

// Parses texts with the real scanner and the reference, a parser of each
// used for every text in turn, as a caller that reuses its parser would.
class BothScanners {
 public:
  BothScanners() : reference_(ledger_python_reference_language_new()) {
    ts_parser_set_language(real_.get(), tree_sitter_python());
    ts_parser_set_language(old_.get(), reference_.get());
  }

  // Empty when both trees are the same node for node.
  std::string difference(std::string_view text) {
    const auto want = parse(old_.get(), text);
    const auto got = parse(real_.get(), text);
    if (want == nullptr || got == nullptr) return "no tree";
    return test_support::first_difference(want.get(), got.get());
  }

 private:
  ReferencePtr reference_;
  symbols::ts::ParserPtr real_{ts_parser_new()};
  symbols::ts::ParserPtr old_{ts_parser_new()};
};

// The text with its control characters spelt out, for a failure message.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Random files around comment runs

// Pieces of Python, put together at random around comment runs, with the
// characters the scanner's indentation loop treats apart mixed in. Syntax
// errors are welcome: error recovery calls the scanner at more positions,
// with more valid symbols.
class PythonPieces {
 public:
  explicit PythonPieces(std::uint32_t seed) : random_(seed) {}

  std::string file() {
    std::string text;
    depth_ = 0;
    for (std::uint32_t pieces = 2 + pick(10); pieces > 0; --pieces) {
      switch (pick(10)) {
        case 0:
        case 1:
          statement(text);
          break;
        case 2:
          block(text);
          break;
        case 3:
          depth_ = pick(depth_ + 1);
          break;
        case 4:
          noise(text);
          break;
        default:
          comment_run(text);
      }
    }
    // Most files end at a line end; the rest in the middle of a line, often
    // a comment's.
    if (pick(4) == 0 && !text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  static constexpr std::string_view kStatements[] = {
      "x = 1",
      "import os",
      "from a import (b,\n    # in brackets\n    c)",
      "\"\"\"Docstring.\"\"\"",
      "'''Docstring\n# not a comment\n'''",
      "pass",
      "return x",
      "print(x)  # after code",
      "y = [\n# in brackets\n1,\n    # deeper\n]",
      "s = 'a' \\\n    'b'",
      "t = (1 \\\n# c\n)",
      "f'{x}'  # f-string",
      "@decorator",
      "LIMIT = 10  # [unit->REQ-A-001]",
      "except ValueError:",
      "else:",
      "x = {\n  'k': 1,  # v\n}",
      "z = \\",
      "u = (\n",
  };
  static constexpr std::string_view kOpeners[] = {
      "def f(self):", "class C:",     "if x:",          "for i in y:", "while True:",
      "try:",         "with a as b:", "async def g():", "match x:",    "case 1:",
  };
  static constexpr std::string_view kCommentBodies[] = {
      "# old code, commented out", "#",  "# x = 1  # nested",     "# ends in a backslash \\",
      "# a NUL \0 in it"sv,        "#!", "# not UTF-8: \xff\xfe",
  };
  // Lines in a run that are not comments.
  static constexpr std::string_view kOtherLines[] = {
      "", "    ", "\t", "\f", "  \f  ", "\\", "    \\", "\\ x", " \\\r", "\r", "\0"sv,
  };
  static constexpr std::string_view kLineEnds[] = {"\n", "\n", "\n", "\n", "\r\n", "\r", "\f\n"};
  static constexpr std::string_view kNoise = " \t\n\r\f\\#x:(\"'";

  template <typename T, std::size_t N>
  std::string_view one_of(const T (&table)[N]) {
    return table[pick(N)];
  }
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  std::string indent(std::uint32_t depth) {
    switch (pick(6)) {
      case 0:
        return std::string(depth, '\t');
      case 1:
        return std::string(depth * 2, ' ') + std::string(pick(3), '\t');
      default:
        return std::string(depth * 4, ' ');
    }
  }

  void statement(std::string& text) {
    text += indent(depth_);
    text += one_of(kStatements);
    text += one_of(kLineEnds);
  }

  void block(std::string& text) {
    text += indent(depth_);
    text += one_of(kOpeners);
    text += one_of(kLineEnds);
    ++depth_;
  }

  void noise(std::string& text) {
    for (std::uint32_t n = 1 + pick(12); n > 0; --n) {
      text += pick(8) == 0 ? '\0' : kNoise[pick(kNoise.size())];
    }
  }

  // Lines at the depth of the code around them, one level deeper or
  // shallower, at column 0 or anywhere; mostly comments.
  void comment_run(std::string& text) {
    const std::uint32_t lines = pick(8) == 0 ? 20 + pick(40) : 1 + pick(8);
    for (std::uint32_t i = 0; i < lines; ++i) {
      switch (pick(6)) {
        case 0:
          text += std::string(pick(13), ' ');
          break;
        case 1:
          text += indent(depth_ + 1);
          break;
        case 2:
          text += indent(depth_ == 0 ? 0 : depth_ - 1);
          break;
        case 3:
          break;
        default:
          text += indent(depth_);
      }
      text += pick(6) == 0 ? one_of(kOtherLines) : one_of(kCommentBodies);
      text += one_of(kLineEnds);
    }
  }

  std::mt19937 random_;
  std::uint32_t depth_ = 0;
};

TEST(PythonCommentRuns, RandomFilesParseAsWithTheReferenceScanner) {
  BothScanners scanners;
  for (std::uint32_t seed = 0; seed < 4000; ++seed) {
    const std::string text = PythonPieces(seed).file();
    const std::string difference = scanners.difference(text);
    ASSERT_EQ(difference, "") << "seed " << seed << ", text:\n" << escaped(text);
  }
}

// ---------------------------------------------------------------------------
// Hand-written files

std::string repeated(std::string_view line, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text;
}

TEST(PythonCommentRuns, HandWrittenFilesParseAsWithTheReferenceScanner) {
  const std::string run = repeated("# old code\n", 200);
  const std::string deep(70'000, ' ');
  struct Case {
    std::string_view what;
    std::string text;
  };
  const Case cases[] = {
      {"a run after a statement", "x = 1\n" + run + "LIMIT = 10\n"},
      {"a run ending the file", "x = 1\n" + run},
      {"a run ending the file inside a comment", "x = 1\n" + run + "# last"},
      {"a run between methods, at their indentation", "class C:\n    def a(self):\n        pass\n" +
                                                          repeated("    # old\n", 200) +
                                                          "    def b(self):\n        pass\n"},
      {"a run between methods, deeper and at column 0",
       "class C:\n    def a(self):\n        pass\n" + repeated("        # old\n# old\n", 100) +
           "    def b(self):\n        pass\n"},
      {"a run opening a block", "def f():\n" + repeated("    # old\n", 200) + "    pass\n"},
      {"a run before a backslash that ends no line", "x = 1\n" + run + "\\ y = 2\n"},
      {"a run with continuation lines", "x = 1\n" + repeated("# a\n  \\\n", 100) + "y = 2\n"},
      {"a run with NUL bytes", "x = 1\n" + repeated("# a\0b\n\0"sv, 100) + "y = 2\n"},
      {"a run before a string", "def f():\n    x = 1\n" + run + "    '''doc'''\n"},
      // Indented past what the indent stack holds: the rest becomes a
      // comment, which starts where the look-ahead stopped.
      {"a run before a line too deep, at module level", "x = 1\n" + run + deep + "y = 2\n"},
      {"a run before a line too deep, opening a block", "def f():\n" + run + deep + "y = 2\n"},
      // The comment lexer stops at the NUL, which the look-ahead took for a
      // line end: the rest of the run is read in error recovery, where an
      // INDENT is possible at each line.
      {"a run before a line too deep, with a NUL after a comment",
       "x = 1\n# a\0# b\n"s + run + deep + "y = 2\n"},
      {"a run before a line too deep, in a class", "class C:\n    def a(self):\n        pass\n" +
                                                       repeated("    # old\n", 200) + deep +
                                                       "y = 2\n"},
  };
  BothScanners scanners;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanners.difference(c.text), "");
  }
}

// The scanner keeps what it read of one text; a parser reused for another
// text, whose comment lines sit at the same bytes but whose run ends at
// another indentation, must read that text afresh.
TEST(PythonCommentRuns, ParserReusedForAnotherTextReadsItAfresh) {
  const std::string run = repeated("# old\n", 50);
  const std::string first = "def f():\n    x = 1\n" + run + "    y = 2\n";
  const std::string second = "def f():\n    x = 1\n" + run + "y = 2\n";
  const ReferencePtr reference(ledger_python_reference_language_new());
  symbols::ts::ParserPtr reused(ts_parser_new());
  symbols::ts::ParserPtr fresh(ts_parser_new());
  ts_parser_set_language(reused.get(), tree_sitter_python());
  ts_parser_set_language(fresh.get(), reference.get());
  for (const std::string* text : {&first, &second, &first}) {
    const auto want = parse(fresh.get(), *text);
    const auto got = parse(reused.get(), *text);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(test_support::first_difference(want.get(), got.get()), "") << *text;
  }
}

// ---------------------------------------------------------------------------
// Long runs

// A few thousand commented-out lines once made the scanner read ahead past
// the parse's work budget: the file got no index, and the misplaced tag
// below them went unreported.
TEST(PythonCommentRuns, LongRunsKeepTheIndexAndTheTagBelowIsJudged) {
  for (const test_support::CommentRunShape& shape : test_support::kCommentRunShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = test_support::comment_run_text(shape, 5'000);
    const symbols::ParseCost cost = symbols::parse_cost(text, SymbolLanguage::Python);
    EXPECT_TRUE(cost.indexed);
    // Ordinary code needs a sixth of the budget at most; so must these.
    EXPECT_LT(cost.work * 6, cost.work_budget);
    // One stack node a line, some 230 bytes: a reduction releases the nodes
    // it pops before it pushes the comments that trailed them again.
    EXPECT_LT(cost.memory_peak, std::size_t{300} * 5'000);

    const auto index = symbols::analyze("old.py", text);
    ASSERT_TRUE(index.has_value());
    const std::string_view before_tag(text.data(), text.find(test_support::kMisplacedTag));
    const std::size_t tag_line =
        static_cast<std::size_t>(std::count(before_tag.begin(), before_tag.end(), '\n')) + 1;
    const scan::Tag tag{"unit", "REQ-A-001", "old.py", tag_line};
    const auto issue = placement::code_issue(*index, tag, placement::ModuleBannerSetting::Reject);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(placement::issue_message(*issue, "unit", placement::StageClass::Test),
              "unit tag attaches to `LIMIT` at line " + std::to_string(tag_line + 1) +
                  ", which is a value declaration; unit evidence must be a function, type, "
                  "module, or block that can hold a test");
  }
}

// ---------------------------------------------------------------------------
// Real files, run by hand: every Python file below $LEDGER_PYTHON_CORPUS.

TEST(PythonCommentRuns, CorpusParsesAsWithTheReferenceScanner) {
  const char* root = std::getenv("LEDGER_PYTHON_CORPUS");
  if (root == nullptr) GTEST_SKIP() << "LEDGER_PYTHON_CORPUS names no directory";
  BothScanners scanners;
  std::size_t files = 0;
  std::size_t differences = 0;
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++files;
    const std::string difference = scanners.difference(text);
    if (!difference.empty()) {
      ++differences;
      ADD_FAILURE() << entry.path() << ": " << difference;
    }
  }
  std::cout << "compared " << files << " files, " << differences << " differ\n";
}

}  // namespace
