#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"
#include "terminal.hpp"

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

// The child's signal state from its own /proc/self/status.
TEST(Process, ChildStartsWithDefaultSignalsAndNoneBlocked) {
  // What a runner or a supervisor may leave to us; each would pass through
  // exec to the child unless the start resets it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {};
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t blocked;
  sigset_t old_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &old_mask), 0);

  Command command;
  command.program = "grep";
  command.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  const auto r = platform::run_process(command);

  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The standard signals 1 to 31; the C library keeps 32 and 33 for itself
  // and starts a child with them ignored.
  unsigned long long blocked_mask = ~0ull;
  unsigned long long ignored_mask = ~0ull;
  ASSERT_EQ(std::sscanf(r->stdout_text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked_mask,
                        &ignored_mask),
            2)
      << r->stdout_text;
  EXPECT_EQ(blocked_mask & 0x7fffffffull, 0u);
  EXPECT_EQ(ignored_mask & 0x7fffffffull, 0u);
}

// Only absolute PATH entries are searched: an empty entry or a relative one
// names the working directory's own files, here those of the repository.
TEST(Process, ProgramIsFoundInAbsolutePathEntriesOnly) {
  const test_support::TempDir work;
  const test_support::TempDir bin;
  const auto make_program = [](const test_support::TempDir& dir, const char* rel, const char* says,
                               std::filesystem::perms perms) {
    const auto path = dir.write(rel, fmt::format("#!/bin/sh\necho {}\n", says));
    std::filesystem::permissions(path, perms);
  };
  const auto exec = std::filesystem::perms::owner_all;
  make_program(work, "ledger-probe", "working directory", exec);
  make_program(work, "rel/ledger-probe", "relative entry", exec);
  make_program(bin, "ledger-probe", "absolute entry", exec);
  make_program(bin, "noexec/ledger-probe", "not executable", std::filesystem::perms::owner_read);
  const std::string abs = bin.path().native();
  const std::string missing = "cannot start 'ledger-probe': No such file or directory (os error 2)";
  const struct {
    std::string path;
    std::string want;  // standard output, or the error
  } cases[] = {
      {":" + abs, "absolute entry\n"},
      {"::" + abs, "absolute entry\n"},
      {".:" + abs, "absolute entry\n"},
      {"rel:" + abs, "absolute entry\n"},
      {"./rel:" + abs, "absolute entry\n"},
      {abs + "/noexec:" + abs, "absolute entry\n"},
      {abs + "/:rel", "absolute entry\n"},
      {"rel:.:", missing},
      {"", missing},
      {abs + "/noexec", "cannot start 'ledger-probe': Permission denied (os error 13)"},
  };
  const char* const saved = std::getenv("PATH");
  const std::optional<std::string> old_path =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("PATH", c.path.c_str(), 1);
    Command command;
    command.program = "ledger-probe";
    command.cwd = work.path();
    const auto r = platform::run_process(command);
    EXPECT_EQ(r ? r->stdout_text : r.error(), c.want);
  }
  if (old_path) ::setenv("PATH", old_path->c_str(), 1);
}

// A child of its own session has no controlling terminal, so /dev/tty cannot
// be opened and read; any other child shares the caller's terminal.
TEST(Process, OwnSessionHasNoTerminal) {
  const test_support::InTerminal child = test_support::run_in_terminal("", [] {
    std::string out;
    for (const bool own : {false, true}) {
      auto command = shell("exec 3</dev/tty && echo opened");
      command.own_session = own;
      const auto r = platform::run_process(command);
      out += fmt::format("{}: {}|", own, r ? r->stdout_text : r.error());
    }
    return out;
  });
  if (!child.ran) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(child.ok);
  EXPECT_EQ(child.output, "false: opened\n|true: |");
}

// Fields 5 and 6 of /proc/<pid>/stat: the process group and the session.
TEST(Process, OwnSessionLeadsItsProcessGroup) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own);
    Command command;
    command.program = "cat";
    command.args = {"/proc/self/stat"};
    command.own_session = own;
    const auto r = platform::run_process(command);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::istringstream fields(r->stdout_text.substr(r->stdout_text.rfind(')') + 2));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    fields >> state >> parent >> group >> session;
    const long pid = std::stol(r->stdout_text);
    EXPECT_EQ(group == pid && session == pid, own);
    EXPECT_EQ(session == ::getsid(0), !own);
  }
}

