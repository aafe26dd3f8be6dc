#include "placement.hpp"

#include <sys/stat.h>

#include "process.hpp"
#include "symbols_by_hand.hpp"
#include "temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Kind = placement::PlacementIssue::Kind;
using placement::ModuleBannerSetting;
using placement::PlacementIssue;
using placement::StageClass;
using symbols::ItemKind;

constexpr std::string_view kTestDescription =
    "a function, type, module, or block that can hold a test";

std::string kind_name(const std::optional<PlacementIssue>& issue) {
  if (!issue) return "none";
  switch (issue->kind) {
    case Kind::NotAttached:
      return "NotAttached";
    case Kind::ModuleBanner:
      return "ModuleBanner";
    case Kind::WrongItem:
      return fmt::format("WrongItem({}, line {})", issue->item ? issue->item->name : "?",
                         issue->item ? issue->item->line : 0);
    case Kind::MarkdownCodeStage:
      return "MarkdownCodeStage";
    case Kind::MarkdownNoContent:
      return "MarkdownNoContent";
  }
  return "?";
}

scan::Tag tag_at(std::string stage, std::size_t line, std::string id = "REQ-A",
                 std::string path = "src/x.rs") {
  return scan::Tag{std::move(stage), std::move(id), std::move(path), line};
}

// ---------------------------------------------------------------------------
// Stage classes and item kinds

