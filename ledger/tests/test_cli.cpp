// Runs the built lineage-ledger program in small temporary repositories and
// checks its exit status and its whole output.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "read_file.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary repository in which the program runs.
class Repo {
 public:
  const fs::path& root() const { return dir_.path(); }

  void write(const fs::path& relative, std::string_view text) const { dir_.write(relative, text); }

  platform::ProcessResult run(const std::vector<std::string>& args) const {
    platform::Command command;
    command.program = LEDGER_CLI_PATH;
    command.args = args;
    command.cwd = root();
    // A run that blocks or hangs fails here instead of hanging the suite;
    // generous, above the scan's own limit on git.
    command.timeout = std::chrono::minutes(3);
    auto result = platform::run_process(command);
    if (!result) {
      ADD_FAILURE() << "run binary: " << result.error();
      return {};
    }
    return std::move(result).value();
  }

 private:
  test_support::TempDir dir_;
};

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// Whole-text comparison that shows both texts as blocks on failure.
void expect_text(std::string_view what, const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  ADD_FAILURE() << what << " differs\n--- expected ---\n"
                << expected << "--- actual ---\n"
                << actual << "--- end ---";
}

// Two requirements, four kinds of finding, tag and sign-off evidence side by
// side: REQ-A-001 is complete, REQ-B-001 lacks doc and has a misplaced impl tag.
const char* const kMixedManifest = R"toml([scan]
roots = ["docs"]
git = "off"

[[requirements]]
id = "REQ-B-001"
title = "Log out"
type = "AUTH"
required_stages = ["doc", "impl"]
priority = "should"

[[requirements]]
id = "REQ-A-001"
required_stages = ["doc"]

[[signoffs]]
requirement = "REQ-A-001"
stage = "doc"
url = "https://reviews.example.com/signoff"
)toml";

void write_mixed(const Repo& repo) {
  repo.write("lineage-ledger.toml", kMixedManifest);
  repo.write("docs/a.md",
             "# Accounts\n"
             "\n"
             "[doc->REQ-A-001]\n"
             "[impl->REQ-B-001]\n"
             "[doc->REQ-Z-009]\n"
             "Prose about accounts.\n");
  repo.write("docs/b.md",
             "Notes.\n"
             "[doc -> REQ-A-001]\n");
}

// Worked out by hand from the repository above.
const std::string kMixedJson = R"json({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 2,
    "completeCount": 1,
    "incompleteCount": 1,
    "findingCount": 4,
    "countsByType": {
      "AUTH": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-A-001",
      "requiredStages": [
        "doc"
      ],
      "stages": {
        "doc": {
          "complete": true,
          "evidence": [
            {
              "path": "docs/a.md",
              "line": 3
            },
            {
              "url": "https://reviews.example.com/signoff"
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
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    },
    {
      "id": "REQ-B-001",
      "title": "Log out",
      "type": "AUTH",
      "requiredStages": [
        "doc",
        "impl"
      ],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        },
        "impl": {
          "complete": true,
          "evidence": [
            {
              "path": "docs/a.md",
              "line": 4
            }
          ]
        },
        "int": {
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
      "requirementId": "REQ-B-001",
      "stage": "impl",
      "criterion": "tag-placement",
      "path": "docs/a.md",
      "line": 4,
      "message": "impl tag is in a Markdown file, which carries no code items; only doc and custom-stage evidence lives in prose"
    },
    {
      "code": "missing_stage",
      "severity": "should",
      "requirementId": "REQ-B-001",
      "stage": "doc",
      "message": "Requirement is missing documentation evidence"
    },
    {
      "code": "parse_error",
      "severity": "must",
      "path": "docs/b.md",
      "line": 2,
      "message": "Tag-shaped token does not match [stage->REQ-ID]"
    },
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-Z-009",
      "path": "docs/a.md",
      "line": 5,
      "message": "Tag references an ID not declared in the manifest"
    }
  ]
}
)json";

// One row per command line: the exit status and the whole standard output,
// with nothing on standard error.
struct RunCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
};

void expect_runs(const Repo& repo, const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto result = repo.run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    expect_text("standard output", result.stdout_text, c.out);
    EXPECT_EQ(result.stderr_text, "");
  }
}