// A pipe whose write end every child inherits: it reaches end of file once
// every process holding it is gone.
class Witness {
 public:
  Witness() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
    ::fcntl(read_, F_SETFD, FD_CLOEXEC);
  }
  ~Witness() {
    ::close(read_);
    ::close(write_);
  }
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;

  // Whether every holder but us has gone within a generous bound, which only
  // a failing run waits out.
  bool all_gone() {
    ::close(std::exchange(write_, -1));
    pollfd fd{read_, POLLIN, 0};
    char c = 0;
    return ::poll(&fd, 1, 20'000) == 1 && ::read(read_, &c, 1) == 0;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// A child that leaves a process holding its output: the run ends with the
// child, and the process is ended too when the child had a session of its
// own (it is its leftover), and left alone otherwise.
TEST(Process, LeftoverHoldingTheOutputIsNotWaitedFor) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    Witness witness;
    auto command = shell("sleep 1000 & echo $!; echo err >&2");
    command.own_session = own;
    command.timeout = std::chrono::seconds(30);
    const auto r = platform::run_process(command);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->stderr_text, "err\n");
    const pid_t leftover = static_cast<pid_t>(std::stol(r->stdout_text));
    if (own) {
      EXPECT_TRUE(witness.all_gone());
    } else {
      EXPECT_EQ(::kill(leftover, 0), 0);
      ::kill(leftover, SIGKILL);
    }
  }
}

// At the timeout the child's whole group is killed, also what it started.
TEST(Process, TimeoutEndsTheWholeGroup) {
  Witness witness;
  auto command = shell("sleep 1000 & exec sleep 1000");
  command.own_session = true;
  command.timeout = std::chrono::milliseconds(200);
  const auto r = platform::run_process(command);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "'sh' did not finish within 200 ms");
  EXPECT_TRUE(witness.all_gone());
}

// A program that really lies in the refused directory never runs, whether
// PATH or its own path leads there; the search goes on along PATH. The path
// judged is the path run: /proc/self/cwd is resolved as ours, not as the
// child's, which starts in the refused directory.
TEST(Process, ProgramInTheRefusedDirectoryNeverRuns) {
  namespace fs = std::filesystem;
  const test_support::TempDir refused;
  const test_support::TempDir other;
  for (const auto* dir : {&refused, &other}) {
    const bool in_refused = dir == &refused;
    const auto path = dir->write(
        "bin/ledger-probe", fmt::format("#!/bin/sh\necho {}\n", in_refused ? "refused" : "other"));
    fs::permissions(path, fs::perms::owner_all);
  }
  const fs::path real = fs::canonical(refused.path());
  const auto refusal = [&](const std::string& program) {
    return fmt::format("cannot start '{}': '{}' lies in '{}'", program,
                       (real / "bin/ledger-probe").native(), real.native());
  };
  const std::string refused_bin = (refused.path() / "bin").native();
  const std::string other_bin = (other.path() / "bin").native();
  const std::string climbing = (refused.path() / "bin/../bin/ledger-probe").native();
  const struct {
    std::string path;
    std::string program;
    std::string want;  // standard output, or the error
  } cases[] = {
      {refused_bin + ":" + other_bin, "ledger-probe", "other\n"},
      {"/proc/self/cwd/bin", "ledger-probe", "other\n"},
      {refused_bin, "ledger-probe", refusal("ledger-probe")},
      {other_bin, climbing, refusal(climbing)},
      {refused_bin, (other.path() / "bin/ledger-probe").native(), "other\n"},
  };
  const auto child = test_support::run_child_piece(
      [&] { return ::chdir(other.path().c_str()) == 0; },
      [&] {
        std::string out;
        for (const auto& c : cases) {
          ::setenv("PATH", c.path.c_str(), 1);
          Command command;
          command.program = c.program;
          command.cwd = refused.path();
          command.refuse_under = real;
          const auto r = platform::run_process(command);
          out += fmt::format("{}: {}|", c.path, r ? r->stdout_text : r.error());
        }
        return out;
      });
  ASSERT_TRUE(child.ok);
  std::string want;
  for (const auto& c : cases) want += fmt::format("{}: {}|", c.path, c.want);
  EXPECT_EQ(child.output, want);
}

// Captured output past max_output, both streams counted together, ends the
// run: the child is killed and nothing it wrote is returned. Exactly
// max_output bytes are a run like any other.
TEST(Process, OutputPastItsLimitEndsTheRun) {
  const std::string past = "'sh' wrote more than 5 bytes";
  const struct {
    const char* script;
    std::string want;  // standard output and error, or the error
  } cases[] = {
      {"printf 12345", "12345|"},
      {"printf 123456", past},
      {"printf 123; printf 45 >&2", "123|45"},
      {"printf 123; printf 456 >&2", past},
      {"exec yes", past},  // it would write until the timeout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto command = shell(c.script);
    command.max_output = 5;
    command.timeout = std::chrono::seconds(30);
    command.own_session = true;
    const auto r = platform::run_process(command);
    EXPECT_EQ(r ? r->stdout_text + "|" + r->stderr_text : r.error(), c.want);
  }
}

}  // namespace