TEST(Placement, StageClassAndDescription) {
  struct Case {
    std::string_view stage;
    StageClass want;
    std::string_view description;
  };
  const Case cases[] = {
      {"doc", StageClass::Documentation, "a documented item or documentation context"},
      {"impl", StageClass::Declaration, "a function, type, or value declaration"},
      {"unit", StageClass::Test, kTestDescription},
      {"int", StageClass::Test, kTestDescription},
      {"qc", StageClass::Documentation, "a documented item or documentation context"},
      // Exact comparison: another letter case is just some other stage.
      {"Impl", StageClass::Documentation, "a documented item or documentation context"},
      {"UNIT", StageClass::Documentation, "a documented item or documentation context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(placement::stage_class(c.stage), c.want);
    EXPECT_EQ(placement::class_description(placement::stage_class(c.stage)), c.description);
  }
}

TEST(Placement, ItemFitsRefusesOnlyValueDeclarationsForTests) {
  const ItemKind kinds[] = {ItemKind::Function, ItemKind::TypeModuleBlock,
                            ItemKind::ValueDeclaration, ItemKind::Statement};
  for (const StageClass cls :
       {StageClass::Documentation, StageClass::Declaration, StageClass::Test}) {
    for (const ItemKind kind : kinds) {
      SCOPED_TRACE(fmt::format("class {} kind {}", static_cast<int>(cls), static_cast<int>(kind)));
      const bool want = !(cls == StageClass::Test && kind == ItemKind::ValueDeclaration);
      EXPECT_EQ(placement::item_fits(cls, kind), want);
    }
  }
}

// ---------------------------------------------------------------------------
// Messages: the texts are part of the product, compared whole.

TEST(Placement, IssueMessagesExact) {
  struct Case {
    PlacementIssue issue;
    std::string_view stage;
    std::string_view want;
  };
  const Case cases[] = {
      {{Kind::NotAttached, {}},
       "impl",
       "impl tag is not attached to an evidence item: a function, type, or value declaration "
       "must start on this line or directly below it, separated only by blank, comment, or "
       "attribute lines"},
      {{Kind::ModuleBanner, {}},
       "unit",
       "unit tag sits in the file's comment header, attached to no item; a module banner is not "
       "unit evidence (allow it with [placement].module_banner = \"accept\")"},
      {{Kind::WrongItem, symbols::Item{"LIMIT", ItemKind::ValueDeclaration, 12}},
       "unit",
       "unit tag attaches to `LIMIT` at line 12, which is a value declaration; unit evidence "
       "must be a function, type, module, or block that can hold a test"},
      {{Kind::MarkdownCodeStage, {}},
       "int",
       "int tag is in a Markdown file, which carries no code items; only doc and custom-stage "
       "evidence lives in prose"},
      {{Kind::MarkdownNoContent, {}}, "qc", "qc tag has no documentation content around it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(placement::issue_message(c.issue, c.stage, placement::stage_class(c.stage)), c.want);
  }
}

// ---------------------------------------------------------------------------
// Markdown rules

TEST(Placement, IsMarkdownFile) {
  manifest::Manifest m;
  m.extensions = {{"mdx", scan::ScanLanguage::Markdown},
                  {"kt", scan::ScanLanguage::Cpp},
                  {"txt", scan::ScanLanguage::Markdown}};
  struct Case {
    std::string_view path;
    bool want;
  };
  const Case cases[] = {
      {"README.md", true},
      {"README.MD", true},
      {"docs/guide.markdown", true},
      {"docs/Guide.MarkDown", true},
      {"docs/page.mdx", true},  // custom extension of the markdown family
      {"docs/PAGE.MDX", true},
      {"src/App.kt", false},  // custom extension of a code family
      {"src/lib.rs", false},
      {"docs/.md", false},  // only dot leads the name: no extension
      {".md", false},
      {"docs.md/notes", false},  // only the final component counts
      {"notes.", false},
      {"..", false},
      {"archive.md.yml", false},
      {"Makefile", false},
      // Judged by extension only, although the scan reads this name as CMake.
      {"CMakeLists.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(placement::is_markdown_file(c.path, m), c.want);
  }
}

TEST(Placement, LineWithoutProse) {
  struct Case {
    std::string_view line;
    bool want;  // true: no prose
  };
  const Case cases[] = {
      {"", true},
      {"   \t ", true},
      {"\u3000\u00a0", true},  // Unicode white space only
      {"[doc->REQ-A-001]", true},
      {"  [doc->REQ-A-001]  [impl->REQ-B]  ", true},
      {"<!-- [doc->REQ-A] -->", true},
      {"<!-- note -->", false},
      {"<!---->", true},
      {"<!-- -->-->", true},
      {"x]", false},  // a closing bracket at depth 0 stays
      {"]", false},
      {"[x [y] z]", true},  // nested brackets hide everything inside
      {"text [unclosed and more", false},
      {"[unclosed and more", true},  // an unclosed bracket hides the rest
      {"[a] b", false},
      {"- [x] done", false},
      {"[link](https://example.com)", false},
      {"Prose line.", false},
      // Removal is one left-to-right pass per marker, not repeated.
      {"<<!--!--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("'{}'", c.line));
    EXPECT_EQ(placement::line_without_prose(c.line), c.want);
  }
}

TEST(Placement, MarkdownContentLines) {
  struct Case {
    std::string_view text;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {}},
      {"prose", {1}},
      {"prose\n", {1}},
      {"[doc->REQ-A]\n\nSome words.\n<!-- x -->\n", {3, 4}},
      {"a\r\n\r\nb\r\n", {1, 3}},
      {"[doc->REQ-A]\n<!-- [doc->REQ-B] -->\n[x]\n   \n", {}},
      // A lone carriage return does not end a line.
      {"[a]\rb\n[c]", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("'{}'", c.text));
    EXPECT_EQ(placement::markdown_content_lines(c.text), c.want);
  }
}

TEST(Placement, MarkdownIssue) {
  const std::vector<std::size_t> prose_far_away = {200};
  const std::vector<std::size_t> no_prose;
  struct Case {
    std::string_view stage;
    const std::vector<std::size_t>* content;
    std::optional<Kind> want;
  };
  const Case cases[] = {
      {"doc", &prose_far_away, std::nullopt},
      {"qc", &prose_far_away, std::nullopt},
      {"doc", &no_prose, Kind::MarkdownNoContent},
      {"qc", &no_prose, Kind::MarkdownNoContent},
      {"impl", &prose_far_away, Kind::MarkdownCodeStage},
      {"unit", &prose_far_away, Kind::MarkdownCodeStage},
      {"int", &no_prose, Kind::MarkdownCodeStage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const auto issue = placement::markdown_issue(*c.content, tag_at(std::string(c.stage), 1));
    EXPECT_EQ(issue.has_value(), c.want.has_value());
    if (issue && c.want) {
      EXPECT_EQ(issue->kind, *c.want);
    }
  }
}

// ---------------------------------------------------------------------------
// Code files, judged against hand-built indexes

using test_support::by_hand;

// 1-2 comments, 3 a code line that records no item, 4 blank, 5-7 fn main,
// 8 blank, 9 a comment below the last item.
test_support::HandIndex banner_then_code() {
  return by_hand({{"main", 5, 7, ItemKind::Function}}, {1, 2, 9}, {4, 8}, 3);
}

// 1 comment, 2 blank, 3 comment, 4-6 the first item.
test_support::HandIndex header_above_item(ItemKind kind) {
  return by_hand({{"MAX", 4, 6, kind}}, {1, 3}, {2}, 4);
}

// 1 code, 2 comment, 3 LIMIT, 4 comment, 5 a statement, 6 blank,
// 7-11 fn outer, holding at 8 a comment and at 9 a nested value declaration.
test_support::HandIndex constant_statement_function() {
  return by_hand({{"LIMIT", 3, 3, ItemKind::ValueDeclaration},
                  {"print!(..)", 5, 5, ItemKind::Statement},
                  {"outer", 7, 11, ItemKind::Function},
                  {"inner", 9, 9, ItemKind::ValueDeclaration}},
                 {2, 4, 8}, {6}, 1);
}

TEST(Placement, CodeIssue) {
  struct Case {
    std::string_view what;
    test_support::HandIndex index;
    std::string_view stage;
    std::size_t line;
    ModuleBannerSetting banner;
    std::string want;
  };
  const auto reject = ModuleBannerSetting::Reject;
  const auto accept = ModuleBannerSetting::Accept;
  const Case cases[] = {
      {"impl banner, reject", banner_then_code(), "impl", 1, reject, "ModuleBanner"},
      {"impl banner, accept", banner_then_code(), "impl", 1, accept, "none"},
      {"unit banner, reject", banner_then_code(), "unit", 2, reject, "ModuleBanner"},
      {"int banner, accept", banner_then_code(), "int", 2, accept, "none"},
      {"doc banner, reject", banner_then_code(), "doc", 1, reject, "none"},
      {"custom banner, reject", banner_then_code(), "qc", 1, reject, "none"},
      {"below the last item", banner_then_code(), "impl", 9, reject, "NotAttached"},
      {"below the last item, accept", banner_then_code(), "impl", 9, accept, "NotAttached"},
      {"doc below the last item", banner_then_code(), "doc", 9, reject, "NotAttached"},
      {"blank line above main", banner_then_code(), "unit", 4, reject, "none"},
      {"header tag attaches to the first item", header_above_item(ItemKind::Function), "impl", 1,
       reject, "none"},
      {"header tag above a constant is judged by it", header_above_item(ItemKind::ValueDeclaration),
       "unit", 1, accept, "WrongItem(MAX, line 4)"},
      {"unit above a top-level constant", constant_statement_function(), "unit", 2, reject,
       "WrongItem(LIMIT, line 3)"},
      {"int above a top-level constant", constant_statement_function(), "int", 2, reject,
       "WrongItem(LIMIT, line 3)"},
      {"impl above a top-level constant", constant_statement_function(), "impl", 2, reject, "none"},
      {"unit on the constant's own line", constant_statement_function(), "unit", 3, reject,
       "WrongItem(LIMIT, line 3)"},
      {"unit above a statement", constant_statement_function(), "unit", 4, reject, "none"},
      {"impl above a statement", constant_statement_function(), "impl", 4, reject, "none"},
      {"unit above a nested constant", constant_statement_function(), "unit", 8, reject, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        kind_name(placement::code_issue(*c.index, tag_at(std::string(c.stage), c.line), c.banner)),
        c.want);
  }
}

TEST(Placement, CodeIssueWrongItemMessageNamesTheConstant) {
  const auto issue = placement::code_issue(*constant_statement_function(), tag_at("unit", 2),
                                           ModuleBannerSetting::Reject);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(placement::issue_message(*issue, "unit", StageClass::Test),
            "unit tag attaches to `LIMIT` at line 3, which is a value declaration; unit evidence "
            "must be a function, type, module, or block that can hold a test");
}

// A name within the bound is shown whole, byte for byte; a longer one is
// cut at 200 characters, not bytes, and never inside a character.
TEST(Placement, CodeIssueWrongItemMessageCutsALongName) {
  const std::string at_bound = std::string(199, 'a') + "\u00e9";
  struct Case {
    std::string_view what;
    std::string name, shown;
  };
  const Case cases[] = {
      {"200 characters, 201 bytes", at_bound, at_bound},
      {"201 characters", at_bound + "b", at_bound + "\u2026"},
      {"a megabyte", at_bound + std::string(1'000'000, 'b'), at_bound + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto index = by_hand({{c.name, 2, 2, ItemKind::ValueDeclaration}}, {}, {}, 2);
    const auto issue =
        placement::code_issue(*index, tag_at("unit", 1), ModuleBannerSetting::Reject);
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(placement::issue_message(*issue, "unit", StageClass::Test),
              fmt::format("unit tag attaches to `{}` at line 2, which is a value declaration; unit "
                          "evidence must be {}",
                          c.shown, kTestDescription));
  }
}

// ---------------------------------------------------------------------------
// The whole check, on files in a temporary repository

manifest::Manifest manifest_with(std::vector<std::pair<std::string, manifest::Priority>> reqs) {
  manifest::Manifest m;
  m.roots = {"."};
  for (auto& [id, priority] : reqs) {
    manifest::Requirement r;
    r.id = id;
    r.priority = priority;
    r.required_stages = {"doc", "impl", "unit"};
    m.requirements.push_back(std::move(r));
  }
  return m;
}

// "<path>:<line> <stage> <severity>" per finding, in outcome order.
std::vector<std::string> finding_lines(const placement::PlacementOutcome& outcome) {
  std::vector<std::string> lines;
  for (const trace::Finding& f : outcome.findings)
    lines.push_back(fmt::format("{}:{} {} {}", f.path.value_or("-"), f.line.value_or(0),
                                f.stage.value_or("-"), manifest::priority_name(f.severity)));
  return lines;
}

constexpr manifest::Priority kMust = manifest::Priority::Must;

// Misplaced in Markdown (code stage, no prose) and in TLA (skipped).
void write_misplaced_files(const test_support::TempDir& repo) {
  repo.write("docs/empty.md", "[doc->REQ-A]\n");
  repo.write("docs/code.md", "Words.\n[impl->REQ-A]\n");
  repo.write("spec/model.tla", "\\* [impl->REQ-A]\n");
}

scan::ScanResult misplaced_scan() {
  return {{tag_at("doc", 1, "REQ-A", "docs/empty.md"), tag_at("impl", 2, "REQ-A", "docs/code.md"),
           tag_at("impl", 1, "REQ-A", "spec/model.tla")},
          {},
          {}};
}

TEST(PlacementCheck, EnforceOffAndUndeclaredTagsJudgeNothing) {
  test_support::TempDir repo;
  write_misplaced_files(repo);
  const manifest::Manifest declared = manifest_with({{"REQ-A", kMust}});
  // The baseline: the files really are misplaced, and the TLA file counts.
  const auto on = placement::check(repo.path(), declared, misplaced_scan());
  EXPECT_EQ(on.findings.size(), 2u);
  EXPECT_EQ(on.skipped_files, 1u);

  manifest::Manifest enforce_off = declared;
  enforce_off.placement.enforce = placement::EnforceSetting::Off;
  // The files only hold tags of REQ-A, which this manifest does not declare.
  const manifest::Manifest undeclared = manifest_with({{"REQ-OTHER", kMust}});
  struct Case {
    std::string_view what;
    const manifest::Manifest* manifest;
  };
  const Case cases[] = {{"enforce off", &enforce_off}, {"undeclared only", &undeclared}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = placement::check(repo.path(), *c.manifest, misplaced_scan());
    EXPECT_TRUE(outcome.findings.empty());
    EXPECT_EQ(outcome.skipped_files, 0u);
  }
}

TEST(PlacementCheck, FindingFieldsAndSeverity) {
  test_support::TempDir repo;
  repo.write("docs/a.md", "[doc->REQ-S]\n");
  const manifest::Manifest m = manifest_with({{"REQ-S", manifest::Priority::Should}});
  const scan::ScanResult scan{{tag_at("doc", 1, "REQ-S", "docs/a.md")}, {}, {}};
  const auto outcome = placement::check(repo.path(), m, scan);
  ASSERT_EQ(outcome.findings.size(), 1u);
  const trace::Finding want{.code = trace::MISPLACED_TAG,
                            .message = "doc tag has no documentation content around it",
                            .requirement_id = "REQ-S",
                            .stage = "doc",
                            .path = "docs/a.md",
                            .line = 1,
                            .criterion = "tag-placement",
                            .suggested_revision = std::nullopt,
                            .severity = manifest::Priority::Should};
  EXPECT_EQ(outcome.findings[0], want);
}

TEST(PlacementCheck, FilesWithoutIndexCountOnceEach) {
  test_support::TempDir repo;
  repo.write("spec/model.tla", "\\* [impl->REQ-A]\n\\* [doc->REQ-A]\n\\* [unit->REQ-A]\n");
  repo.write("src/broken.rs", "// [impl->REQ-A]\nfn ok() {}\n\nfn broken( {\n");
  repo.write("src/App.kt", "// [impl->REQ-A]\nfun main() {}\n");
  repo.write("docs/page.mdx", "[impl->REQ-A]\n");
  manifest::Manifest m = manifest_with({{"REQ-A", kMust}});
  m.extensions = {{"kt", scan::ScanLanguage::Cpp}, {"mdx", scan::ScanLanguage::Markdown}};
  const scan::ScanResult scan{
      {tag_at("impl", 1, "REQ-A", "spec/model.tla"), tag_at("doc", 2, "REQ-A", "spec/model.tla"),
       tag_at("unit", 3, "REQ-A", "spec/model.tla"), tag_at("impl", 1, "REQ-A", "src/broken.rs"),
       tag_at("impl", 1, "REQ-A", "src/App.kt"), tag_at("impl", 1, "REQ-A", "docs/page.mdx")},
      {},
      {}};
  const auto outcome = placement::check(repo.path(), m, scan);
  // TLA, the file with a syntax error and the custom code extension are
  // skipped; the custom Markdown extension is judged by the Markdown rules.
  EXPECT_EQ(outcome.skipped_files, 3u);
  EXPECT_EQ(finding_lines(outcome), std::vector<std::string>{"docs/page.mdx:1 impl must"});
}

TEST(PlacementCheck, UnreadableAndEscapingPathsArePassedOver) {
  test_support::TempDir repo;
  repo.write("inside/docs/bad.md", "[doc->REQ-A]\n\xff\xfe\n");
  // A misplaced tag outside the repository must never be judged.
  repo.write("outside.md", "[impl->REQ-A]\n");
  const fs::path root = repo.path() / "inside";
  const manifest::Manifest m = manifest_with({{"REQ-A", kMust}});
  const scan::ScanResult scan{
      {tag_at("doc", 1, "REQ-A", "docs/missing.md"), tag_at("doc", 1, "REQ-A", "docs/bad.md"),
       tag_at("impl", 1, "REQ-A", "src/missing.rs"), tag_at("impl", 1, "REQ-A", "../outside.md"),
       tag_at("impl", 1, "REQ-A", "docs/../../outside.md"),
       tag_at("impl", 1, "REQ-A", (repo.path() / "outside.md").string())},
      {},
      {}};
  const auto outcome = placement::check(root, m, scan);
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_EQ(outcome.skipped_files, 0u);
}

// A walk under a root that leads out and back in ("docs/../docs", or
// "../<repository dir>") keeps the ".." in its paths; those tags were once
// never judged. The path is checked by where it leads, not by its spelling.
TEST(PlacementCheck, PathsThatLeaveAndComeBackInAreJudged) {
  test_support::TempDir repo;
  repo.write("docs/a.md", "[doc->REQ-A]\n");
  repo.write("b.md", "[doc->REQ-A]\n");
  const std::string back_in = "../" + repo.path().filename().string() + "/b.md";
  const scan::ScanResult scan{
      {tag_at("doc", 1, "REQ-A", "docs/../docs/a.md"), tag_at("doc", 1, "REQ-A", back_in)}, {}, {}};
  const auto outcome = placement::check(repo.path(), manifest_with({{"REQ-A", kMust}}), scan);
  EXPECT_EQ(finding_lines(outcome),
            (std::vector<std::string>{back_in + ":1 doc must", "docs/../docs/a.md:1 doc must"}));
}

// A tagged file replaced by a FIFO, or by a link out of the repository,
// after the scan: not read (an open would block, or show what lies outside),
// no finding, not counted.
TEST(PlacementCheck, FileSwappedAfterTheScanIsPassedOver) {
  test_support::TempDir repo;
  test_support::TempDir outside;
  outside.write("secret.md", "TOKEN=hunter2\n[impl->REQ-A]\n");
  ASSERT_EQ(::mkfifo((repo.path() / "fifo.md").c_str(), 0644), 0);
  fs::create_symlink(outside.path() / "secret.md", repo.path() / "leak.md");
  const scan::ScanResult scan{
      {tag_at("impl", 2, "REQ-A", "fifo.md"), tag_at("impl", 2, "REQ-A", "leak.md")}, {}, {}};
  const auto outcome = placement::check(repo.path(), manifest_with({{"REQ-A", kMust}}), scan);
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_EQ(outcome.skipped_files, 0u);
}

// A file whose name is not UTF-8, walked or listed by git, is reported under
// its lossy path and judged by its content: its misplaced tag gives a finding.
TEST(PlacementCheck, FileNamedInInvalidUtf8IsJudged) {
  test_support::TempDir repo;
  repo.write("\xffx.md", "Words.\n[impl->REQ-A]\n");
  const manifest::Manifest m = manifest_with({{"REQ-A", kMust}});
  for (const auto mode : {manifest::GitStrategy::Off, manifest::GitStrategy::Auto}) {
    SCOPED_TRACE(static_cast<int>(mode));
    if (mode == manifest::GitStrategy::Auto) {
      platform::Command init;
      init.program = "git";
      init.args = {"init", "-q", repo.path().native()};
      const auto r = platform::run_process(init);
      ASSERT_TRUE(r && r->success());
    }
    const scan::ScanResult scan =
        scan::scan_repository(repo.path(), {"."}, {}, {}, mode, manifest::known_stages(m));
    ASSERT_EQ(scan.tags.size(), 1u);
    EXPECT_EQ(finding_lines(placement::check(repo.path(), m, scan)),
              std::vector<std::string>{"\xef\xbf\xbdx.md:2 impl must"});
  }
}

// Two files whose names read alike are reported under one path, and each
// tag is judged against its own file: a unit tag on a function in one, on a
// constant in the other. Judging either file for both, or each for the
// other, gives other findings. Regression: the second file was never read.
TEST(PlacementCheck, FilesWhoseNamesReadAlikeAreEachJudgedAlone) {
  test_support::TempDir repo;
  repo.write("a\xff.rs", "// [unit->REQ-A]\nfn f() {}\n");
  repo.write("a\xfe.rs", "// [unit->REQ-B]\nconst C: u32 = 1;\n");
  const manifest::Manifest m = manifest_with({{"REQ-A", kMust}, {"REQ-B", kMust}});
  for (const auto mode : {manifest::GitStrategy::Off, manifest::GitStrategy::Auto}) {
    SCOPED_TRACE(static_cast<int>(mode));
    if (mode == manifest::GitStrategy::Auto) {
      platform::Command init;
      init.program = "git";
      init.args = {"init", "-q", repo.path().native()};
      const auto r = platform::run_process(init);
      ASSERT_TRUE(r && r->success());
    }
    const scan::ScanResult scan =
        scan::scan_repository(repo.path(), {"."}, {}, {}, mode, manifest::known_stages(m));
    ASSERT_EQ(scan.tags.size(), 2u);
    const auto outcome = placement::check(repo.path(), m, scan);
    ASSERT_EQ(outcome.findings.size(), 1u);
    EXPECT_EQ(outcome.findings[0].requirement_id, "REQ-B");
    EXPECT_EQ(outcome.findings[0].path, "a\xef\xbf\xbd.rs");
  }
}

TEST(PlacementCheck, FindingsComeByPathBytesThenScanOrder) {
  test_support::TempDir repo;
  // a.js: the unit tag on line 3 sits above a constant; the one on line 9
  // lies below the last item.
  repo.write("a.js",
             "const x = 1;\n"
             "\n"
             "// [unit->REQ-A]\n"
             "const LIMIT = 5;\n"
             "function g() {\n"
             "  return 1;\n"
             "}\n"
             "\n"
             "// [impl->REQ-A]\n");
  repo.write("B.js", "function h() {}\n// [unit->REQ-B]\n");
  const manifest::Manifest m =
      manifest_with({{"REQ-A", kMust}, {"REQ-B", manifest::Priority::Could}});
  // Scan order puts a.js first, its tags apart (a tag of B.js, and one of
  // an undeclared requirement, stand between them); the outcome orders by
  // path bytes, then each file's tags in scan order.
  const scan::ScanResult scan{
      {tag_at("unit", 3, "REQ-A", "a.js"), tag_at("unit", 2, "REQ-B", "B.js"),
       tag_at("unit", 1, "REQ-GONE", "a.js"), tag_at("impl", 9, "REQ-A", "a.js")},
      {},
      {}};
  const auto outcome = placement::check(repo.path(), m, scan);
  EXPECT_EQ(outcome.skipped_files, 0u);
  EXPECT_EQ(
      finding_lines(outcome),
      (std::vector<std::string>{"B.js:2 unit could", "a.js:3 unit must", "a.js:9 impl must"}));
  ASSERT_EQ(outcome.findings.size(), 3u);
  EXPECT_EQ(outcome.findings[1].message,
            "unit tag attaches to `LIMIT` at line 4, which is a value declaration; unit evidence "
            "must be a function, type, module, or block that can hold a test");
  EXPECT_EQ(outcome.findings[2].message,
            "impl tag is not attached to an evidence item: a function, type, or value declaration "
            "must start on this line or directly below it, separated only by blank, comment, or "
            "attribute lines");
}

TEST(PlacementCheck, HeaderTagsInARealFile) {
  test_support::TempDir repo;
  repo.write("src/lib.rs",
             "// [impl->REQ-A]\n"
             "// [doc->REQ-A]\n"
             "\n"
             "use std::fmt;\n"
             "\n"
             "// [unit->REQ-A]\n"
             "\n"
             "pub fn run() {}\n");
  const scan::ScanResult scan{
      {tag_at("impl", 1, "REQ-A", "src/lib.rs"), tag_at("doc", 2, "REQ-A", "src/lib.rs"),
       tag_at("unit", 6, "REQ-A", "src/lib.rs")},
      {},
      {}};
  manifest::Manifest m = manifest_with({{"REQ-A", kMust}});
  EXPECT_EQ(finding_lines(placement::check(repo.path(), m, scan)),
            std::vector<std::string>{"src/lib.rs:1 impl must"});
  m.placement.module_banner = ModuleBannerSetting::Accept;
  EXPECT_TRUE(placement::check(repo.path(), m, scan).findings.empty());
}

// Regression: every tag of a block above a value declaration as long as its
// file repeated the whole name in its message; this 460 KB file made a
// report of 1.2 GB.
TEST(PlacementCheck, LongNameIsShownCutInEveryMessage) {
  constexpr std::size_t kTags = 20'000;
  std::string text;
  std::string left = "a";
  scan::ScanResult scan;
  for (std::size_t line = 1; line <= kTags; ++line) {
    text += "# [unit->REQ-A]\n";
    if (line > 1) left += ", a";
    scan.tags.push_back(tag_at("unit", line, "REQ-A", "src/names.py"));
  }
  text += left + " = 1\n";
  test_support::TempDir repo;
  repo.write("src/names.py", text);

  const auto outcome = placement::check(repo.path(), manifest_with({{"REQ-A", kMust}}), scan);
  ASSERT_EQ(outcome.findings.size(), kTags);
  const std::string want = fmt::format(
      "unit tag attaches to `{}\u2026` at line {}, which is a value declaration; unit evidence "
      "must be {}",
      left.substr(0, 200), kTags + 1, kTestDescription);
  for (const trace::Finding& f : outcome.findings) {
    ASSERT_EQ(f.message, want) << "line " << f.line.value_or(0);
  }
}

}  // namespace
