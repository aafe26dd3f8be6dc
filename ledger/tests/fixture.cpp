// The integration cases: one runs the whole library in-process on the
// fixture repository `example` and compares its report with
// example/expected.json; the other eighteen run the lineage-ledger program
// in the fixture repository or in a fresh temporary repository and check its
// exit status and output. main() hands the case table to the harness.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "json_value.hpp"
#include "manifest.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "text.hpp"
#include "trace.hpp"

// Defines a case function and records the line it is defined on, so that
// listings and reports point at the definition.
#define FIXTURE_CASE(name)                   \
  constexpr unsigned name##_line = __LINE__; \
  void name()

namespace fixture {

namespace fs = std::filesystem;
using json_value::compact;
using json_value::json;
using json_value::member;

// (path, url, line): orders evidence items by path, url, then line.
using EvidenceKey = std::tuple<std::string, std::string, std::uint64_t>;
// Up to five (key, compact value) pairs: code, requirementId, stage, path, line.
using FindingKey = std::vector<std::pair<std::string, std::string>>;

// The sign-off URL of the fixture's manifest (REQ-LOGIN-001, stage int).
constexpr std::string_view kFixtureSignoffUrl =
    "https://github.com/example/repo/issues/42#issuecomment-1234567890";

// Builds the path to the sibling "example" fixture repository from the LEDGER_PACKAGE_DIR macro;
// the ".." is kept in the path rather than resolved, so the path is valid only if that directory
// exists where the macro points.
fs::path fixture_root() {
  return fs::path(LEDGER_PACKAGE_DIR) / ".." / "example";
}

// Returns a copy stably sorted by "id", so two reports that list the same requirements in
// different orders line up index by index. Any value whose id is not a string sorts as the empty
// string, ahead of every real id, and such values keep their relative order.
std::vector<json> sorted_by_id(const std::vector<json>& values) {
  std::vector<json> sorted = values;
  auto id_of = [](const json& value) {
    const json& id = member(value, "id");
    return id.is_string() ? id.get_ref<const std::string&>() : std::string();
  };
  std::ranges::stable_sort(sorted, {}, id_of);
  return sorted;
}

// Collects the stage keys of both requirements into one sorted list with duplicates removed, so a
// stage that only one side has is still visited and compared. For example, produced {doc, impl}
// and expected {impl, unit} give doc, impl, unit.
std::vector<std::string> stage_names(const json& produced, const json& expected) {
  std::vector<std::string> names;
  for (const json* requirement : {&produced, &expected}) {
    const json& stages = member(*requirement, "stages");
    if (!stages.is_object()) continue;
    for (auto it = stages.begin(); it != stages.end(); ++it) names.push_back(it.key());
  }
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

EvidenceKey evidence_key(const json& item) {
  auto text = [&](std::string_view key) {
    const json& v = member(item, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  const json& line = member(item, "line");
  std::uint64_t number = 0;
  if (line.is_number_unsigned())
    number = line.get<std::uint64_t>();
  else if (line.is_number_integer() && line.get<std::int64_t>() >= 0)
    number = static_cast<std::uint64_t>(line.get<std::int64_t>());
  return {text("path"), text("url"), number};
}

// Projects a finding onto its identifying fields, each as compact JSON text, and skips null ones.
// Fields outside the five, such as any message text, therefore never affect the comparison, and a
// finding with only code and line yields a two-pair key.
FindingKey finding_key(const json& finding) {
  FindingKey key;
  for (std::string_view name : {"code", "requirementId", "stage", "path", "line"}) {
    const json& value = member(finding, name);
    if (!value.is_null()) key.emplace_back(std::string(name), compact(value));
  }
  return key;
}

namespace {

// The system's temporary directory as named, whether or not it exists yet:
// $TMPDIR when set, else /tmp. (std::filesystem::temp_directory_path would
// refuse a directory that does not exist, which the caller creates instead.)
fs::path os_temp_dir() {
  // An empty TMPDIR is treated like an unset one and falls back to /tmp.
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
}

}  // namespace

fs::path unique_temp_dir() {
  std::error_code error;
  // Absolute, so that a relative TMPDIR still gives the repository an
  // absolute path: the program runs inside it, and cases write its path.
  const fs::path temp = fs::absolute(os_temp_dir(), error);
  if (error) harness::fail(fmt::format("locate {}: {}", os_temp_dir().string(), error.message()));
  // The directory may not exist yet, so it is created here rather than required in advance.
  fs::create_directories(temp, error);
  if (error) harness::fail(fmt::format("create {}: {}", temp.string(), error.message()));

  // The clock value seeds the directory name. A negative count is refused before the cast, because
  // casting it to unsigned would wrap it to a huge number.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) harness::fail("the system clock reads earlier than 1970");
  auto nanos = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // Cases on other threads may read the same clock value; mkdir is atomic,
  // so a name that is taken already moves on to the next nanosecond.
  for (;;) {
    // The process id keeps separate test processes apart; the nanosecond counter keeps directories
    // apart within one process.
    fs::path dir = temp / fmt::format("lineage-ledger-test-{}-{}", ::getpid(), nanos);
    // Mode 0777 is still narrowed by the process umask. Any error other than EEXIST fails the case
    // instead of retrying.
    if (::mkdir(dir.c_str(), 0777) == 0) return dir;
    if (errno != EEXIST)
      harness::fail(fmt::format("create {}: {}", dir.string(), platform::os_error_text(errno)));
    ++nanos;
  }
}

namespace {

// --- Reading results ------------------------------------------------------

json parse_json(std::string_view bytes, std::string_view what,
                harness::SourceLocation where = harness::SourceLocation::current()) {
  // The failure is reported at the caller's location, because `where` defaults to the call site of
  // parse_json itself.
  auto parsed = json_value::parse(bytes);
  if (!parsed) harness::fail(fmt::format("{} is not valid JSON: {}", what, parsed.error()), where);
  return std::move(*parsed);
}

// The value itself when it is an array; fails the case otherwise.
const json& as_array(const json& value, std::string_view what,
                     harness::SourceLocation where = harness::SourceLocation::current()) {
  // Returns a reference to the same value, so callers may iterate it in place; the failure message
  // shows what was found instead.
  if (!value.is_array())
    harness::fail(fmt::format("a required value is missing: {} is not an array (it is {})", what,
                              compact(value)),
                  where);
  return value;
}

void check_json_eq(const json& produced, const json& expected, std::string_view message = {},
                   harness::SourceLocation where = harness::SourceLocation::current()) {
  // Compares with json_value::equal and, on a mismatch, hands the harness both compact texts and
  // the operator "==" so the report shows both sides.
  if (!json_value::equal(produced, expected))
    harness::fail(
        harness::Failure{std::string(message), compact(produced), compact(expected), "==", where});
}

void write_file(const fs::path& path, std::string_view content,
                harness::SourceLocation where = harness::SourceLocation::current()) {
  // Opens the file in binary mode and truncates it, so bytes are written exactly as given and any
  // earlier content is replaced.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The stream state is checked after opening, after writing and after closing, so a failure at
  // any of the three steps reaches the single error branch below.
  if (file) file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (file) file.close();
  if (!file)
    harness::fail(fmt::format("write {}: {}", path.string(), platform::os_error_text(errno)),
                  where);
}

void create_dirs(const fs::path& path,
                 harness::SourceLocation where = harness::SourceLocation::current()) {
  std::error_code error;
  // Existing directories are not an error; only a real failure to create one fails the case.
  fs::create_directories(path, error);
  if (error) harness::fail(fmt::format("create {}: {}", path.string(), error.message()), where);
}

// --- Running the program ----------------------------------------------------

enum class Streams : bool { captured, inherited };

struct Run {
  std::optional<int> exit_code;  // absent when ended by a signal
  std::string out;               // raw bytes; empty for an inherited run
  std::string err;
};

Run run_binary(const fs::path& dir, std::vector<std::string> args, Streams streams,
               harness::SourceLocation where = harness::SourceLocation::current()) {
  // Every run starts LEDGER_CLI_PATH with the given arguments, using `dir` as its working
  // directory.
  platform::Command command;
  command.program = LEDGER_CLI_PATH;
  command.args = std::move(args);
  command.cwd = dir;
  // In an inherited run the child shares the test's own stdin, stdout and stderr, so nothing is
  // captured and out and err come back empty.
  if (streams == Streams::inherited) {
    command.stdin_mode = platform::Input::Inherit;
    command.stdout_mode = platform::Output::Inherit;
    command.stderr_mode = platform::Output::Inherit;
  }
  // The command line is echoed before the run so a failing case's log shows how to repeat it by
  // hand.
  harness::println("$ cd {} && {} {}", dir.string(), command.program, fmt::join(command.args, " "));
  auto result = platform::run_process(command);
  // Failing to start the process at all fails the case here, as opposed to the program running and
  // exiting non-zero.
  if (!result) harness::fail(fmt::format("run binary: {}", result.error()), where);
  Run run{result->exit_code, std::move(result->stdout_text), std::move(result->stderr_text)};
  harness::println("exit code: {}", harness::show(run.exit_code));
  if (streams == Streams::captured)
    harness::println("--- stdout ---\n{}\n--- stderr ---\n{}", text::lossy_utf8(run.out),
                     text::lossy_utf8(run.err));
  return run;
}

// The exit-status forms "equal to 0" and "equal to 1".
void check_exit_code(const Run& run, int code,
                     harness::SourceLocation where = harness::SourceLocation::current()) {
  // Both sides are optionals, so a run ended by a signal (no exit code) never equals 0 or 1.
  harness::check_eq(run.exit_code, std::optional<int>(code), {}, where);
}

// The form "not 0": no exit code at all (a signal) also passes.
void check_exit_not_zero(const Run& run,
                         harness::SourceLocation where = harness::SourceLocation::current()) {
  // Comparing optionals, an absent exit code differs from 0, which is why a signal counts as "not
  // 0".
  harness::check_ne(run.exit_code, std::optional<int>(0), {}, where);
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Runs `check` in `dir`, whose manifest is already written, and expects a
// manifest error that mentions `needle`.
void check_manifest_error_run(const fs::path& dir, std::string_view needle) {
  // Both strings must appear in stderr: the generic code "manifest_error" and the case-specific
  // needle, so a different kind of failure does not pass.
  const Run run = run_binary(dir, {"check"}, Streams::captured);
  check_exit_not_zero(run);
  const std::string err = text::lossy_utf8(run.err);
  harness::check(contains(err, "manifest_error"), fmt::format("stderr: {}", err));
  harness::check(contains(err, needle), fmt::format("stderr: {}", err));
}

}  // namespace

void assert_manifest_error(std::string_view manifest, std::string_view needle) {
  // Each call gets its own fresh directory, and the manifest is written under
  // manifest::MANIFEST_FILE_NAME before the program runs there.
  const fs::path dir = unique_temp_dir();
  write_file(dir / manifest::MANIFEST_FILE_NAME, manifest);
  check_manifest_error_run(dir, needle);
}

namespace {

// --- The manifests the cases write --------------------------------------

#define FIXTURE_URL_LINE "url = \"https://example.com/signoff\"\n"

// Declares the custom stage qc and names it only in the policy's required_stages; the requirement
// lists no stages of its own. The case at 477 expects its first required stage to be "qc".
constexpr std::string_view kPolicyCustomStage =
    "[stages.qc]\n"
    "[policy]\n"
    "required_stages = [\"qc\"]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n";
// Each assertion pins the byte length of its manifest text, so an accidental edit of the text
// stops the build.
static_assert(kPolicyCustomStage.size() == 80);

// Restricts scanning to the docs directory and makes doc the requirement's only required stage.
constexpr std::string_view kDocsOnlyDoc =
    "[scan]\n"
    "roots = [\"docs\"]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "required_stages = [\"doc\"]\n";
static_assert(kDocsOnlyDoc.size() == 84);

// The same tag as kRequirementDoc below except for the spaces around "->"; the case at 488 expects
// a parse_error for this form.
constexpr std::string_view kMalformedTagDoc = "[doc -> REQ-A-001]\n";
static_assert(kMalformedTagDoc.size() == 19);

// The same requirement id declared twice; the program is expected to report "duplicate".
constexpr std::string_view kDuplicateIds =
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n";
static_assert(kDuplicateIds.size() == 68);

// Requires the stage smoke, which no [stages] table declares; the expected text is "invalid
// stage".
constexpr std::string_view kUnknownStage =
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "required_stages = [\"smoke\"]\n";
static_assert(kUnknownStage.size() == 62);

// A quoted key lets an upper-case custom stage name through TOML; the program is expected to
// reject the name itself.
constexpr std::string_view kUpperCaseStage =
    "[stages.\"QC\"]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n";
static_assert(kUpperCaseStage.size() == 48);

// Declares a custom stage named impl, which is also one of the stages the fixture trace reports.
constexpr std::string_view kBuiltinStageCollision =
    "[stages.impl]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n";
static_assert(kBuiltinStageCollision.size() == 48);

constexpr std::string_view kSignoffUndeclaredRequirement =
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "[[signoffs]]\n"
    "requirement = \"REQ-Z-999\"\n"
    "stage = \"int\"\n" FIXTURE_URL_LINE;

constexpr std::string_view kSignoffUndeclaredStage =
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "[[signoffs]]\n"
    "requirement = \"REQ-A-001\"\n"
    "stage = \"smoke\"\n" FIXTURE_URL_LINE;

// The url holds only spaces; the expected message is "empty url", so the program must treat blank
// as empty.
constexpr std::string_view kSignoffBlankUrl =
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "[[signoffs]]\n"
    "requirement = \"REQ-A-001\"\n"
    "stage = \"int\"\n"
    "url = \"   \"\n";
static_assert(kSignoffBlankUrl.size() == 99);

// A required custom stage with nothing in the repository to supply evidence for it.
constexpr std::string_view kRequiredCustomStage =
    "[stages.qc]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "required_stages = [\"qc\"]\n";
static_assert(kRequiredCustomStage.size() == 71);

// The doc stage gets two kinds of evidence: this sign-off with a url and the tag in
// docs/requirement.md.
constexpr std::string_view kSignoffAndTag =
    "[scan]\n"
    "roots = [\"docs\"]\n"
    "[[requirements]]\n"
    "id = \"REQ-A-001\"\n"
    "required_stages = [\"doc\"]\n"
    "[[signoffs]]\n"
    "requirement = \"REQ-A-001\"\n"
    "stage = \"doc\"\n" FIXTURE_URL_LINE;

// The well-formed tag form, with no spaces around "->", followed by ordinary Markdown.
constexpr std::string_view kRequirementDoc =
    "[doc->REQ-A-001]\n"
    "\n"
    "# Requirement A\n"
    "\n"
    "Prose describing the requirement.\n";
static_assert(kRequirementDoc.size() == 69);

#undef FIXTURE_URL_LINE

// --- The cases, in source order -------------------------------------------

FIXTURE_CASE(fixture_matches_expected_json) {
  // Runs the library's pipeline in the order the program would: load the manifest, derive known
  // stages, scan, build the trace report, run the placement check and merge its findings into the
  // report.
  const fs::path root = fixture_root();
  auto loaded = manifest::load(root);
  if (!loaded) harness::fail(fmt::format("manifest loads: {}", loaded.error().debug()));
  const manifest::Manifest& m = *loaded;
  const manifest::StageSet stages = manifest::known_stages(m);
  const scan::ScanResult scanned =
      scan::scan_repository(root, m.roots, m.exclude, m.extensions, m.git, stages);
  trace::TraceReport report = trace::build_report(m, scanned);
  placement::PlacementOutcome placed = placement::check(root, m, scanned);
  trace::merge_findings(report, std::move(placed.findings));
  std::vector<const trace::RequirementTrace*> shown;
  // `shown` points into report.requirements, so the report must stay alive and unchanged until
  // report_json has finished.
  for (const auto& requirement : report.requirements) shown.push_back(&requirement);
  // The report is rendered to text and parsed back, so the comparison covers the JSON output
  // itself and not just the in-memory report.
  const std::string text = output::report_json(report, shown);

  const json produced = parse_json(text, "the report");
  const fs::path expected_path = root / "expected.json";
  auto expected_text = platform::read_text_file(expected_path);
  if (!expected_text)
    harness::fail(fmt::format("read {}: {}", expected_path.string(), expected_text.error()));
  const json expected = parse_json(*expected_text, "expected.json");

  // The schema version and summary must match exactly; the requirements and findings below are
  // compared without regard to order.
  check_json_eq(member(produced, "schemaVersion"), member(expected, "schemaVersion"));
  check_json_eq(member(produced, "summary"), member(expected, "summary"));

  auto requirements = [](const json& doc) {
    return sorted_by_id(
        as_array(member(doc, "requirements"), "requirements").get<std::vector<json>>());
  };
  const std::vector<json> produced_reqs = requirements(produced);
  const std::vector<json> expected_reqs = requirements(expected);
  harness::check_eq(produced_reqs.size(), expected_reqs.size(), "requirement count");

  auto sorted_evidence = [](const json& stage, std::string_view what) {
    json items = as_array(member(stage, "evidence"), what);
    // Evidence is stably sorted by (path, url, line), so the same items listed in a different
    // order still compare equal.
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
      return evidence_key(a) < evidence_key(b);
    });
    return items;
  };
  for (std::size_t i = 0; i < produced_reqs.size(); ++i) {
    const json& p = produced_reqs[i];
    const json& e = expected_reqs[i];
    check_json_eq(member(p, "id"), member(e, "id"));
    check_json_eq(member(p, "requiredStages"), member(e, "requiredStages"));
    // Within each requirement only each stage's "complete" flag and its sorted evidence are
    // compared; other stage members are left out of the check.
    for (const std::string& name : stage_names(p, e)) {
      const json& p_stage = member(member(p, "stages"), name);
      const json& e_stage = member(member(e, "stages"), name);
      const std::string label = fmt::format("{}/{}", compact(member(p, "id")), name);
      check_json_eq(member(p_stage, "complete"), member(e_stage, "complete"), label);
      const std::string what = label + " evidence";
      check_json_eq(sorted_evidence(p_stage, what), sorted_evidence(e_stage, what), what);
    }
  }

  auto projections = [](const json& doc) {
    std::vector<FindingKey> keys;
    for (const json& finding : as_array(member(doc, "findings"), "findings"))
      keys.push_back(finding_key(finding));
    // Findings become sorted lists of projections, so order and fields outside the five are
    // ignored while duplicate findings still count.
    std::ranges::sort(keys);
    return keys;
  };
  harness::check_eq(projections(produced), projections(expected));
}

FIXTURE_CASE(custom_stage_is_accepted_in_policy_default_via_binary) {
  const fs::path dir = unique_temp_dir();
  write_file(dir / "lineage-ledger.toml", kPolicyCustomStage);
  // `list --json` must succeed and report "qc" as the first entry of the first requirement's
  // requiredStages.
  const Run run = run_binary(dir, {"list", "--json"}, Streams::captured);
  check_exit_code(run, 0);
  const json doc = parse_json(run.out, "stdout");
  const json& stage = json_value::element(
      member(json_value::element(member(doc, "requirements"), 0), "requiredStages"), 0);
  check_json_eq(stage, "qc");
}

FIXTURE_CASE(malformed_tag_emits_parse_error_via_binary) {
  const fs::path dir = unique_temp_dir();
  create_dirs(dir / "docs");
  write_file(dir / "lineage-ledger.toml", kDocsOnlyDoc);
  write_file(dir / "docs" / "bad.md", kMalformedTagDoc);
  const Run run = run_binary(dir, {"check", "--json"}, Streams::captured);
  // Exit code 1, not 0, shows that the malformed tag is reported as a finding rather than ignored.
  check_exit_code(run, 1);
  const json doc = parse_json(run.out, "stdout");
  const json& findings = as_array(member(doc, "findings"), "findings");
  HARNESS_ASSERT(std::ranges::any_of(
      findings, [](const json& f) { return json_value::equal(member(f, "code"), "parse_error"); }));
}

FIXTURE_CASE(check_command_exits_nonzero_with_findings) {
  // Inherited streams send the program's output straight into the test log; only the exit code is
  // checked.
  const Run run = run_binary(fixture_root(), {"check"}, Streams::inherited);
  check_exit_code(run, 1);
}

FIXTURE_CASE(trace_unknown_id_exits_nonzero) {
  const Run run = run_binary(fixture_root(), {"trace", "REQ-NOT-DECLARED"}, Streams::inherited);
  // Requires an actual exit code, so unlike check_exit_not_zero a run ended by a signal fails
  // here.
  HARNESS_ASSERT(run.exit_code.has_value() && *run.exit_code != 0);
}

FIXTURE_CASE(trace_known_id_renders_evidence) {
  const Run run = run_binary(fixture_root(), {"trace", "REQ-LOGIN-001"}, Streams::captured);
  check_exit_code(run, 0);
  const std::string out = text::lossy_utf8(run.out);
  harness::check(contains(out, "REQ-LOGIN-001"),
                 fmt::format("stdout missing requirement id:\n{}", out));
  // Every one of the four stages must show as complete, in the "[OK] <stage>" form the trace
  // output uses.
  for (std::string_view stage : {"doc", "impl", "unit", "int"}) {
    harness::check(contains(out, fmt::format("[OK] {}", stage)),
                   fmt::format("stdout missing complete-stage line for {}:\n{}", stage, out));
  }
  harness::check(contains(out, "src/auth.rs"),
                 fmt::format("stdout missing impl evidence path:\n{}", out));
  harness::check(contains(out, kFixtureSignoffUrl),
                 fmt::format("stdout missing signoff URL:\n{}", out));
}

FIXTURE_CASE(missing_manifest_emits_manifest_error) {
  const fs::path dir = unique_temp_dir();
  // The fresh directory is empty, so no manifest exists there.
  const Run run = run_binary(dir, {"check"}, Streams::captured);
  check_exit_not_zero(run);
  const std::string err = text::lossy_utf8(run.err);
  harness::check(contains(err, "manifest_error"),
                 fmt::format("stderr should contain manifest_error code, got: {}", err));
}

FIXTURE_CASE(duplicate_ids_emit_manifest_error_via_binary) {
  const fs::path dir = unique_temp_dir();
  write_file(dir / "lineage-ledger.toml", kDuplicateIds);
  check_manifest_error_run(dir, "duplicate");
}

FIXTURE_CASE(unknown_stage_emits_manifest_error_via_binary) {
  const fs::path dir = unique_temp_dir();
  write_file(dir / "lineage-ledger.toml", kUnknownStage);
  check_manifest_error_run(dir, "invalid stage");
}

FIXTURE_CASE(invalid_custom_stage_name_emits_manifest_error_via_binary) {
  assert_manifest_error(kUpperCaseStage, "invalid custom stage name");
}

FIXTURE_CASE(custom_stage_collision_emits_manifest_error_via_binary) {
  assert_manifest_error(kBuiltinStageCollision, "collides with a built-in stage");
}

FIXTURE_CASE(signoff_with_undeclared_requirement_emits_manifest_error_via_binary) {
  assert_manifest_error(kSignoffUndeclaredRequirement, "undeclared requirement");
}

FIXTURE_CASE(signoff_with_undeclared_stage_emits_manifest_error_via_binary) {
  assert_manifest_error(kSignoffUndeclaredStage, "invalid stage");
}

FIXTURE_CASE(signoff_with_empty_url_emits_manifest_error_via_binary) {
  assert_manifest_error(kSignoffBlankUrl, "empty url");
}

FIXTURE_CASE(missing_custom_stage_evidence_emits_missing_stage_via_binary) {
  const fs::path dir = unique_temp_dir();
  write_file(dir / "lineage-ledger.toml", kRequiredCustomStage);
  // With qc required and no evidence for it, the check must exit 1 with a missing_stage finding
  // naming REQ-A-001 and qc.
  const Run run = run_binary(dir, {"check", "--json"}, Streams::captured);
  check_exit_code(run, 1);
  const json doc = parse_json(run.out, "stdout");
  const json& findings = as_array(member(doc, "findings"), "findings");
  auto missing = std::ranges::find_if(findings, [](const json& f) {
    return json_value::equal(member(f, "code"), "missing_stage");
  });
  if (missing == findings.end()) harness::fail("missing_stage finding");
  check_json_eq(member(*missing, "requirementId"), "REQ-A-001");
  check_json_eq(member(*missing, "stage"), "qc");
}

FIXTURE_CASE(signoff_and_tag_evidence_coexist_via_binary) {
  const fs::path dir = unique_temp_dir();
  create_dirs(dir / "docs");
  write_file(dir / "lineage-ledger.toml", kSignoffAndTag);
  write_file(dir / "docs" / "requirement.md", kRequirementDoc);
  const Run run = run_binary(dir, {"check", "--json"}, Streams::captured);
  // Exit 0 shows the doc stage counts as complete; the two evidence items must include one with a
  // path (the tag) and one with a url (the sign-off).
  check_exit_code(run, 0);
  const json doc = parse_json(run.out, "stdout");
  const json& evidence = as_array(
      member(member(member(json_value::element(member(doc, "requirements"), 0), "stages"), "doc"),
             "evidence"),
      "requirements[0].stages.doc.evidence");
  harness::check_eq(evidence.size(), std::size_t{2});
  auto has = [&](std::string_view key) {
    return std::ranges::any_of(evidence,
                               [&](const json& e) { return json_value::has_member(e, key); });
  };
  HARNESS_ASSERT(has("path"));
  HARNESS_ASSERT(has("url"));
}

FIXTURE_CASE(absolute_scan_root_emits_manifest_error_via_binary) {
  const fs::path dir = unique_temp_dir();
  std::string root = text::lossy_utf8((dir / "abs").string());
  // Backslashes become forward slashes because TOML treats a backslash in a basic string as an
  // escape. The "abs" directory is never created, since only the path's form is checked.
  std::ranges::replace(root, '\\', '/');
  const std::string manifest =
      fmt::format("[scan]\nroots = [\"{}\"]\n[[requirements]]\nid = \"REQ-A-001\"\n", root);
  write_file(dir / "lineage-ledger.toml", manifest);
  check_manifest_error_run(dir, "absolute");
}

FIXTURE_CASE(list_command_prints_all_declared_requirements) {
  const Run run = run_binary(fixture_root(), {"list"}, Streams::captured);
  check_exit_code(run, 0);
  const std::string out = text::lossy_utf8(run.out);
  // Each of the fixture's three declared requirements must appear somewhere in the plain listing.
  for (std::string_view id : {"REQ-AUDIT-001", "REQ-LOGIN-001", "REQ-LOGOUT-001"})
    harness::check(contains(out, id), fmt::format("expected {} in list output:\n{}", id, out));
}

FIXTURE_CASE(list_missing_filter_narrows_to_incomplete_requirements) {
  const Run run = run_binary(fixture_root(), {"list", "--missing", "impl"}, Streams::captured);
  check_exit_code(run, 0);
  const std::string out = text::lossy_utf8(run.out);
  harness::check(contains(out, "REQ-LOGOUT-001"),
                 fmt::format("logout (missing impl) should appear:\n{}", out));
  bool login_listed = false;
  // Splits the output into lines, dropping a trailing '\r'. For "a\nb", end is 1 and "a" is read;
  // then find gives npos, min clamps end to 1, "b" is read, and remove_prefix(min(2, 1)) empties
  // the rest so the loop ends.
  for (std::string_view rest = out; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // REQ-LOGIN-001 only counts as listed on a line that also contains "required:", so mentions of
    // the id elsewhere in the output do not trip the check.
    login_listed = login_listed || (contains(line, "REQ-LOGIN-001") && contains(line, "required:"));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  harness::check(!login_listed,
                 fmt::format("REQ-LOGIN-001 (complete) should be filtered out:\n{}", out));
}

// --- The case table -------------------------------------------------------

// The name starts right after "FIXTURE_CASE(" on its definition line.
constexpr unsigned kNameColumn = sizeof("FIXTURE_CASE(");

// Builds a harness::Case from the stringized name, this file, the line recorded by FIXTURE_CASE,
// the name column and the case function itself.
#define FIXTURE_ENTRY(name)                         \
  harness::Case {                                   \
#name, __FILE__, name##_line, kNameColumn, name \
  }

// The entries must stay in byte order of their names, which is not the order of definition above;
// the assertion at 672 rejects any other order at compile time.
constexpr harness::Case kCases[] = {
    FIXTURE_ENTRY(absolute_scan_root_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(check_command_exits_nonzero_with_findings),
    FIXTURE_ENTRY(custom_stage_collision_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(custom_stage_is_accepted_in_policy_default_via_binary),
    FIXTURE_ENTRY(duplicate_ids_emit_manifest_error_via_binary),
    FIXTURE_ENTRY(fixture_matches_expected_json),
    FIXTURE_ENTRY(invalid_custom_stage_name_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(list_command_prints_all_declared_requirements),
    FIXTURE_ENTRY(list_missing_filter_narrows_to_incomplete_requirements),
    FIXTURE_ENTRY(malformed_tag_emits_parse_error_via_binary),
    FIXTURE_ENTRY(missing_custom_stage_evidence_emits_missing_stage_via_binary),
    FIXTURE_ENTRY(missing_manifest_emits_manifest_error),
    FIXTURE_ENTRY(signoff_and_tag_evidence_coexist_via_binary),
    FIXTURE_ENTRY(signoff_with_empty_url_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(signoff_with_undeclared_requirement_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(signoff_with_undeclared_stage_emits_manifest_error_via_binary),
    FIXTURE_ENTRY(trace_known_id_renders_evidence),
    FIXTURE_ENTRY(trace_unknown_id_exits_nonzero),
    FIXTURE_ENTRY(unknown_stage_emits_manifest_error_via_binary),
};
// Nineteen cases: one in-process comparison with expected.json plus eighteen runs of the program.
static_assert(std::size(kCases) == 19);
static_assert(harness::names_in_byte_order(kCases), "the case table must be in byte order");

#undef FIXTURE_ENTRY

}  // namespace
}  // namespace fixture

int main(int argc, char** argv) {
  // The harness receives the whole case table together with the command-line arguments and its
  // result becomes the process exit status.
  return harness::main(fixture::kCases, argc, argv);
}
