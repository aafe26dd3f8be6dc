// The fixture repository `example` must give the same report whether its
// files come from git's listing or from a directory walk: a file that git
// ignores, or an exclude pattern that names a directory, would make the two
// differ and the fixture case pass or fail depending on where it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manifest.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "trace.hpp"

namespace {

const std::filesystem::path kExample = std::filesystem::path(LEDGER_PACKAGE_DIR) / ".." / "example";

std::string report_text(manifest::GitStrategy git) {
  auto loaded = manifest::load(kExample);
  if (!loaded) return loaded.error().message;
  const manifest::Manifest& m = *loaded;
  const auto scanned = scan::scan_repository(kExample, m.roots, m.exclude, m.extensions, git,
                                             manifest::known_stages(m));
  trace::TraceReport report = trace::build_report(m, scanned);
  trace::merge_findings(report, placement::check(kExample, m, scanned).findings);
  std::vector<const trace::RequirementTrace*> shown;
  for (const auto& requirement : report.requirements) shown.push_back(&requirement);
  return output::report_json(report, shown);
}

TEST(ExampleRepository, GitListingAndWalkGiveTheStoredReport) {
  auto expected = platform::read_text_file(kExample / "expected.json");
  ASSERT_TRUE(expected.has_value()) << expected.error();
  EXPECT_EQ(report_text(manifest::GitStrategy::Auto), *expected);
  EXPECT_EQ(report_text(manifest::GitStrategy::Off), *expected);
}

}  // namespace
