// The whole pipeline as `check` runs it (load, scan, placement, trace, merge,
// then the JSON report), with the peak heap bytes in use (see heap_peak.hpp)
// before the JSON text is written, and with it.
//
// - One Markdown file that holds 100,000 tags under a 3,000-byte path. The
//   tags are declared doc tags (evidence), undeclared ids, malformed tags,
//   or impl tags that the placement check refuses in Markdown: each kind
//   gives one record per tag that names the file. The JSON text alone is
//   about 3 KB per tag.
// - One file dense with tags under a short path, the shapes that cost the
//   most per byte of input: declared doc tags one per line or nine per line
//   (evidence, no finding), impl tags in Markdown (a misplaced_tag finding
//   each), and impl tags on Rust items (evidence, no finding; the syntax
//   tree of the file is part of the peak). Besides the peaks, the bytes the
//   finished report holds per tag: what one evidence item, or one finding
//   and its evidence, costs. The figures per tag scale roughly to the
//   largest file the read layer takes (64 MiB: 3.9 to 5.6 million tags).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "heap_peak.hpp"
#include "manifest.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "scan.hpp"
#include "temp_dir.hpp"
#include "trace.hpp"

namespace {

struct Peaks {
  std::size_t pipeline = 0;  // up to the finished report
  std::size_t report = 0;    // held by the finished report
  std::size_t with_json = 0;
  std::size_t json_bytes = 0;
};

// One run of `check` on `root`, as the command line runs it
// (trace_repository in cli/commands.cpp).
bool run_check(const std::filesystem::path& root, Peaks& peaks, benchmark::State& state) {
  bench::restart_peak();
  {
    const auto manifest = manifest::load(root);
    if (!manifest) {
      state.SkipWithError(manifest.error().message.c_str());
      return false;
    }
    placement::PlacementOutcome placed;
    trace::TraceReport report;
    {
      auto scanned =
          scan::scan_repository(root, manifest->roots, manifest->exclude, manifest->extensions,
                                manifest->git, manifest::known_stages(*manifest));
      scanned.tags.shrink_to_fit();
      placed = placement::check(root, *manifest, scanned);
      report = trace::build_report(*manifest, scanned);
    }
    trace::merge_findings(report, std::move(placed.findings));
    placed = {};
    peaks.pipeline = bench::peak_since_restart();
    peaks.report = bench::held_since_restart();

    std::vector<const trace::RequirementTrace*> shown;
    for (const auto& r : report.requirements) shown.push_back(&r);
    const std::string json = output::report_json(report, shown);
    peaks.json_bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  peaks.with_json = bench::peak_since_restart();
  return true;
}

constexpr double kMiB = 1024.0 * 1024.0;

// --- One file of many tags under a long path ------------------------------

constexpr std::size_t kTags = 100'000;
constexpr std::size_t kPathBytes = 3'000;

constexpr std::string_view kTagLines[] = {
    "[doc->REQ-A-001]\n",   // evidence
    "[doc->REQ-B-001]\n",   // undeclared_id
    "[doc->REQ-a]\n",       // parse_error
    "[impl->REQ-A-001]\n",  // evidence and misplaced_tag
};

// Directories of 240 bytes down to a file name that makes the path
// kPathBytes long.
std::string long_path() {
  std::string path;
  while (path.size() + 241 + 16 < kPathBytes) path += std::string(240, 'd') + '/';
  path += std::string(kPathBytes - path.size() - 3, 'f');
  return path + ".md";
}

void BM_PipelineOneFileManyTags(benchmark::State& state) {
  const test_support::TempDir repo;
  repo.write(manifest::MANIFEST_FILE_NAME,
             "[scan]\ngit = \"off\"\n\n[[requirements]]\nid = \"REQ-A-001\"\n");
  std::string text = "Some prose.\n";
  for (std::size_t i = 0; i < kTags; ++i) text += kTagLines[state.range(0)];
  repo.write(long_path(), text);
  text = {};

  Peaks peaks;
  for (auto _ : state) {
    if (!run_check(repo.path(), peaks, state)) return;
  }
  state.counters["peak_MB"] = static_cast<double>(peaks.pipeline) / kMiB;
  state.counters["with_json_MB"] = static_cast<double>(peaks.with_json) / kMiB;
  state.counters["json_MB"] = static_cast<double>(peaks.json_bytes) / kMiB;
}
BENCHMARK(BM_PipelineOneFileManyTags)
    ->ArgName("kind")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

// --- One file dense with tags under a short path --------------------------

struct DenseShape {
  std::string_view file;
  std::string_view line;  // repeated
  std::size_t tags_per_line = 0;
  std::size_t lines = 0;
};

// The manifest declares REQ-1 to REQ-9 and requires no stage of them, so
// that only the tags themselves give findings.
constexpr DenseShape kDenseShapes[] = {
    {"a.md", "[doc->REQ-1]\n", 1, 1'000'000},
    {"a.md",
     "[doc->REQ-1][doc->REQ-2][doc->REQ-3][doc->REQ-4][doc->REQ-5][doc->REQ-6][doc->REQ-7]"
     "[doc->REQ-8][doc->REQ-9]\n",
     9, 120'000},
    {"a.md", "[impl->REQ-1]\n", 1, 1'000'000},
    {"a.rs", "fn f() {} // [impl->REQ-1]\n", 1, 100'000},
};

void BM_PipelineDenseTags(benchmark::State& state) {
  const DenseShape& shape = kDenseShapes[state.range(0)];
  const test_support::TempDir repo;
  std::string manifest = "[scan]\ngit = \"off\"\n";
  for (int i = 1; i <= 9; ++i)
    manifest +=
        "\n[[requirements]]\nid = \"REQ-" + std::to_string(i) + "\"\nrequired_stages = []\n";
  repo.write(manifest::MANIFEST_FILE_NAME, manifest);
  std::string text = "Some prose.\n";
  if (shape.file.ends_with(".rs")) text = "//! Some prose.\n";
  for (std::size_t i = 0; i < shape.lines; ++i) text += shape.line;
  repo.write(shape.file, text);
  const std::size_t file_bytes = text.size();
  text = {};

  Peaks peaks;
  for (auto _ : state) {
    if (!run_check(repo.path(), peaks, state)) return;
  }
  const auto tags = static_cast<double>(shape.tags_per_line * shape.lines);
  state.counters["file_MB"] = static_cast<double>(file_bytes) / kMiB;
  state.counters["peak_MB"] = static_cast<double>(peaks.pipeline) / kMiB;
  state.counters["peak_B_per_tag"] = static_cast<double>(peaks.pipeline) / tags;
  state.counters["report_B_per_tag"] = static_cast<double>(peaks.report) / tags;
  state.counters["json_B_per_tag"] = static_cast<double>(peaks.json_bytes) / tags;
  state.counters["with_json_B_per_tag"] = static_cast<double>(peaks.with_json) / tags;
}
BENCHMARK(BM_PipelineDenseTags)
    ->ArgName("shape")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
