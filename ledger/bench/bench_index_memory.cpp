// What the symbol index costs beside its parse, on the shapes that cost it
// the most: the heap bytes analyze() has in use at its peak (the parse, its
// tree and the index under construction; see heap_peak.hpp), the bytes the
// finished index holds, and the time. The file's own text is the caller's
// and counts in neither.
//
// - One token of alternating blank and non-blank lines up to the 64 MiB read
//   cap (a string, a template literal, a block comment), and a file of
//   blank lines only: tens of millions of lines at almost no cost to the
//   parse, so what the index spends per line is all there is to see.
// - Items as small and as dense as a grammar allows, as many as the parse's
//   memory budget lets through: the most symbols a file can have, each with
//   its record and its place in the tables that answer questions.
// - Both in one file: the densest items, then a token of blank lines to the
//   read cap.
// - A token of tag lines up to the read cap, each line asked for the item it
//   attaches to, as the placement check asks for every tag: the question
//   must cross the rest of the token in one step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "heap_peak.hpp"
#include "symbols.hpp"

namespace {

constexpr std::size_t kReadCap = std::size_t{64} << 20;

// `head`, then `unit` `count` times, then `filler` repeated between `open`
// and `close` up to the read cap (no filler when empty).
struct Shape {
  std::string_view name, path;
  std::string_view head, unit;
  std::size_t count;
  std::string_view open, filler, close;
};

constexpr Shape kShapes[] = {
    {"blank_lines_in_one_token/Python_string", "a.py", "x = \"\"\"\n", "", 0, "", "x\n\n",
     "\"\"\"\n"},
    {"blank_lines_in_one_token/JavaScript_template", "a.js", "const s = `\n", "", 0, "", "x\n\n",
     "`;\n"},
    {"blank_lines_in_one_token/Cpp_block_comment", "a.cpp", "/*\n", "", 0, "", "x\n\n", "*/\n"},
    {"blank_lines_in_one_token/Rust_block_comment", "a.rs", "/*\n", "", 0, "", "x\n\n", "*/\n"},
    {"blank_lines/Rust", "a.rs", "fn f() {}\n", "", 0, "", "\n", ""},
    // Counts a little below the most that get an index.
    {"densest_items/Cpp_defines", "a.cpp", "", "#define A\n", 740'000, "", "", ""},
    {"densest_items/Bash_commands", "a.sh", "", "a;", 560'000, "", "", ""},
    {"densest_items/JavaScript_statements", "a.js", "", "a\n", 386'000, "", "", ""},
    {"densest_items/TypeScript_type_aliases", "a.ts", "", "type A=B;\n", 365'000, "", "", ""},
    {"densest_items/Python_assignments", "a.py", "", "a=1;", 280'000, "", "", ""},
    {"densest_items/Rust_macro_calls", "a.rs", "", "m!();\n", 278'000, "", "", ""},
    {"densest_items/PowerShell_pipelines", "a.ps1", "", "a\n", 330'000, "", "", ""},
    {"densest_items/Yaml_pairs", "a.yaml", "", "- a: 1\n", 141'000, "", "", ""},
    {"densest_items_then_blank_lines/Cpp", "a.cpp", "", "#define A\n", 740'000, "/*\n", "x\n\n",
     "*/\n"},
    {"densest_items_then_blank_lines/Bash", "a.sh", "", "a;", 560'000, "\nx='\n", "x\n\n", "'\n"},
    {"densest_items_then_blank_lines/Python", "a.py", "", "a=1;", 280'000, "\nx='''\n", "x\n\n",
     "'''\n"},
};

std::string shape_text(const Shape& s) {
  std::string text;
  text.reserve(kReadCap);
  text += s.head;
  for (std::size_t i = 0; i < s.count; ++i) text += s.unit;
  if (!s.filler.empty()) {
    text += s.open;
    while (text.size() + s.filler.size() + s.close.size() <= kReadCap) text += s.filler;
    text += s.close;
  }
  return text;
}

double megabytes(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One index per run; peak_MB and index_MB are the most over all runs.
void index_shape(benchmark::State& state, const Shape& shape) {
  const std::string text = shape_text(shape);
  std::size_t peak = 0;
  std::size_t held = 0;
  std::size_t symbol_count = 0;
  for (auto _ : state) {
    bench::restart_peak();
    auto index = symbols::analyze(shape.path, text);
    held = std::max(held, bench::held_since_restart());
    if (!index) {
      state.SkipWithError("the text gets no index");
      return;
    }
    symbol_count = index->symbols.size();
    index.reset();
    peak = std::max(peak, bench::peak_since_restart());
  }
  state.counters["text_MB"] = megabytes(text.size());
  state.counters["lines"] = static_cast<double>(line_count(text));
  state.counters["symbols"] = static_cast<double>(symbol_count);
  state.counters["peak_MB"] = megabytes(peak);
  state.counters["index_MB"] = megabytes(held);
}

// Tag lines in one block comment above a function, up to the read cap;
// time per run: the index, then one question per tag line.
void tag_lines_in_one_token(benchmark::State& state) {
  std::string text = "/*\n";
  constexpr std::string_view kTagLine = "[impl->REQ-A-001]\n";
  constexpr std::string_view kTail = "*/\nfn f() {}\n";
  while (text.size() + kTagLine.size() + kTail.size() <= kReadCap) text += kTagLine;
  const std::size_t tag_lines = line_count(text) - 1;
  text += kTail;
  const std::size_t item_line = tag_lines + 3;
  std::chrono::duration<double, std::milli> asking{0};
  for (auto _ : state) {
    const auto index = symbols::analyze("a.rs", text);
    if (!index) {
      state.SkipWithError("the text gets no index");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t attached = 0;
    for (std::size_t line = 2; line <= tag_lines + 1; ++line) {
      if (const auto s = index->attached_symbol(line)) {
        attached += index->symbols[*s].start_line == item_line;
      }
    }
    asking += std::chrono::steady_clock::now() - start;
    if (attached != tag_lines) {
      state.SkipWithError("a tag line did not attach to the function below the comment");
      return;
    }
  }
  state.counters["tags"] = static_cast<double>(tag_lines);
  state.counters["questions_ms"] =
      benchmark::Counter(asking.count(), benchmark::Counter::kAvgIterations);
}

const bool kRegistered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark(("index_memory/" + std::string(shape.name)).c_str(), index_shape,
                                 shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("index_memory/tag_lines_in_one_token/Rust_block_comment",
                               tag_lines_in_one_token)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return true;
}();

}  // namespace
