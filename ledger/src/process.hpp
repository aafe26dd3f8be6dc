// Starting a child process from an argument vector (no shell), waiting for
// it, and collecting its exit status and, when asked, its output. Both
// captured streams are drained together, so a chatty child cannot deadlock.
// The child starts with every signal at its default action and none
// blocked, whatever the caller ignores or blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expected.hpp"

namespace platform {

enum class Input { Null, Inherit };
enum class Output { Capture, Inherit, Discard };

struct Command {
  // Looked up on PATH when it holds no '/', in the absolute entries only: an
  // empty or relative entry would find whatever lies in the working
  // directory, such as a repository's own files.
  std::string program;
  // A directory no program may run from, given as its canonical path. Each
  // candidate for `program` is then resolved to its real path (every link,
  // ".." and /proc/self/cwd followed); one that lies in this directory is
  // passed over and the search goes on along PATH. The real path is what
  // runs, so the program judged is the program started.
  std::optional<std::filesystem::path> refuse_under;
  std::vector<std::string> args;
  // Working directory; the parent's when absent.
  std::optional<std::filesystem::path> cwd;
  Input stdin_mode = Input::Null;
  Output stdout_mode = Output::Capture;
  Output stderr_mode = Output::Capture;
  // Set in the child's environment on top of the inherited one (name, value).
  std::vector<std::pair<std::string, std::string>> env;
  // A child still running after this long is killed (SIGKILL) and the run
  // fails; without it the run waits as long as the child runs.
  std::optional<std::chrono::milliseconds> timeout;
  // Starts the child in a session of its own, so that it has no controlling
  // terminal (an open of /dev/tty fails at once) and leads a process group
  // of its own. What the group holds is killed with the child at the
  // timeout, and once the child has exited, whatever it left running.
  bool own_session = false;
  // At most this many bytes of captured output, both streams together; a
  // child that writes more is killed as at the timeout, and the run fails.
  // Without it the output is held whole, however large.
  std::optional<std::size_t> max_output;
};

struct ProcessResult {
  // Absent when the child was ended by a signal.
  std::optional<int> exit_code;
  int signal = 0;
  std::string stdout_text;  // raw bytes; empty unless captured
  std::string stderr_text;
  bool success() const { return exit_code == 0; }
};

// Runs the child to completion and always waits for it. Captured output is
// read until both streams end, or until the child has exited and what it
// left in them is read: a process it started that still holds them open is
// not waited for. Null input and discarded output are the null device. The
// error says why the child could not be run: "cannot start '<program>': <os
// error>" (program missing or not executable), "cannot start '<program>':
// '<real path>' lies in '<refused dir>'" (the first candidate refused, when
// no other was found), "cannot start '<program>' in working directory
// '<dir>': <os error>", "'<program>' did not finish within <n> ms" (the
// timeout), "'<program>' wrote more than <n> bytes" (max_output), or,
// rarely, a failure to read its output or to wait for it.
util::Expected<ProcessResult, std::string> run_process(const Command& command);

}  // namespace platform
