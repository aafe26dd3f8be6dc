// The whole pipeline as `check` runs it (load, scan, trace, placement, merge,
// then the JSON report) on a repository of one Markdown file that holds
// 100,000 tags under a 3,000-byte path. The tags are declared doc tags
// (evidence), undeclared ids, malformed tags, or impl tags that the
// placement check refuses in Markdown: each kind gives one record per tag
// that names the file. Peak heap bytes in use (see heap_peak.hpp) before the
// JSON text is written, and with it; the text alone is about 3 KB per tag.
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

  std::size_t pipeline_peak = 0;
  std::size_t total_peak = 0;
  std::size_t report_bytes = 0;
  for (auto _ : state) {
    bench::restart_peak();
    {
      const auto manifest = manifest::load(repo.path());
      if (!manifest) {
        state.SkipWithError(manifest.error().message.c_str());
        return;
      }
      const auto scanned = scan::scan_repository(repo.path(), manifest->roots, manifest->exclude,
                                                 manifest->extensions, manifest->git,
                                                 manifest::known_stages(*manifest));
      trace::TraceReport report = trace::build_report(*manifest, scanned);
      trace::merge_findings(report, placement::check(repo.path(), *manifest, scanned).findings);
      pipeline_peak = bench::peak_since_restart();

      std::vector<const trace::RequirementTrace*> shown;
      for (const auto& r : report.requirements) shown.push_back(&r);
      const std::string json = output::report_json(report, shown);
      report_bytes = json.size();
      benchmark::DoNotOptimize(json.data());
    }
    total_peak = bench::peak_since_restart();
  }
  state.counters["peak_MB"] = static_cast<double>(pipeline_peak) / (1024.0 * 1024.0);
  state.counters["with_json_MB"] = static_cast<double>(total_peak) / (1024.0 * 1024.0);
  state.counters["json_MB"] = static_cast<double>(report_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PipelineOneFileManyTags)
    ->ArgName("kind")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
