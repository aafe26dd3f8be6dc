// The library end to end: load, scan, trace, placement, merge and the JSON
// report for a small repository with one file per supported language. The
// expected report was worked out by hand, file by file, from the scan, trace,
// symbol and placement rules; it is not a recording of what the code printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manifest.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "temp_dir.hpp"
#include "trace.hpp"

namespace fs = std::filesystem;

namespace {

struct RepoFile {
  std::string_view path;
  std::string_view content;
};

// Misplaced on purpose: lib.rs:10 (unit above a constant), report.py:3 (int
// above a constant), engine.cpp:1 (impl banner), app.js:6 (unit above a
// constant), types.ts:12 (unit below the last item), deploy.sh:9 (int above
// an assignment), guide.md:5 (impl in Markdown), empty.md:1 (no prose).
// model.tla gets no symbol index and is skipped. Every other tag is well
// placed, including the header doc tags and the tags above statements.
// lib.rs ends in a block comment whose first character, U+012F, reads as
// '/' when cut to a byte: it would then open a comment that never closes,
// and lib.rs, left without an index, would lose its finding.
constexpr RepoFile kRepository[] = {
    {"lineage-ledger.toml", R"FILE([scan]
git = "off"

[types.CORE]
description = "Core behaviour"

[[requirements]]
id = "REQ-CORE-001"
title = "Run the core loop"
type = "CORE"
priority = "should"

[[requirements]]
id = "REQ-OPS-001"
title = "Deploy and operate"
required_stages = ["doc", "impl", "int"]
priority = "could"

[[requirements]]
id = "REQ-UI-001"
required_stages = ["doc", "impl", "unit", "int"]

[[requirements]]
id = "REQ-UI-002"
title = "Dark mode"
required_stages = ["doc"]
priority = "should"

[[signoffs]]
requirement = "REQ-UI-001"
stage = "int"
url = "https://reviews.example.com/ui/42"
)FILE"},
    {"src/lib.rs", R"FILE(// Core library. [doc->REQ-CORE-001]

pub const LIMIT: u32 = 10;

// [impl->REQ-CORE-001]
pub fn run() -> u32 {
    LIMIT
}

// [unit->REQ-CORE-001]
pub const OTHER: u32 = 2;

#[cfg(test)]
mod tests {
    // [unit->REQ-CORE-001]
    #[test]
    fn runs() {
        assert_eq!(super::run(), 10);
    }
}
/*į* note */
)FILE"},
    {"tools/report.py", R"FILE("""Report helpers. [doc->REQ-OPS-001]"""

# [int->REQ-OPS-001]
RETRIES = 3


# [impl->REQ-OPS-001]
def build(items):
    return len(items)


class Report:
    # [int->REQ-OPS-001]
    def render(self):
        return "ok"
)FILE"},
    {"src/engine.cpp", R"FILE(// Engine. [impl->REQ-UI-001]
#include <vector>

namespace ui {

// [impl->REQ-UI-001]
int render(int width) {
  return width * 2;
}

}  // namespace ui
)FILE"},
    {"web/app.js", R"FILE(// [unit->REQ-UI-001]
const handler = () => {
  return 1;
};

// [unit->REQ-UI-001]
export const VERSION = "1.0";
)FILE"},
    {"web/types.ts", R"FILE(// [impl->REQ-UI-001]
export interface Widget {
  name: string;
}

// [doc->REQ-UI-001]
export enum Mode {
  Light,
  Dark,
}

// [unit->REQ-UI-001]
)FILE"},
    {"scripts/deploy.sh", R"FILE(#!/bin/bash
# Deploy script. [doc->REQ-OPS-001]

# [int->REQ-OPS-001]
deploy() {
  echo "deploying"
}

# [int->REQ-OPS-001]
TARGET=prod
)FILE"},
    {"scripts/setup.ps1", R"FILE(# [impl->REQ-OPS-001]
function Install-Tool {
    Write-Output "installing"
}

# [unit->REQ-OPS-001]
Install-Tool
)FILE"},
    {"ci/pipeline.yml", R"FILE(# CI pipeline. [impl->REQ-OPS-001]
jobs:
  # [int->REQ-OPS-001]
  test:
    runs-on: linux
)FILE"},
    {"docs/guide.md", R"FILE(# Guide

[doc->REQ-CORE-001] [doc->REQ-UI-001]

<!-- [impl->REQ-CORE-001] -->

See [doc->REQ-GHOST-001] for history.

Old form: [doc -> REQ-UI-001]
)FILE"},
    {"docs/empty.md", R"FILE(<!-- [doc->REQ-OPS-001] -->
[x]
)FILE"},
    {"spec/model.tla", R"FILE(---- MODULE model ----
\* [doc->REQ-OPS-001]
====
)FILE"},
};

void write_repository(const test_support::TempDir& repo) {
  for (const RepoFile& file : kRepository) repo.write(file.path, file.content);
}

std::string expected_report() {
  const auto text = platform::read_text_file(fs::path(LEDGER_PACKAGE_DIR) / "tests" / "data" /
                                             "pipeline_expected.json");
  if (!text) return "cannot read the expected report: " + text.error();
  // The stored file ends with a newline for editors; the report does not.
  std::string report = *text;
  if (!report.empty() && report.back() == '\n') report.pop_back();
  return report;
}

TEST(Pipeline, ReportOfEveryLanguageMatchesTheHandWrittenOne) {
  const test_support::TempDir repo;
  write_repository(repo);
  const fs::path& root = repo.path();

  const auto manifest = manifest::load(root);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  const manifest::StageSet stages = manifest::known_stages(*manifest);
  const scan::ScanResult scan = scan::scan_repository(root, manifest->roots, manifest->exclude,
                                                      manifest->extensions, manifest->git, stages);
  trace::TraceReport report = trace::build_report(*manifest, scan);
  placement::PlacementOutcome outcome = placement::check(root, *manifest, scan);
  trace::merge_findings(report, std::move(outcome.findings));
  std::vector<const trace::RequirementTrace*> shown;
  for (const trace::RequirementTrace& requirement : report.requirements)
    shown.push_back(&requirement);
  const std::string actual = output::report_json(report, shown);

  // Only the TLA file lacks a symbol index.
  EXPECT_EQ(outcome.skipped_files, 1u);

  const std::string expected = expected_report();
  EXPECT_TRUE(actual == expected) << "--- expected ---\n"
                                  << expected << "\n--- actual ---\n"
                                  << actual << "\n--- end ---";
}

// A file of many tags under a long path must cost its path once, not once
// per record: every record made for one file, through the whole pipeline,
// holds the scan's one copy of the path.
TEST(Pipeline, RecordsOfOneFileShareItsPath) {
  const test_support::TempDir repo;
  repo.write("lineage-ledger.toml",
             "[scan]\ngit = \"off\"\n\n[[requirements]]\nid = \"REQ-A-001\"\n");
  repo.write("docs/guide.md",
             "Some prose.\n"
             "[doc->REQ-A-001]\n"
             "[doc->REQ-B-001]\n"     // undeclared_id
             "[doc->REQ-a]\n"         // parse_error
             "[impl->REQ-A-001]\n");  // evidence, and misplaced_tag
  const fs::path& root = repo.path();
  const auto manifest = manifest::load(root);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  const scan::ScanResult scan =
      scan::scan_repository(root, manifest->roots, manifest->exclude, manifest->extensions,
                            manifest->git, manifest::known_stages(*manifest));
  trace::TraceReport report = trace::build_report(*manifest, scan);
  trace::merge_findings(report, placement::check(root, *manifest, scan).findings);

  ASSERT_EQ(scan.tags.size(), 3u);
  const char* const shared = scan.tags[0].path.view().data();
  std::vector<std::string_view> paths;
  for (const scan::Tag& tag : scan.tags) paths.push_back(tag.path);
  for (const scan::ParseError& error : scan.parse_errors) paths.push_back(error.path);
  for (const trace::RequirementTrace& requirement : report.requirements)
    for (const auto& [stage, stage_trace] : requirement.stages)
      for (const trace::Evidence& evidence : stage_trace.evidence)
        paths.push_back(std::get<trace::Evidence::Tag>(evidence.value).path);
  for (const trace::Finding& finding : report.findings)
    if (finding.path) paths.push_back(*finding.path);
  // 3 tags, 1 parse error, 2 evidence items; undeclared_id, parse_error and
  // misplaced_tag findings.
  ASSERT_EQ(paths.size(), 9u);
  for (const std::string_view path : paths) {
    EXPECT_EQ(path, "docs/guide.md");
    EXPECT_EQ(path.data(), shared);
  }
}

// Likewise for the other texts that the records of a file repeat: its tags'
// stage names and identifiers, which its findings hold too, and the
// messages of findings that say the same thing. Each text is one copy.
TEST(Pipeline, RecordsOfOneFileShareTheTextsTheyRepeat) {
  const test_support::TempDir repo;
  repo.write("lineage-ledger.toml",
             "[scan]\ngit = \"off\"\n\n[[requirements]]\nid = \"REQ-A-001\"\n"
             "required_stages = [\"doc\"]\n");
  repo.write("docs/guide.md",
             "Some prose.\n"
             "[doc->REQ-A-001] [impl->REQ-A-001]\n"  // misplaced_tag for impl
             "[doc->REQ-A-001]\n"
             "[doc->REQ-B-001]\n"               // undeclared_id
             "[doc->REQ-B-001] [doc->REQ-a]\n"  // undeclared_id, parse_error
             "[doc->REQ-a]\n"                   // parse_error
             "[impl->REQ-A-001]\n");            // misplaced_tag
  const fs::path& root = repo.path();
  const auto manifest = manifest::load(root);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  const scan::ScanResult scan =
      scan::scan_repository(root, manifest->roots, manifest->exclude, manifest->extensions,
                            manifest->git, manifest::known_stages(*manifest));
  trace::TraceReport report = trace::build_report(*manifest, scan);
  trace::merge_findings(report, placement::check(root, *manifest, scan).findings);

  std::vector<std::string_view> texts;
  for (const scan::Tag& tag : scan.tags) {
    texts.push_back(tag.stage);
    texts.push_back(tag.id);
  }
  for (const trace::Finding& finding : report.findings) {
    texts.push_back(finding.message);
    for (const auto* part : {&finding.requirement_id, &finding.stage, &finding.criterion})
      if (*part) texts.push_back(**part);
  }
  ASSERT_EQ(scan.tags.size(), 6u);
  ASSERT_EQ(report.findings.size(), 6u);
  std::map<std::string_view, const char*> copies;
  for (const std::string_view text : texts) {
    const auto [copy, first] = copies.emplace(text, text.data());
    EXPECT_EQ(text.data(), copy->second) << text;
  }
  // doc, impl, two ids, three messages, the criterion.
  EXPECT_EQ(copies.size(), 8u);
}

}  // namespace
