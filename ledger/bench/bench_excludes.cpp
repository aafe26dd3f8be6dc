// The exclude list's cost for a scan: compiling the manifest's patterns once
// and asking, for each path, whether any matches. Hostile lists (one huge
// pattern, 100,000 short ones) and a large realistic list, each over paths
// of the kind it is meant for. Also the heap that the compiled set holds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exclude_shapes.hpp"
#include "glob.hpp"
#include "heap_peak.hpp"

namespace {

void exclude_all(benchmark::State& state, const std::vector<std::string>& patterns,
                 const std::vector<std::string>& paths) {
  std::size_t excluded = 0;
  for (auto _ : state) {
    const glob::PatternSet set = glob::PatternSet::compile(patterns);
    excluded = 0;
    for (const std::string& path : paths) excluded += set.matches(path);
    benchmark::DoNotOptimize(excluded);
  }
  bench::restart_peak();
  const glob::PatternSet set = glob::PatternSet::compile(patterns);
  state.counters["set_MiB"] = static_cast<double>(bench::held_since_restart()) / (1 << 20);
  state.counters["paths"] = static_cast<double>(paths.size());
  state.counters["excluded"] = static_cast<double>(excluded);
}

// One 100 KB pattern over 500 paths with names of 200 characters.
void BM_Excludes_QuestionStarPattern(benchmark::State& state) {
  exclude_all(state, {bench_excludes::question_star_pattern()},
              bench_excludes::long_name_paths(500));
}
void BM_Excludes_ClassStarPattern(benchmark::State& state) {
  exclude_all(state, {bench_excludes::class_star_pattern()}, bench_excludes::long_name_paths(500));
}

// Ten patterns of 1,800 classes, or of 1,800 times one letter, between
// stars over 1,000 paths 3.7 KB deep whose characters the classes or the
// letter take, in runs that fill four words of the search.
void BM_Excludes_ClassRunPatterns(benchmark::State& state) {
  exclude_all(state, bench_excludes::run_patterns("[ab]"),
              bench_excludes::deep_directory_paths(1'000, "ab"));
}
void BM_Excludes_LetterRunPatterns(benchmark::State& state) {
  exclude_all(state, bench_excludes::run_patterns("a"),
              bench_excludes::deep_directory_paths(1'000, "a"));
}

// 100,000 short patterns of mixed shapes over 1,000 paths.
void BM_Excludes_ManyPatterns(benchmark::State& state) {
  exclude_all(state, bench_excludes::many_patterns(100'000),
              bench_excludes::many_pattern_paths(1'000, 100'000));
}

// About 300 typical patterns over as many paths as the benchmark corpus has.
void BM_Excludes_TypicalPatterns(benchmark::State& state) {
  exclude_all(state, bench_excludes::typical_patterns(), bench_excludes::repository_paths(52'000));
}

BENCHMARK(BM_Excludes_QuestionStarPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Excludes_ClassStarPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Excludes_ClassRunPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Excludes_LetterRunPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Excludes_ManyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Excludes_TypicalPatterns)->Unit(benchmark::kMillisecond);

}  // namespace
