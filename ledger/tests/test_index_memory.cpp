// The symbol index's memory, counted by the benchmarks' heap counter
// (heap_peak.hpp), which sees every allocation of the program, tree-sitter's
// included. A program of its own: the counter replaces operator new, and it
// counts for one thread only.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "heap_peak.hpp"
#include "symbols.hpp"

namespace {

// Guards against an index that keeps a record per line, or a copy of the
// text it borrows. One token of lines alternating between 'x' and blank
// costs the parse next to nothing, and the index a bit per line in each of
// its line sets and the table that crosses them, so a byte per line leaves
// room to spare; the text is 1.5 bytes per line, a run of one blank line
// was 16 bytes. The peak counts the parse and whatever the index builds on
// the way.
TEST(IndexMemory, AFewBitsPerLineOfOneToken) {
  struct Token {
    std::string_view path, open, close;
  };
  constexpr Token kTokens[] = {
      {"a.py", "x = \"\"\"\n", "\"\"\"\n"},  // a string
      {"a.js", "const s = `\n", "`;\n"},     // a template literal
      {"a.cpp", "/*\n", "*/\n"},             // a comment: annotation lines as well
      {"a.rs", "/*\n", "*/\n"},
  };
  constexpr std::size_t kLines = 200'000;
  for (const Token& token : kTokens) {
    std::string text(token.open);
    for (std::size_t i = 0; i < kLines / 2; ++i) text += "x\n\n";
    text += token.close;

    bench::restart_peak();
    const auto index = symbols::analyze(token.path, text);
    const std::size_t held = bench::held_since_restart();
    const std::size_t peak = bench::peak_since_restart();
    SCOPED_TRACE(fmt::format("{}: {} bytes held, {} at the peak", token.path, held, peak));
    ASSERT_TRUE(index.has_value());
    EXPECT_LE(held, kLines);
    EXPECT_LE(peak, kLines);
  }
}

}  // namespace
