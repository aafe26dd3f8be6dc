/*
 * Checks how a trace report is built from a manifest and a scan result, and how its parts are
 * ordered and counted. The small helpers build evidence, requirements, scan tags and findings that
 * compare with `==`, so each test can spell out the whole expected value. `build_report` sorts
 * requirements by ID and each stage's evidence, and turns missing required stages, parse errors,
 * scan errors and tags with undeclared IDs into findings. `sort_findings` and `merge_findings`
 * keep findings in one stable order, and `summarize` counts over the finished report. A manifest
 * that was not validated first stops the process with an internal error.
 */
#include "trace.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using manifest::Priority;
using trace::Evidence;
using trace::Finding;

// Evidence from a tag in a file; the tests order it by path bytes, then by line as a number.
Evidence tag(std::string path, std::size_t line) {
  return Evidence{Evidence::Tag{path, line}};
}
// Evidence from a sign-off, holding only its URL; every tag sorts before every sign-off.
Evidence url(std::string u) {
  return Evidence{Evidence::Signoff{u}};
}

// The two `nullopt` fields stay unset and the priority defaults to Must, so only ID, required
// stages and priority vary between tests.
manifest::Requirement req(std::string id, std::vector<std::string> required,
                          Priority priority = Priority::Must) {
  return {std::move(id), std::nullopt, std::nullopt, std::move(required), priority};
}

// Takes the stage first, then the requirement ID, as in a `[stage->REQ-ID]` tag.
scan::Tag scan_tag(std::string stage, std::string id, std::string path, std::size_t line) {
  return {std::move(stage), std::move(id), std::move(path), line};
}

// The finding `build_report` gives for a required stage with no evidence: it has no path or line,
// and its severity is the requirement's priority.
Finding missing(std::string id, std::string stage, Priority severity = Priority::Must) {
  Finding f;
  f.code = trace::MISSING_STAGE;
  f.message = trace::missing_stage_message(stage);
  f.requirement_id = std::move(id);
  f.stage = std::move(stage);
  f.severity = severity;
  return f;
}

// On a miss it records a failure instead of aborting, so the other checks still run, and returns a
// static empty trace so the reference stays valid.
const trace::RequirementTrace& find(const trace::TraceReport& report, std::string_view id) {
  for (const auto& r : report.requirements)
    if (r.id == id) return r;
  ADD_FAILURE() << "no trace for " << id;
  static const trace::RequirementTrace none;
  return none;
}

// Yields keys in map order, so the expected lists in these tests are in byte order ("int" before
// "qc" before "unit"), not in stage order.
std::vector<std::string> stage_names(const trace::RequirementTrace& r) {
  std::vector<std::string> names;
  for (const auto& [name, _] : r.stages) names.push_back(name);
  return names;
}

// Builds the label for `SCOPED_TRACE` only: "path:line" for a tag, otherwise the sign-off URL.
std::string describe(const Evidence& e) {
  if (const auto* t = std::get_if<Evidence::Tag>(&e.value))
    return fmt::format("{}:{}", t->path, t->line);
  return std::string(std::get<Evidence::Signoff>(e.value).url);
}

TEST(Evidence, TotalOrder) {
  struct Case {
    Evidence lower, higher;
  };
  const Case cases[] = {
      {tag("a.md", 9), tag("a.md", 10)},                  // lines as numbers
      {tag("docs/a.md", 1), tag("docs/a/b.md", 1)},       // '.' before '/'
      {tag("Docs/x.md", 5), tag("docs/x.md", 1)},         // upper before lower case
      {tag("docs/a", 7), tag("docs/a.md", 1)},            // a prefix first
      {tag("docs/z.md", 1), tag("docs/\xC3\xA9.md", 1)},  // bytes compare unsigned
      {tag("zzz", 99), url("a")},                         // every tag before every sign-off
      {url("https://a/10"), url("https://a/2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} < {}", describe(c.lower), describe(c.higher)));
    // All three operators are checked so that `<`, `>` and `!=` agree for each pair.
    EXPECT_LT(c.lower, c.higher);
    EXPECT_GT(c.higher, c.lower);
    EXPECT_NE(c.lower, c.higher);
  }
  EXPECT_EQ(tag("a.md", 3), tag("a.md", 3));
  EXPECT_EQ(url("u"), url("u"));
}

