#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"

namespace {

using platform::Command;
using platform::Output;

Command shell(std::string script) {
  Command command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  const auto r = platform::run_process(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, "out\n");
  EXPECT_EQ(r->stderr_text, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // No shell between us and the child: spaces, quotes and globs stay as is.
  Command command;
  command.program = "printf";
  command.args = {"%s|", "a b", "'q'", "*", "$HOME", ""};
  const auto r = platform::run_process(command);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, "a b|'q'|*|$HOME||");
  EXPECT_TRUE(r->success());
}

TEST(Process, StreamModes) {
  struct Case {
    platform::Input in;
    Output out;
    Output err;
    std::string want_out;
    std::string want_err;
  };
  const Case cases[] = {
      {platform::Input::Null, Output::Capture, Output::Discard, "o\n", ""},
      {platform::Input::Null, Output::Discard, Output::Capture, "", "e\n"},
      {platform::Input::Null, Output::Discard, Output::Discard, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(c.out), static_cast<int>(c.err)));
    auto command = shell("echo o; echo e >&2");
    command.stdin_mode = c.in;
    command.stdout_mode = c.out;
    command.stderr_mode = c.err;
    const auto r = platform::run_process(command);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, c.want_out);
    EXPECT_EQ(r->stderr_text, c.want_err);
  }
}

TEST(Process, NullInputIsEmpty) {
  // With an inherited terminal this would wait for input.
  const auto r = platform::run_process(shell("cat; echo end"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, "end\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe holds, on both streams at once, interleaved.
  const auto r = platform::run_process(
      shell("i=0; while [ $i -lt 2000 ]; do "
            "printf '%0200d\\n' 0; printf '%0300d\\n' 1 >&2; i=$((i+1)); done"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text.size(), 2000u * 201);
  EXPECT_EQ(r->stderr_text.size(), 2000u * 301);
  EXPECT_TRUE(r->success());
}

TEST(Process, WorkingDirectory) {
  const test_support::TempDir dir;
  auto command = shell("pwd -P");
  command.cwd = dir.path();
  const auto r = platform::run_process(command);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, std::filesystem::canonical(dir.path()).native() + "\n");
}

TEST(Process, StartFailuresAreErrors) {
  Command missing;
  missing.program = "ledger-no-such-program";
  const auto a = platform::run_process(missing);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(),
            "cannot start 'ledger-no-such-program': No such file or directory (os error 2)");

  Command missing_path;
  missing_path.program = "/nonexistent/ledger-prog";
  EXPECT_FALSE(platform::run_process(missing_path).has_value());

  auto in_missing_dir = shell("true");
  in_missing_dir.cwd = "/nonexistent-ledger-dir";
  const auto b = platform::run_process(in_missing_dir);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(),
            "cannot start 'sh' in working directory '/nonexistent-ledger-dir': No such file or "
            "directory (os error 2)");
}

TEST(Process, SignalledChildHasNoExitCode) {
  const auto r = platform::run_process(shell("kill -TERM $$"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->exit_code.has_value());
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_FALSE(r->success());
}

TEST(Process, EnvironmentIsInheritedWithOverridesOnTop) {
  auto command = shell(R"(printf '%s|%s|%s' "${LEDGER_EMPTY-unset}" "$HOME" "${PATH:+inherited}")");
  command.env = {{"LEDGER_EMPTY", ""}, {"HOME", "/ledger-home"}};
  const auto r = platform::run_process(command);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, "|/ledger-home|inherited");
}

// A child that hangs is killed at the timeout, whether it still holds its
// output open or not; a child that finishes in time is not disturbed.
TEST(Process, Timeout) {
  const struct {
    const char* script;
    Output output;
    bool finishes;
  } cases[] = {
      {"exec sleep 1000", Output::Capture, false},
      {"exec sleep 1000 >&- 2>&-", Output::Capture, false},
      {"exec sleep 1000", Output::Discard, false},
      {"echo done", Output::Capture, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto command = shell(c.script);
    command.stdout_mode = c.output;
    command.stderr_mode = c.output;
    command.timeout = std::chrono::milliseconds(c.finishes ? 60'000 : 200);
    const auto r = platform::run_process(command);
    if (c.finishes) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->stdout_text, "done\n");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "'sh' did not finish within 200 ms");
    }
  }
}

}  // namespace