TEST(Cli, CheckJsonPrintsTheReportAndNothingElse) {
  Repo repo;
  write_mixed(repo);
  expect_runs(repo, {{{"check", "--json"}, 1, kMixedJson}});
}

TEST(Cli, MixedRepositoryAsText) {
  Repo repo;
  write_mixed(repo);
  const std::string list_b = "REQ-B-001  required: doc, impl  missing: doc\n";
  expect_runs(
      repo,
      {
          {{"check"},
           1,
           "misplaced_tag [should] docs/a.md:4 REQ-B-001 impl: impl tag is in a Markdown file, "
           "which carries no code items; only doc and custom-stage evidence lives in prose\n"
           "missing_stage [should] REQ-B-001 doc: Requirement is missing documentation evidence\n"
           "parse_error [must] docs/b.md:2: Tag-shaped token does not match [stage->REQ-ID]\n"
           "undeclared_id [must] docs/a.md:5 REQ-Z-009: Tag references an ID not declared in the "
           "manifest\n"
           "requirements: 2, complete: 1, incomplete: 1, findings: 4\n"},
          {{"trace", "REQ-A-001"},
           0,
           "REQ-A-001\n"
           "  [OK] doc\n"
           "    docs/a.md:3\n"
           "    https://reviews.example.com/signoff\n"
           "  [--] impl (not required)\n"
           "  [--] unit (not required)\n"
           "  [--] int (not required)\n"},
          {{"trace", "REQ-B-001"},
           1,
           "REQ-B-001: Log out\n"
           "  [MISSING] doc (required)\n"
           "  [OK] impl\n"
           "    docs/a.md:4\n"
           "  [--] unit (not required)\n"
           "  [--] int (not required)\n"},
          // list succeeds whatever the state of the requirements.
          {{"list"}, 0, "REQ-A-001  required: doc  complete\n" + list_b},
          {{"list", "--missing", "doc"}, 0, list_b},
          {{"list", "--missing=doc"}, 0, list_b},
          // REQ-B-001 has impl evidence (misplaced, but evidence all the same).
          {{"list", "--missing", "impl"}, 0, ""},
          {{"list", "--missing", "unit"}, 0, ""},
      });
}

TEST(Cli, ListJsonWithMissingShowsOnlyTheKeptRequirements) {
  Repo repo;
  write_mixed(repo);
  const auto result = repo.run({"list", "--json", "--missing", "doc"});
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_TRUE(result.stdout_text.ends_with("}\n"));
  // Not const: a missing member then reads as null instead of asserting.
  auto doc = nlohmann::json::parse(result.stdout_text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << result.stdout_text;
  ASSERT_EQ(doc["requirements"].size(), 1u);
  EXPECT_EQ(doc["requirements"][0]["id"], "REQ-B-001");
  // The counts and the findings still describe the whole repository.
  EXPECT_EQ(doc["summary"]["requirementCount"], 2);
  EXPECT_EQ(doc["findings"].size(), 4u);

  const auto all = repo.run({"list", "--json"});
  EXPECT_EQ(all.exit_code, 0);
  expect_text("standard output", all.stdout_text, kMixedJson);
}

TEST(Cli, CompleteRepositoryExitsZero) {
  Repo repo;
  repo.write("lineage-ledger.toml",
             "[scan]\n"
             "git = \"off\"\n"
             "[[requirements]]\n"
             "id = \"REQ-A-001\"\n"
             "title = \"Two\\nlines\\u001b[31m\\u009b\"\n"
             "required_stages = [\"doc\"]\n");
  repo.write("README.md", "Accounts are described here. [doc->REQ-A-001]\n");
  expect_runs(repo,
              {
                  {{"check"}, 0, "requirements: 1, complete: 1, incomplete: 0, findings: 0\n"},
                  // Control characters from the manifest are escaped, so the
                  // title stays on its line and cannot drive the terminal.
                  {{"trace", "REQ-A-001"},
                   0,
                   "REQ-A-001: Two\\nlines\\x1b[31m\\u{9b}\n"
                   "  [OK] doc\n"
                   "    README.md:1\n"
                   "  [--] impl (not required)\n"
                   "  [--] unit (not required)\n"
                   "  [--] int (not required)\n"},
              });
  const auto json = repo.run({"check", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(json.stdout_text.starts_with("{\n  \"schemaVersion\": 1,")) << json.stdout_text;
}

// Errors: exit 2, nothing on standard output, and on standard error the
// exact message, followed for a usage error by one line naming the help.
struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
  std::string hint;  // empty: none
};

void expect_errors(const Repo& repo, const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto result = repo.run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, c.message + c.hint);
  }
}

