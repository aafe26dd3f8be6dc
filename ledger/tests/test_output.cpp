/*
 * Checks the JSON that output::report_json, report_json_selected and build_json_doc write from a
 * trace report. The tests cover exact layout, key order and escaping, and how the summary counts
 * follow the shown requirements, the findings passed in and an optional filter. Most tests build a
 * report with trace::build_report and compare the whole text. The others parse the text with
 * nlohmann::json and check single members.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using manifest::Priority;

// Whole-text comparison that prints both texts as they are, not escaped.
void expect_text(const std::string& actual, const std::string& expected) {
  // A mismatch does not stop the test, and both documents print unescaped, so escapes and control
  // bytes can be compared by eye.
  if (actual == expected) return;
  ADD_FAILURE() << "report text differs\n--- expected ---\n"
                << expected << "\n--- actual ---\n"
                << actual << "\n--- end ---";
}

// The pointers keep the report's own order and stay valid only while the report's requirement list
// is unchanged.
std::vector<const trace::RequirementTrace*> all_of(const trace::TraceReport& report) {
  std::vector<const trace::RequirementTrace*> shown;
  for (const auto& r : report.requirements) shown.push_back(&r);
  return shown;
}

// Builds a requirement with no title and Must priority. An empty stage list requires nothing, and
// the summary test below counts such requirements as complete.
manifest::Requirement req(std::string id, std::optional<std::string> type,
                          std::vector<std::string> required) {
  return {std::move(id), std::nullopt, std::move(type), std::move(required), Priority::Must};
}

// With nothing declared, all four counts are still written as zero, but countsByType is left out.
TEST(ReportJson, EmptyManifest) {
  const auto report = trace::build_report({}, {});
  expect_text(output::report_json(report, all_of(report)), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 0,
    "completeCount": 0,
    "incompleteCount": 0,
    "findingCount": 0
  },
  "requirements": [],
  "findings": []
})");
}

// The expected text sorts requirements by id, so REQ-A-2 comes before REQ-B-1 although it is
// declared after it. Each requirement lists the four built-in stages plus qc in name order. Unset
// members, such as REQ-A-2's title and type, are omitted rather than written as null.
TEST(ReportJson, EveryFindingCodeCustomStageAndTypeCount) {
  manifest::Manifest m;
  m.stages = {{"qc", std::nullopt}};
  m.types = {{"SAFETY", std::nullopt}};
  m.requirements = {
      {"REQ-B-1", "Login", "SAFETY", {"doc", "impl"}, Priority::Should},
      {"REQ-A-2", std::nullopt, std::nullopt, {"qc"}, Priority::Could},
  };
  // The signoff becomes a second doc evidence item, written as a url after the tag's path and
  // line.
  m.signoffs = {{"REQ-B-1", "doc", "https://review/1"}};
  scan::ScanResult s;
  s.tags = {{"doc", "REQ-B-1", "docs/login.md", 3}, {"impl", "REQ-X-9", "src/x.rs", 7}};
  s.parse_errors = {{"src/y.rs", 12}};
  s.scan_errors = {{"src/bad.md", "stream did not contain valid UTF-8"}};

  // build_report finds five things: missing qc for REQ-A-2, missing impl for REQ-B-1, the parse
  // error, the scan error and undeclared REQ-X-9. The merged misplaced tag makes six.
  auto report = trace::build_report(m, s);
  trace::Finding misplaced;
  misplaced.code = trace::MISPLACED_TAG;
  misplaced.message = "doc tag is not attached to a documented item";
  misplaced.requirement_id = "REQ-B-1";
  misplaced.stage = "doc";
  misplaced.path = "docs/login.md";
  misplaced.line = 3;
  misplaced.criterion = "tag-placement";
  misplaced.severity = Priority::Should;
  // The expected findings are ordered by code, then by requirement id, so this one, merged last,
  // is listed first.
  trace::merge_findings(report, {misplaced});

  // countsByType counts SAFETY once and skips untyped REQ-A-2. missing_stage takes its
  // requirement's priority as severity, while the scan-derived findings are must. The impl stage
  // is spelled out in full in its message.
  expect_text(output::report_json(report, all_of(report)), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 2,
    "completeCount": 0,
    "incompleteCount": 2,
    "findingCount": 6,
    "countsByType": {
      "SAFETY": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-A-2",
      "requiredStages": [
        "qc"
      ],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        },
        "impl": {
          "complete": false,
          "evidence": []
        },
        "int": {
          "complete": false,
          "evidence": []
        },
        "qc": {
          "complete": false,
          "evidence": []
        },
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    },
    {
      "id": "REQ-B-1",
      "title": "Login",
      "type": "SAFETY",
      "requiredStages": [
        "doc",
        "impl"
      ],
      "stages": {
        "doc": {
          "complete": true,
          "evidence": [
            {
              "path": "docs/login.md",
              "line": 3
            },
            {
              "url": "https://review/1"
            }
          ]
        },
        "impl": {
          "complete": false,
          "evidence": []
        },
        "int": {
          "complete": false,
          "evidence": []
        },
        "qc": {
          "complete": false,
          "evidence": []
        },
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "misplaced_tag",
      "severity": "should",
      "requirementId": "REQ-B-1",
      "stage": "doc",
      "criterion": "tag-placement",
      "path": "docs/login.md",
      "line": 3,
      "message": "doc tag is not attached to a documented item"
    },
    {
      "code": "missing_stage",
      "severity": "could",
      "requirementId": "REQ-A-2",
      "stage": "qc",
      "message": "Requirement is missing qc evidence"
    },
    {
      "code": "missing_stage",
      "severity": "should",
      "requirementId": "REQ-B-1",
      "stage": "impl",
      "message": "Requirement is missing implementation evidence"
    },
    {
      "code": "parse_error",
      "severity": "must",
      "path": "src/y.rs",
      "line": 12,
      "message": "Tag-shaped token does not match [stage->REQ-ID]"
    },
    {
      "code": "scan_error",
      "severity": "must",
      "path": "src/bad.md",
      "message": "stream did not contain valid UTF-8"
    },
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-X-9",
      "path": "src/x.rs",
      "line": 7,
      "message": "Tag references an ID not declared in the manifest"
    }
  ]
})");
}

TEST(ReportJson, EscapesAndEveryFindingMember) {
  // Built by hand: the strings need not be valid manifest values here.
  trace::TraceReport report;
  trace::RequirementTrace r;
  r.id = "REQ-\"Q\"";
  r.title = "back\\slash/slash";
  r.type = "";
  r.required_stages = {"\b\f\n\r\t"};
  r.stages["\x01\x1f"] = {true,
                          {trace::Evidence{trace::Evidence::Tag{"d\x7f/\xC3\xA9.md", 0}},
                           trace::Evidence{trace::Evidence::Signoff{"\xE6\x97\xA5 \x1b"}}}};
  report.requirements.push_back(r);

  trace::Finding f;
  f.code = trace::MISPLACED_TAG;
  f.message = "tab\there \"quoted\" \\ \x02";
  f.requirement_id = "REQ-\"Q\"";
  f.stage = "\x7f";
  f.path = "a/b\\c.rs";
  // The largest size_t must appear in full, 18446744073709551615, not rounded through a double.
  f.line = std::numeric_limits<std::size_t>::max();
  f.criterion = "tag-placement";
  f.suggested_revision = "line\nbreak";
  f.severity = Priority::Could;
  report.findings.push_back(f);

  // The raw literal is split around the DEL byte 0x7f, which is written unescaped, as are '/' and
  // the UTF-8 of é and 日. The empty type is still written and counted under the key "".
  expect_text(output::report_json(report, all_of(report)),
              R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 1,
    "completeCount": 0,
    "incompleteCount": 1,
    "findingCount": 1,
    "countsByType": {
      "": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-\"Q\"",
      "title": "back\\slash/slash",
      "type": "",
      "requiredStages": [
        "\b\f\n\r\t"
      ],
      "stages": {
        "\u0001\u001f": {
          "complete": true,
          "evidence": [
            {
              "path": "d)"
              "\x7f"
              R"(/é.md",
              "line": 0
            },
            {
              "url": "日 \u001b"
            }
          ]
        }
      }
    }
  ],
  "findings": [
    {
      "code": "misplaced_tag",
      "severity": "could",
      "requirementId": "REQ-\"Q\"",
      "stage": ")"
              "\x7f"
              R"(",
      "criterion": "tag-placement",
      "path": "a/b\\c.rs",
      "line": 18446744073709551615,
      "suggestedRevision": "line\nbreak",
      "message": "tab\there \"quoted\" \\ \u0002"
    }
  ]
})");
}

TEST(ReportJson, IllFormedUtf8IsReplacedNotFatal) {
  trace::TraceReport report;
  trace::Finding f;
  f.code = trace::SCAN_ERROR;
  f.message = "bad \xFF byte";
  f.path = "src/\xC3.rs";
  report.findings.push_back(f);
  // With no requirements shown, findings are still written. The stray 0xFF and the lone 0xC3 lead
  // byte each become U+FFFD (EF BF BD) rather than failing the call.
  const auto text = output::report_json(report, {});
  EXPECT_NE(text.find(R"("path": "src/)"
                      "\xEF\xBF\xBD"
                      R"(.rs",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("message": "bad )"
                      "\xEF\xBF\xBD"
                      R"( byte")"),
            std::string::npos)
      << text;
}

TEST(BuildJsonDoc, FilterWithNothingShown) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A-1", "SAFETY", {})};
  const auto report = trace::build_report(m, {});
  // The filter's lists are written as groups, ids and effectiveIds between summary and
  // requirements. With a filter, counts cover only what is shown, here nothing, so REQ-A-1 is not
  // counted.
  const output::ReportFilter filter{{"core"}, {}, {"REQ-A-1", "REQ-A-2"}};
  expect_text(output::build_json_doc(report, {}, {}, &filter), R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 0,
    "completeCount": 0,
    "incompleteCount": 0,
    "findingCount": 0
  },
  "filter": {
    "groups": [
      "core"
    ],
    "ids": [],
    "effectiveIds": [
      "REQ-A-1",
      "REQ-A-2"
    ]
  },
  "requirements": [],
  "findings": []
})");
}

TEST(BuildJsonDoc, SummaryCountsWithAndWithoutFilter) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A", "T", {}), req("REQ-B", "T", {"doc"}), req("REQ-C", "U", {}),
                    req("REQ-D", std::nullopt, {})};
  const auto report = trace::build_report(m, {});
  // Only REQ-B requires a stage, so its missing doc is the only finding, and findings[0] below is
  // valid.
  ASSERT_EQ(report.findings.size(), 1u);
  const auto& reqs = report.requirements;  // REQ-A, REQ-B, REQ-C, REQ-D
  const output::ReportFilter filter;

  struct Case {
    std::string_view name;
    std::vector<const trace::RequirementTrace*> shown;
    std::vector<const trace::Finding*> findings;
    const output::ReportFilter* filter;
    nlohmann::json summary;
  };
  // Without a filter, the requirement counts and countsByType cover the whole report (4
  // requirements, T twice, U once) whatever is shown. With a filter they cover only the shown
  // ones. findingCount counts the findings passed in.
  const Case cases[] = {
      {"no filter counts the whole report",
       {&reqs[1]},
       {},
       nullptr,
       {{"requirementCount", 4},
        {"completeCount", 3},
        {"incompleteCount", 1},
        {"findingCount", 0},
        {"countsByType", {{"T", 2}, {"U", 1}}}}},
      {"filter counts the shown requirements",
       {&reqs[1], &reqs[0]},
       {&report.findings[0]},
       &filter,
       {{"requirementCount", 2},
        {"completeCount", 1},
        {"incompleteCount", 1},
        {"findingCount", 1},
        {"countsByType", {{"T", 2}}}}},
      {"untyped shown requirements leave countsByType out",
       {&reqs[3]},
       {},
       &filter,
       {{"requirementCount", 1},
        {"completeCount", 1},
        {"incompleteCount", 0},
        {"findingCount", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc =
        nlohmann::json::parse(output::build_json_doc(report, c.shown, c.findings, c.filter));
    EXPECT_EQ(doc["summary"], c.summary);
    EXPECT_EQ(doc.contains("filter"), c.filter != nullptr);
    // Requirements are written in the order of the shown list, not re-sorted by id.
    ASSERT_EQ(doc["requirements"].size(), c.shown.size());
    for (std::size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(doc["requirements"][i]["id"], c.shown[i]->id);
  }
}

TEST(ReportJson, ShowsSomeRequirementsButEveryFinding) {
  manifest::Manifest m;
  m.requirements = {req("REQ-A", std::nullopt, {"doc"}), req("REQ-B", std::nullopt, {"doc"})};
  const auto report = trace::build_report(m, {});
  // report_json counts the whole report and writes both missing-doc findings even though only
  // REQ-B is shown.
  const auto doc = nlohmann::json::parse(output::report_json(report, {&report.requirements[1]}));
  EXPECT_EQ(doc["summary"]["requirementCount"], 2);
  EXPECT_EQ(doc["summary"]["findingCount"], 2);
  EXPECT_EQ(doc["findings"].size(), 2u);
  EXPECT_EQ(doc["requirements"].size(), 1u);
  EXPECT_EQ(doc["requirements"][0]["id"], "REQ-B");

  // The findings are passed in reverse order, and report_json_selected keeps that order and adds
  // no filter block.
  const auto selected = nlohmann::json::parse(
      output::report_json_selected(report, {}, {&report.findings[1], &report.findings[0]}));
  EXPECT_EQ(selected["findings"][0]["requirementId"], "REQ-B");
  EXPECT_EQ(selected["findings"][1]["requirementId"], "REQ-A");
  EXPECT_FALSE(selected.contains("filter"));
}

}  // namespace