TEST(MissingStageMessage, BuiltinAndCustomStages) {
  struct Case {
    std::string_view stage, message;
  };
  // The four built-in stages get long names; any other stage name goes into the message as
  // written, and "Doc" is not matched as "doc".
  const Case cases[] = {
      {"doc", "Requirement is missing documentation evidence"},
      {"impl", "Requirement is missing implementation evidence"},
      {"unit", "Requirement is missing unit test evidence"},
      {"int", "Requirement is missing integration test evidence"},
      {"qc", "Requirement is missing qc evidence"},
      {"Doc", "Requirement is missing Doc evidence"},  // exact comparison
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(trace::missing_stage_message(c.stage), c.message);
  }
}

// Five doc tags with one repeat and three sign-offs with one repeat leave four tags and two URLs,
// with tags first in path-then-line order.
TEST(BuildReport, EvidenceIsSortedAndDeduplicated) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A-1", {"doc"})};
  m.signoffs = {{"REQ-A-1", "doc", "https://r/2"},
                {"REQ-A-1", "doc", "https://r/1"},
                {"REQ-A-1", "doc", "https://r/2"}};
  scan::ScanResult s;
  s.tags = {
      scan_tag("doc", "REQ-A-1", "docs/a/b.md", 1), scan_tag("doc", "REQ-A-1", "docs/a.md", 10),
      scan_tag("doc", "REQ-A-1", "docs/a.md", 9),   scan_tag("doc", "REQ-A-1", "Docs/x.md", 4),
      scan_tag("doc", "REQ-A-1", "docs/a.md", 10),  // the same tag twice
      scan_tag("impl", "REQ-A-1", "src/a.rs", 3)};

  const auto report = trace::build_report(m, s);
  const auto& r = find(report, "REQ-A-1");
  EXPECT_EQ(r.stages.at("doc").evidence,
            (std::vector<Evidence>{tag("Docs/x.md", 4), tag("docs/a.md", 9), tag("docs/a.md", 10),
                                   tag("docs/a/b.md", 1), url("https://r/1"), url("https://r/2")}));
  // "doc" is required and has evidence, so it is complete and gives no finding.
  EXPECT_TRUE(r.stages.at("doc").complete);
  // Evidence for a stage that is not required still shows, without findings.
  EXPECT_EQ(r.stages.at("impl").evidence, (std::vector<Evidence>{tag("src/a.rs", 3)}));
  // "impl" is not required, yet evidence alone marks it complete; "unit" has neither, is
  // incomplete, and still yields no finding because it is not required.
  EXPECT_TRUE(r.stages.at("impl").complete);
  EXPECT_FALSE(r.stages.at("unit").complete);
  EXPECT_TRUE(r.stages.at("unit").evidence.empty());
  EXPECT_TRUE(report.findings.empty());
}

// IDs sort as bytes, so "REQ-A-10" comes before "REQ-A-2" ('1' < '2'). The report's stage list is
// the four built-ins followed by manifest stages, while each requirement's map holds all five.
TEST(BuildReport, RequirementsInByteOrderWithEveryStage) {
  manifest::Manifest m;
  m.stages = {{"qc", std::nullopt}};
  m.requirements = {req("REQ-B", {}), req("REQ-A-2", {}), req("REQ-A-10", {})};
  const auto report = trace::build_report(m, {});

  std::vector<std::string> ids;
  for (const auto& r : report.requirements) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"REQ-A-10", "REQ-A-2", "REQ-B"}));
  EXPECT_EQ(report.stages, (std::vector<std::string>{"doc", "impl", "unit", "int", "qc"}));
  for (const auto& r : report.requirements) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(stage_names(r), (std::vector<std::string>{"doc", "impl", "int", "qc", "unit"}));
  }
}

