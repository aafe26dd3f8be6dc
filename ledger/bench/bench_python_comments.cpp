// Python files with a run of 100,000 comment lines in each place where real
// code has one (python_comment_runs.hpp): the scanner reads a run once, not
// once per line, so each file keeps its index. Time per parse_cost, which
// parses under the budgets and gives up on an error, and the parse's work
// (units per byte, and the share of its budget it used) and memory (the
// peak tree-sitter held, in MB and as a share of its budget).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "python_comment_runs.hpp"
#include "symbols.hpp"

namespace {

void comment_run(benchmark::State& state, const test_support::CommentRunShape& shape) {
  const std::string text = test_support::comment_run_text(shape, 100'000);
  symbols::ParseCost cost;
  for (auto _ : state) {
    cost = symbols::parse_cost(text, symbols::SymbolLanguage::Python);
    benchmark::DoNotOptimize(cost);
  }
  const auto share = [](double used, double budget) { return used / budget; };
  state.counters["indexed"] = cost.indexed ? 1 : 0;
  state.counters["work/byte"] = static_cast<double>(cost.work) / static_cast<double>(text.size());
  state.counters["work_share"] =
      share(static_cast<double>(cost.work), static_cast<double>(cost.work_budget));
  state.counters["peak_MB"] = static_cast<double>(cost.memory_peak) / (1024.0 * 1024.0);
  state.counters["memory_share"] =
      share(static_cast<double>(cost.memory_peak), static_cast<double>(cost.memory_budget));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const test_support::CommentRunShape& shape : test_support::kCommentRunShapes) {
    benchmark::RegisterBenchmark(("python_comment_run/" + std::string(shape.name)).c_str(),
                                 comment_run, shape)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
