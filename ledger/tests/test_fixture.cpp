// Runs the built fixture executable as a whole, in the odd surroundings a
// caller may give it: a reader that is gone, a relative temporary directory,
// SIGCHLD ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"

namespace {

struct Surroundings {
  std::optional<std::string> tmpdir;  // TMPDIR for the run; inherited when absent
  bool reader_gone = false;           // standard output is a pipe nobody reads
  bool sigchld_ignored = false;       // started with SIGCHLD ignored, through env(1)
};

// Runs the fixture in a fresh working directory. With `reader_gone`, the
// child's standard output is a pipe whose reading end is closed before the
// child starts, so its first write fails for certain; the child inherits it
// through this process's own standard output, swapped in for the run.
platform::ProcessResult run_fixture(const std::vector<std::string>& args,
                                    const Surroundings& surroundings) {
  test_support::TempDir cwd;
  platform::Command command;
  command.program = LEDGER_FIXTURE_PATH;
  command.args = args;
  if (surroundings.sigchld_ignored) {
    command.program = "env";
    command.args.insert(command.args.begin(), {"--ignore-signal=CHLD", LEDGER_FIXTURE_PATH});
  }
  command.cwd = cwd.path();
  if (surroundings.tmpdir) command.env = {{"TMPDIR", *surroundings.tmpdir}};
  if (!surroundings.reader_gone) {
    auto result = platform::run_process(command);
    if (!result) ADD_FAILURE() << "run binary: " << result.error();
    return result ? std::move(*result) : platform::ProcessResult{};
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  ::close(ends[0]);
  std::cout.flush();
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  command.stdout_mode = platform::Output::Inherit;
  auto result = platform::run_process(command);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  if (!result) ADD_FAILURE() << "run binary: " << result.error();
  return result ? std::move(*result) : platform::ProcessResult{};
}

TEST(FixtureProgram, MeetsItsSurroundings) {
  const std::string write_failed = "error: cannot write the output\n";
  const struct {
    std::string name;
    std::vector<std::string> args;
    Surroundings surroundings;
    int status;
    std::string err;
  } cases[] = {
      // A closed pipe is a failed write (101), not death by SIGPIPE (141).
      {"listing, reader gone", {"--list"}, {{}, true}, 101, write_failed},
      {"help, reader gone", {"--help"}, {{}, true}, 101, write_failed},
      {"results, reader gone", {"no_such_case"}, {{}, true}, 101, write_failed},
      {"json results, reader gone",
       {"--format=json", "--exact", "fixture_matches_expected_json"},
       {{}, true},
       101,
       write_failed},
      // The root written into the manifest is absolute only when the
      // repository's path is.
      {"relative TMPDIR",
       {"--exact", "absolute_scan_root_emits_manifest_error_via_binary"},
       {"rel/tmp", false},
       0,
       ""},
      // The case waits for the program it runs, which the system would
      // otherwise reap unseen.
      {"SIGCHLD ignored",
       {"--exact", "absolute_scan_root_emits_manifest_error_via_binary"},
       {{}, false, true},
       0,
       ""},
  };
  platform::Command probe;
  probe.program = "env";
  probe.args = {"--ignore-signal=CHLD", "true"};
  const auto env_ignores_signals = platform::run_process(probe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.surroundings.sigchld_ignored &&
        !(env_ignores_signals && env_ignores_signals->success())) {
      continue;  // an env(1) older than coreutils 8.31
    }
    const platform::ProcessResult result = run_fixture(c.args, c.surroundings);
    EXPECT_EQ(result.exit_code, c.status) << "signal " << result.signal << "\n"
                                          << result.stdout_text;
    EXPECT_EQ(result.stderr_text, c.err);
  }
}

}  // namespace