// Each case runs one requirement against a manifest that also declares "qc", and checks
// completeness, the copied required list and the findings.
TEST(BuildReport, MissingStageFindings) {
  struct Case {
    std::string_view name;
    manifest::Requirement requirement;
    scan::ScanResult scan;
    bool complete;
    std::vector<Finding> findings;
  };
  // Duplicates in the required list are not merged, and findings come out in stage byte order
  // whatever order the stages were listed in.
  const Case cases[] = {
      {"empty required list", req("REQ-A", {}), {}, true, {}},
      {"repeated stage gives two findings",
       req("REQ-A", {"doc", "doc"}),
       {},
       false,
       {missing("REQ-A", "doc"), missing("REQ-A", "doc")}},
      {"findings in byte order of stage, severity from priority",
       req("REQ-A", {"unit", "qc", "doc", "int", "impl"}, Priority::Could),
       {},
       false,
       {missing("REQ-A", "doc", Priority::Could), missing("REQ-A", "impl", Priority::Could),
        missing("REQ-A", "int", Priority::Could), missing("REQ-A", "qc", Priority::Could),
        missing("REQ-A", "unit", Priority::Could)}},
      {"only stages without evidence",
       req("REQ-A", {"doc", "qc"}, Priority::Should),
       {{scan_tag("doc", "REQ-A", "a.md", 1)}, {}, {}},
       false,
       {missing("REQ-A", "qc", Priority::Should)}},
      {"complete", req("REQ-A", {"qc"}), {{scan_tag("qc", "REQ-A", "a.md", 1)}, {}, {}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest::Manifest m;
    // Declaring "qc" makes it a known stage; a required stage outside the stage order makes
    // `build_report` die (see the death test).
    m.stages = {{"qc", std::nullopt}};
    m.requirements = {c.requirement};
    const auto report = trace::build_report(m, c.scan);
    ASSERT_EQ(report.requirements.size(), 1u);
    EXPECT_EQ(report.requirements[0].is_complete(), c.complete);
    // The required list is copied exactly, duplicates and order included.
    EXPECT_EQ(report.requirements[0].required_stages, c.requirement.required_stages);
    EXPECT_EQ(report.findings, c.findings);
  }
  EXPECT_EQ(missing("REQ-A", "qc").message, "Requirement is missing qc evidence");
}

TEST(BuildReport, ScanProblemsBecomeFindings) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A-1", {})};
  scan::ScanResult s;
  s.tags = {scan_tag("impl", "REQ-Z-9", "src/z.rs", 7), scan_tag("doc", "REQ-A-1", "a.md", 1),
            scan_tag("unit", "REQ-B-1", "src/b.rs", 2)};
  // Given as path and line, out of order (12 before 4), to show that sorting and not input order
  // decides.
  s.parse_errors = {{"src/y.rs", 12}, {"src/y.rs", 4}};
  // The scan error's text becomes the finding's message unchanged, with no line.
  s.scan_errors = {{"src/bad.md", "stream did not contain valid UTF-8"}};

  Finding undeclared_z;
  undeclared_z.code = trace::UNDECLARED_ID;
  undeclared_z.message = "Tag references an ID not declared in the manifest";
  undeclared_z.requirement_id = "REQ-Z-9";
  undeclared_z.path = "src/z.rs";
  undeclared_z.line = 7;
  Finding undeclared_b = undeclared_z;
  undeclared_b.requirement_id = "REQ-B-1";
  undeclared_b.path = "src/b.rs";
  undeclared_b.line = 2;
  Finding parse_12;
  parse_12.code = trace::PARSE_ERROR;
  parse_12.message = "Tag-shaped token does not match [stage->REQ-ID]";
  parse_12.path = "src/y.rs";
  parse_12.line = 12;
  Finding parse_4 = parse_12;
  parse_4.line = 4;
  Finding scan_error;
  scan_error.code = trace::SCAN_ERROR;
  scan_error.message = "stream did not contain valid UTF-8";
  scan_error.path = "src/bad.md";

  const auto report = trace::build_report(m, s);
  EXPECT_EQ(report.findings,
            (std::vector<Finding>{parse_4, parse_12, scan_error, undeclared_b, undeclared_z}));
  // An undeclared tag gives no evidence anywhere.
  const auto& r = find(report, "REQ-A-1");
  // "doc" is complete through REQ-A-1's own tag, but the "impl" and "unit" tags name undeclared
  // IDs and add nothing.
  EXPECT_TRUE(r.stages.at("doc").complete);
  EXPECT_FALSE(r.stages.at("impl").complete);
  EXPECT_FALSE(r.stages.at("unit").complete);
}

// With no requirements, each tag becomes an UNDECLARED_ID finding with no stage and severity Must,
// and the groups are copied into the report unchanged.
TEST(BuildReport, WithoutRequirementsEveryTagIsUndeclared) {
  manifest::Manifest m;
  m.groups = {{"core", {}}};
  scan::ScanResult s;
  s.tags = {scan_tag("doc", "REQ-A-1", "a.md", 1), scan_tag("impl", "REQ-A-1", "a.rs", 1)};
  const auto report = trace::build_report(m, s);
  EXPECT_TRUE(report.requirements.empty());
  ASSERT_EQ(report.findings.size(), 2u);
  for (const auto& f : report.findings) {
    EXPECT_EQ(f.code, trace::UNDECLARED_ID);
    EXPECT_EQ(f.stage, std::nullopt);
    EXPECT_EQ(f.severity, Priority::Must);
  }
  EXPECT_EQ(report.groups, m.groups);
  EXPECT_EQ(report.reserved, 0u);
}

// Any finding built field by field; the message defaults to empty, so it matches only findings
// built the same way.
Finding finding(std::string_view code, std::optional<std::string> id,
                std::optional<std::string> path, std::optional<std::size_t> line,
                std::optional<std::string> stage, std::string message = "") {
  Finding f;
  f.code = code;
  f.requirement_id = std::move(id);
  f.path = std::move(path);
  f.line = line;
  f.stage = std::move(stage);
  f.message = std::move(message);
  return f;
}

// Keys are compared as the code, then the ID with an absent ID first, then the stage with an
// absent stage first, then path and line with an absent line first; strings compare as bytes.
TEST(SortFindings, FindingOrder) {
  using std::nullopt;
  // Already in finding order; each row sorts before the next on one key.
  const std::vector<Finding> ordered = {
      finding(trace::MISPLACED_TAG, "REQ-A-1", "a.rs", 1, "impl"),
      finding(trace::MISSING_STAGE, nullopt, nullopt, nullopt, "doc"),  // absent id first
      finding(trace::MISSING_STAGE, "REQ-A-10", nullopt, nullopt, "unit"),
      finding(trace::MISSING_STAGE, "REQ-A-2", nullopt, nullopt, nullopt),  // absent stage
      finding(trace::MISSING_STAGE, "REQ-A-2", nullopt, nullopt, "doc"),
      finding(trace::MISSING_STAGE, "REQ-A-2", nullopt, nullopt, "impl"),
      finding(trace::PARSE_ERROR, nullopt, "Docs/x.md", 1, nullopt),
      finding(trace::PARSE_ERROR, nullopt, "docs/a.md", nullopt, nullopt),  // absent line
      finding(trace::PARSE_ERROR, nullopt, "docs/a.md", 9, nullopt),
      finding(trace::PARSE_ERROR, nullopt, "docs/a.md", 10, nullopt),
      finding(trace::PARSE_ERROR, nullopt, "docs/a/b.md", 1, nullopt),
      finding(trace::SCAN_ERROR, nullopt, "b", nullopt, nullopt),
      finding(trace::UNDECLARED_ID, "REQ-A-1", "a.rs", 1, nullopt),
  };
  // Reversing and then swapping two pairs gives an input that is neither sorted nor simply
  // reversed.
  std::vector<Finding> shuffled(ordered.rbegin(), ordered.rend());
  std::swap(shuffled[2], shuffled[9]);
  std::swap(shuffled[0], shuffled[5]);
  trace::sort_findings(shuffled);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shuffled[i], ordered[i]);
  }
}