TEST(Cli, ManifestErrorsGoToStandardErrorOnly) {
  Repo empty;
  const std::string missing =
      "manifest_error: cannot read lineage-ledger.toml (No such file or directory (os error 2))\n";
  expect_errors(empty, {
                           {{"check"}, missing, ""},
                           {{"check", "--json"}, missing, ""},
                           {{"trace", "REQ-A-001"}, missing, ""},
                           {{"list", "--json"}, missing, ""},
                       });

  Repo duplicate;
  duplicate.write("lineage-ledger.toml",
                  "[[requirements]]\nid = \"REQ-A-001\"\n[[requirements]]\nid = \"REQ-A-001\"\n");
  const std::string dup = "manifest_error: duplicate requirement id 'REQ-A-001'\n";
  expect_errors(duplicate, {
                               {{"check", "--json"}, dup, ""},
                               // The manifest is judged before the stage argument.
                               {{"list", "--missing", "nonsense"}, dup, ""},
                           });
}

TEST(Cli, RefusedArgumentsExitTwo) {
  Repo repo;
  write_mixed(repo);
  const std::string program_help = "run 'lineage-ledger --help'\n";
  expect_errors(
      repo,
      {
          {{"trace", "REQ-NOT-DECLARED"},
           "lineage-ledger: requirement 'REQ-NOT-DECLARED' is not declared in "
           "lineage-ledger.toml\n",
           ""},
          {{"list", "--missing", "smoke"},
           "lineage-ledger: unknown stage 'smoke' for --missing (known stages: doc, impl, unit, "
           "int)\n",
           "run 'lineage-ledger list --help'\n"},
          {{}, "lineage-ledger: missing command (expected check, trace or list)\n", program_help},
          {{"frobnicate"},
           "lineage-ledger: unknown command 'frobnicate' (expected check, trace or list)\n",
           program_help},
          {{"--frobnicate"}, "lineage-ledger: unknown option '--frobnicate'\n", program_help},
          // What the argument parser refuses reads like the rest.
          {{"trace"},
           "lineage-ledger: missing ID (the requirement identifier, such as REQ-LOGIN-001)\n",
           "run 'lineage-ledger trace --help'\n"},
          {{"trace", "REQ-A-001", "REQ-B-001"},
           "lineage-ledger: unexpected argument 'REQ-B-001'\n",
           "run 'lineage-ledger trace --help'\n"},
          {{"check", "--verbose"},
           "lineage-ledger: unknown option '--verbose'\n",
           "run 'lineage-ledger check --help'\n"},
          // The first of several, in the order given.
          {{"check", "trace", "REQ-A-001"},
           "lineage-ledger: unexpected argument 'trace'\n",
           "run 'lineage-ledger check --help'\n"},
          {{"check", "--missing", "impl"},
           "lineage-ledger: unknown option '--missing'\n",
           "run 'lineage-ledger check --help'\n"},
          // The value is named as the help names it.
          {{"list", "--missing"},
           "lineage-ledger: missing value for --missing (expected STAGE)\n",
           "run 'lineage-ledger list --help'\n"},
          {{"list", "--missing", "impl", "--missing", "unit"},
           "lineage-ledger: --missing given more than once\n",
           "run 'lineage-ledger list --help'\n"},
          {{"check", "--json=maybe"},
           "lineage-ledger: unexpected value 'maybe' for --json (it takes none)\n",
           "run 'lineage-ledger check --help'\n"},
          // An argument is quoted with its control characters escaped.
          {{"check", "\x1b[2J"},
           "lineage-ledger: unexpected argument '\\x1b[2J'\n",
           "run 'lineage-ledger check --help'\n"},
          {{"\x1b[2J"},
           "lineage-ledger: unknown command '\\x1b[2J' (expected check, trace or list)\n",
           program_help},
          // After "--" nothing is an option: a command or trace's identifier
          // may stand there, anything else is an argument too many.
          {{"check", "--", "-x"},
           "lineage-ledger: unexpected argument '-x'\n",
           "run 'lineage-ledger check --help'\n"},
          {{"--", "-x"},
           "lineage-ledger: unknown command '-x' (expected check, trace or list)\n",
           program_help},
          {{"--"},
           "lineage-ledger: missing command (expected check, trace or list)\n",
           program_help},
          {{"--", "trace", "-x"},
           "lineage-ledger: requirement '-x' is not declared in lineage-ledger.toml\n",
           ""},
          {{"trace", "REQ-A-001", "--", "--help"},
           "lineage-ledger: unexpected argument '--help'\n",
           "run 'lineage-ledger trace --help'\n"},
          {{"list", "--", "--missing", "impl"},
           "lineage-ledger: unexpected argument '--missing'\n",
           "run 'lineage-ledger list --help'\n"},
          // What comes before "--" is judged first.
          {{"check", "--verbose", "--", "-x"},
           "lineage-ledger: unknown option '--verbose'\n",
           "run 'lineage-ledger check --help'\n"},
      });
}

