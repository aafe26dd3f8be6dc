// Building the trace and writing its JSON report for a large repository:
// 10,000 requirements and 100,000 tags, ten per requirement spread over the
// built-in stages and 1,000 files, with some duplicates and undeclared ids.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "output.hpp"
#include "trace.hpp"

namespace {

constexpr std::size_t kRequirements = 10'000;
constexpr std::size_t kTags = 100'000;
constexpr std::size_t kFiles = 1'000;

struct Inputs {
  manifest::Manifest manifest;
  scan::ScanResult scan;
};

Inputs make_inputs() {
  static constexpr const char* kStages[] = {"doc", "impl", "unit", "int"};
  Inputs in;
  in.manifest.stages = {{"qc", std::nullopt}};
  in.manifest.requirements.reserve(kRequirements);
  for (std::size_t i = 0; i < kRequirements; ++i) {
    manifest::Requirement r;
    r.id = fmt::format("REQ-BENCH-{}", i);
    if (i % 3 == 0) r.type = i % 2 == 0 ? "SAFETY" : "FUNCTIONAL";
    r.required_stages = {"doc", "impl", "unit"};
    in.manifest.requirements.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < kRequirements; i += 10) {
    in.manifest.signoffs.push_back(
        {fmt::format("REQ-BENCH-{}", i), "qc", fmt::format("https://review/{}", i)});
  }
  in.scan.tags.reserve(kTags);
  for (std::size_t i = 0; i < kTags; ++i) {
    // Every 97th tag names an undeclared id; the rest cycle through the
    // requirements in an order unrelated to their ids or files.
    const std::size_t req = (i * 7919) % kRequirements;
    std::string id = i % 97 == 0 ? fmt::format("REQ-GONE-{}", i) : fmt::format("REQ-BENCH-{}", req);
    in.scan.tags.push_back({kStages[i % 4], std::move(id),
                            fmt::format("src/module_{}/file.rs", (i * 31) % kFiles),
                            (i * 13) % 500 + 1});
  }
  return in;
}

void BM_TraceBuildAndReport(benchmark::State& state) {
  const Inputs in = make_inputs();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto report = trace::build_report(in.manifest, in.scan);
    std::vector<const trace::RequirementTrace*> shown;
    shown.reserve(report.requirements.size());
    for (const auto& r : report.requirements) shown.push_back(&r);
    const std::string json = output::report_json(report, shown);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TraceBuildAndReport)->Unit(benchmark::kMillisecond);

}  // namespace