// The three SCAN_ERROR rows tie on every key, so a stable sort keeps them as given; "a third"
// staying last shows that the message is not a key.
TEST(SortFindings, StableAmongTies) {
  std::vector<Finding> findings = {
      finding(trace::SCAN_ERROR, std::nullopt, "b", std::nullopt, std::nullopt, "first"),
      finding(trace::PARSE_ERROR, std::nullopt, "b", 1, std::nullopt, "z"),
      finding(trace::SCAN_ERROR, std::nullopt, "b", std::nullopt, std::nullopt, "second"),
      finding(trace::SCAN_ERROR, std::nullopt, "b", std::nullopt, std::nullopt, "a third"),
  };
  trace::sort_findings(findings);
  std::vector<std::string> messages;
  for (const auto& f : findings) messages.emplace_back(f.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"z", "first", "second", "a third"}));
}

// Merging nothing must leave even an unsorted list as it was, so an empty merge does not re-sort.
TEST(MergeFindings, EmptyListLeavesOrderAlone) {
  trace::TraceReport report;
  // Deliberately out of finding order: an empty merge must not sort.
  report.findings = {finding(trace::UNDECLARED_ID, "REQ-A", "a", 1, std::nullopt),
                     finding(trace::MISSING_STAGE, "REQ-A", std::nullopt, std::nullopt, "doc")};
  const auto before = report.findings;
  trace::merge_findings(report, {});
  EXPECT_EQ(report.findings, before);
}

// After a merge the whole list is sorted, and where an old and a new finding tie, the old one
// stays ahead.
TEST(MergeFindings, SortsAllAndKeepsExistingAheadOfTies) {
  trace::TraceReport report;
  report.findings = {
      finding(trace::MISSING_STAGE, "REQ-A", std::nullopt, std::nullopt, "doc", "old"),
      finding(trace::UNDECLARED_ID, "REQ-X", "a.rs", 1, std::nullopt, "old")};
  trace::merge_findings(
      report, {finding(trace::UNDECLARED_ID, "REQ-X", "a.rs", 1, std::nullopt, "new"),
               finding(trace::MISPLACED_TAG, "REQ-A", "a.rs", 3, "impl", "new"),
               finding(trace::MISSING_STAGE, "REQ-A", std::nullopt, std::nullopt, "doc", "new")});
  std::vector<std::string> got;
  for (const auto& f : report.findings) got.push_back(fmt::format("{} {}", f.code, f.message));
  EXPECT_EQ(got,
            (std::vector<std::string>{"misplaced_tag new", "missing_stage old", "missing_stage new",
                                      "undeclared_id old", "undeclared_id new"}));
}