TEST(Cli, HelpAndVersionSucceed) {
  Repo repo;
  const struct {
    std::vector<std::string> args;
    std::string needle;
  } cases[] = {
      {{"--help"}, "Usage: lineage-ledger [OPTIONS] SUBCOMMAND"},
      {{"trace", "--help"}, "Usage: lineage-ledger trace [OPTIONS] ID"},
      {{"list", "--help"}, "\n  --missing STAGE   "},
      {{"--version"}, "lineage-ledger "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto result = repo.run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.stdout_text.find(c.needle), std::string::npos) << result.stdout_text;
    EXPECT_EQ(result.stderr_text, "");
  }
}

// Guards against a report cut short by a full disk passing for a clean run.
// A report larger than stdio's buffer fails inside fwrite rather than at the
// final flush; the reason must survive that too.
TEST(Cli, FailedWriteIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string many = "[scan]\ngit = \"off\"\n";
  for (int i = 0; i < 100; ++i) many += fmt::format("[[requirements]]\nid = \"REQ-A-{:03}\"\n", i);
  const struct {
    std::string_view name;
    std::string manifest;
  } cases[] = {{"short report", "[scan]\ngit = \"off\"\n"}, {"report over 4 KB", many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("lineage-ledger.toml", c.manifest);
    platform::Command command;
    command.program = "sh";
    command.args = {"-c", "exec \"$0\" check --json >/dev/full", LEDGER_CLI_PATH};
    command.cwd = repo.root();
    const auto result = platform::run_process(command);
    ASSERT_TRUE(result) << "run binary: " << result.error();
    EXPECT_EQ(result->exit_code, 2);
    EXPECT_EQ(result->stderr_text, "lineage-ledger: cannot write to standard output: " +
                                       platform::os_error_text(ENOSPC) + "\n");
  }
}

// Repositories made to attack the checker: each run ends at once with a
// clear manifest error or an ordinary report, shows nothing from outside the
// repository and runs nothing the repository configures.
const char* const kSecret = "hunter2";

TEST(Cli, ManifestThatIsNotARegularFileInsideIsRefusedUnread) {
  const test_support::TempDir outside;
  const fs::path secret =
      outside.write("secret.toml", fmt::format("TOKEN = \"{}\"\n[[broken\n", kSecret));
  const std::string cannot_read = "manifest_error: cannot read lineage-ledger.toml ";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string err;
  } cases[] = {
      {"link out of the repository", [&](const fs::path& m) { fs::create_symlink(secret, m); },
       cannot_read + "(leads outside the repository)\n"},
      {"FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); },
       cannot_read + "(not a regular file)\n"},
      {"link to /dev/zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); },
       cannot_read + "(leads outside the repository)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Repo repo;
    c.make(repo.root() / "lineage-ledger.toml");
    const auto result = repo.run({"check"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, c.err);
  }
}

void git(const Repo& repo, std::vector<std::string> args) {
  platform::Command command;
  command.program = "git";
  command.args = {"-c", "user.name=t", "-c", "user.email=t@t"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = repo.root();
  const auto result = platform::run_process(command);
  ASSERT_TRUE(result && result->success()) << (result ? result->stderr_text : result.error());
}

const char* const kOneRequirement =
    "[[requirements]]\nid = \"REQ-A-001\"\nrequired_stages = [\"doc\"]\n";

// The fsmonitor hook of a downloaded repository would create `ran` and hang.
TEST(Cli, FsmonitorHookDoesNotRun) {
  Repo repo;
  repo.write("lineage-ledger.toml", kOneRequirement);
  repo.write("README.md", "Words. [doc->REQ-A-001]\n");
  git(repo, {"init", "-q"});
  git(repo, {"config", "core.fsmonitor", "touch ran; sleep 1000"});
  expect_runs(repo, {{{"check"}, 0, "requirements: 1, complete: 1, incomplete: 0, findings: 0\n"}});
  EXPECT_FALSE(fs::exists(repo.root() / "ran"));
  EXPECT_FALSE(fs::exists(repo.root() / ".git" / "ran"));
}

// git mode lists with the real git, whatever the caller leaves to the
// program: an ignored SIGCHLD (git's exit went unseen and its listing was
// thrown away), a PATH with an empty or relative entry ahead of git's (the
// repository's own `git` ran), a git that leaves a process holding its
// output (the run waited for it). The repository's `git` programs would
// create `ran` and list the file that .gitignore leaves out, which the walk
// reads too.
TEST(Cli, GitModeListsWithTheRealGit) {
  Repo repo;
  repo.write("lineage-ledger.toml", kOneRequirement);
  repo.write("README.md", "Words. [doc->REQ-A-001]\n");
  repo.write(".gitignore", "ignored.md\n");
  repo.write("ignored.md", "Words. [doc->REQ-IGNORED-001]\n");
  const fs::path ran = repo.root() / "ran";
  for (const char* planted : {"git", "node_modules/.bin/git"}) {
    repo.write(planted,
               fmt::format("#!/bin/sh\ntouch '{}'\nprintf 'ignored.md\\0'\n", ran.native()));
    fs::permissions(repo.root() / planted, fs::perms::owner_all);
  }
  git(repo, {"init", "-q"});
  git(repo, {"add", "."});
  const test_support::TempDir bin;
  bin.write("git", "#!/bin/sh\nprintf 'README.md\\0'\nsleep 1000 &\n");
  fs::permissions(bin.path() / "git", fs::perms::owner_all);

  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const RunCase listed{{}, 0, "requirements: 1, complete: 1, incomplete: 0, findings: 0\n"};
  const RunCase walked{{},
                       1,
                       "undeclared_id [must] ignored.md:1 REQ-IGNORED-001: Tag references an ID "
                       "not declared in the manifest\n"
                       "requirements: 1, complete: 1, incomplete: 0, findings: 1\n"};
  const struct {
    const char* what;
    std::vector<std::string> env;  // what env(1) sets before it starts the program
    const RunCase& want;
  } cases[] = {
      {"SIGCHLD ignored", {"--ignore-signal=CHLD"}, listed},
      {"empty PATH entry", {"PATH=:" + path}, listed},
      {"relative PATH entry", {"PATH=node_modules/.bin:" + path}, listed},
      // No git to be found: the scan walks, as without git.
      {"relative PATH entries only", {"PATH=node_modules/.bin:.:"}, walked},
      {"git leaves a process holding its output",
       {"PATH=" + bin.path().native() + ":" + path},
       listed},
  };
  platform::Command probe;
  probe.program = "env";
  probe.args = {"--ignore-signal=CHLD", "true"};
  const auto ignores_signals = platform::run_process(probe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env.front().starts_with("--ignore-signal") &&
        !(ignores_signals && ignores_signals->success())) {
      continue;  // an env(1) older than coreutils 8.31
    }
    platform::Command command;
    command.program = "env";
    command.args = c.env;
    command.args.insert(command.args.end(), {LEDGER_CLI_PATH, "check"});
    command.cwd = repo.root();
    command.timeout = std::chrono::minutes(3);
    const auto result = platform::run_process(command);
    ASSERT_TRUE(result) << "run binary: " << result.error();
    EXPECT_EQ(result->exit_code, c.want.exit_code);
    expect_text("standard output", result->stdout_text, c.want.out);
    EXPECT_EQ(result->stderr_text, "");
    EXPECT_FALSE(fs::exists(ran));
  }
}

// A committed link to a file outside once counted as evidence, read from
// outside the repository.
TEST(Cli, CommittedLinkOutOfTheRepositoryIsNotRead) {
  const test_support::TempDir outside;
  const fs::path secret =
      outside.write("notes.md", fmt::format("TOKEN={} [doc->REQ-A-001]\n", kSecret));
  Repo repo;
  repo.write("lineage-ledger.toml", kOneRequirement);
  fs::create_symlink(secret, repo.root() / "leak.md");
  git(repo, {"init", "-q"});
  git(repo, {"add", "."});
  git(repo, {"commit", "-qm", "leak"});
  expect_runs(repo, {{{"check"},
                      1,
                      "missing_stage [must] REQ-A-001 doc: Requirement is missing documentation "
                      "evidence\n"
                      "requirements: 1, complete: 0, incomplete: 1, findings: 1\n"}});
}

// The terminal must not obey control characters quoted from the manifest:
// C0 and DEL are shown as \x1b, C1 as \u{9b}, line feed and carriage return
// as \n and \r, so that a value can neither end the message's line nor write
// over it (a forged summary); tab and every other byte stay as they are.
TEST(Cli, ManifestErrorCannotDriveTheTerminal) {
  const struct {
    const char* priority;  // TOML text
    std::string shown;
  } cases[] = {
      {R"(\u001b]0;title\u0007)", R"(\x1b]0;title\x07)"},
      {R"(a\u009b31mb\u0085\u007f)", R"(a\u{9b}31mb\u{85}\x7f)"},
      {R"(tab\tcr\rlf\n\u00a0é)", "tab\tcr\\rlf\\n\u00a0é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    Repo repo;
    repo.write(
        "lineage-ledger.toml",
        fmt::format("[[requirements]]\nid = \"REQ-A-001\"\npriority = \"{}\"\n", c.priority));
    const auto result = repo.run({"check"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text,
              fmt::format("manifest_error: invalid priority '{}' in requirements[REQ-A-001] "
                          "(expected must, should, or could)\n",
                          c.shown));
  }
  // The source line of a parse error is shown escaped too, the carets under
  // it as shown.
  Repo repo;
  repo.write("lineage-ledger.toml", "[scan]\ngit = \"off\"\rrequirements: 1, complete: 1\n");
  const auto result = repo.run({"check"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.stderr_text,
            "manifest_error: cannot parse lineage-ledger.toml (TOML parse error at line 2, column "
            "13\n"
            "  |\n"
            "2 | git = \"off\"\\rrequirements: 1, complete: 1\n"
            "  |              ^\n"
            "Error while parsing key-value pair: expected '\\n' after '\\r', saw 'r'\n)\n");
}

// One control character in both kinds of manifest message: inside the
// reader's string literal it is the literal's escape, in a validation
// message the command line's display of the raw character.
TEST(Cli, ControlCharacterInBothKindsOfManifestMessage) {
  const struct {
    const char* escape;  // TOML text
    std::string in_literal, shown;
  } cases[] = {
      {R"(\u001b)", R"(\u{1b})", R"(\x1b)"},
      {R"(\u007f)", R"(\u{7f})", R"(\x7f)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escape);
    Repo wrong_kind;
    wrong_kind.write("lineage-ledger.toml", fmt::format("scan = \"{}\"\n", c.escape));
    Repo bad_value;
    bad_value.write(
        "lineage-ledger.toml",
        fmt::format("[[requirements]]\nid = \"REQ-A-001\"\npriority = \"{}\"\n", c.escape));
    expect_errors(wrong_kind,
                  {{{"check"},
                    fmt::format("manifest_error: cannot parse lineage-ledger.toml (TOML parse "
                                "error at line 1, column 8\n"
                                "  |\n"
                                "1 | scan = \"{}\"\n"
                                "  |        ^^^^^^^^\n"
                                "invalid type: string \"{}\", expected struct RawScan\n)\n",
                                c.escape, c.in_literal),
                    ""}});
    expect_errors(bad_value, {{{"check"},
                               fmt::format("manifest_error: invalid priority '{}' in "
                                           "requirements[REQ-A-001] (expected must, should, or "
                                           "could)\n",
                                           c.shown),
                               ""}});
  }
}

}  // namespace