// REQ-A requires nothing and counts as complete; REQ-C lacks "impl" evidence, which is the one
// incomplete requirement and the one finding.
TEST(Summarize, CountsRequirementsAndFindings) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A", {}), req("REQ-B", {"doc"}), req("REQ-C", {"doc", "impl"}),
                    req("REQ-D", {"impl"})};
  scan::ScanResult s;
  s.tags = {scan_tag("doc", "REQ-B", "b.md", 1), scan_tag("doc", "REQ-C", "c.md", 1),
            scan_tag("impl", "REQ-D", "d.rs", 1)};
  auto report = trace::build_report(m, s);

  struct Case {
    std::string_view id;
    bool complete;
  };
  const Case cases[] = {{"REQ-A", true}, {"REQ-B", true}, {"REQ-C", false}, {"REQ-D", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(find(report, c.id).is_complete(), c.complete);
  }

  auto sum = trace::summarize(report);
  EXPECT_EQ(sum.requirement_count, 4u);
  EXPECT_EQ(sum.complete_count, 3u);
  EXPECT_EQ(sum.incomplete_count, 1u);
  EXPECT_EQ(sum.finding_count, 1u);

  // A finding merged in later is counted, so `summarize` reads the report's current findings.
  trace::merge_findings(report, {finding(trace::MISPLACED_TAG, "REQ-D", "d.rs", 1, "impl")});
  EXPECT_EQ(trace::summarize(report).finding_count, 2u);
}

// A required stage with no map entry counts as incomplete; with nothing required, an empty map is
// complete.
TEST(RequirementTrace, RequiredStageWithoutEntryIsIncomplete) {
  trace::RequirementTrace r;
  r.required_stages = {"doc"};
  EXPECT_FALSE(r.is_complete());
  r.stages["doc"].complete = true;
  EXPECT_TRUE(r.is_complete());
  r.required_stages.clear();
  r.stages.clear();
  EXPECT_TRUE(r.is_complete());
}

// Only stages in the given order appear, so "qc" evidence is dropped; "doc" evidence is sorted and
// deduplicated; the finding for the missing "impl" is appended to the caller's vector.
TEST(TraceRequirement, DropsEvidenceOutsideTheStageOrder) {
  trace::EvidenceByStage evidence;
  evidence["doc"] = {tag("b.md", 2), tag("a.md", 1), tag("b.md", 2)};
  evidence["qc"] = {tag("q.md", 1)};
  std::vector<Finding> findings;
  const auto r = trace::trace_requirement(req("REQ-A", {"doc", "impl"}), evidence,
                                          {"doc", "impl", "unit", "int"}, findings);
  EXPECT_EQ(stage_names(r), (std::vector<std::string>{"doc", "impl", "int", "unit"}));
  EXPECT_EQ(r.stages.at("doc").evidence, (std::vector<Evidence>{tag("a.md", 1), tag("b.md", 2)}));
  EXPECT_EQ(findings, (std::vector<Finding>{missing("REQ-A", "impl")}));
}

// `build_report` expects a validated manifest: a sign-off for an undeclared ID, or a required
// stage outside the stage order, aborts with an internal error.
TEST(BuildReportDeathTest, UnvalidatedManifestStops) {
  struct Case {
    std::string_view name;
    manifest::Manifest manifest;
    std::string message;
  };
  manifest::Manifest undeclared_signoff;
  undeclared_signoff.signoffs = {{"REQ-NOPE", "doc", "https://r/1"}};
  manifest::Manifest unknown_required_stage;
  unknown_required_stage.requirements = {req("REQ-A", {"qc"})};
  const Case cases[] = {
      {"sign-off for an undeclared id", undeclared_signoff,
       "internal error: signoff requirement declared"},
      {"required stage outside the stage order", unknown_required_stage,
       "internal error: stage in map"},
  };
  // The "threadsafe" style runs each death check in a freshly started copy of the test binary
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is matched as a regular expression against what the dying process writes
    // to stderr.
    EXPECT_DEATH(trace::build_report(c.manifest, {}), c.message);
  }
}

}  // namespace
