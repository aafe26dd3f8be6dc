// Starting a child process from an argument vector (no shell), waiting for
// it, and collecting its exit status and, when asked, its output. Both
// captured streams are drained together, so a chatty child cannot deadlock.
#pragma once

#include <chrono>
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
  // Looked up on PATH when it holds no '/'.
  std::string program;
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
};

struct ProcessResult {
  // Absent when the child was ended by a signal.
  std::optional<int> exit_code;
  int signal = 0;
  std::string stdout_text;  // raw bytes; empty unless captured
  std::string stderr_text;
  bool success() const { return exit_code == 0; }
};

// Runs the child to completion and always waits for it. Null input and
// discarded output are the null device. The error says why the child could
// not be run: "cannot start '<program>': <os error>" (program missing or not
// executable), "cannot start '<program>' in working directory '<dir>': <os
// error>", "'<program>' did not finish within <n> ms" (the timeout), or,
// rarely, a failure to read its output or to wait for it.
util::Expected<ProcessResult, std::string> run_process(const Command& command);

}  // namespace platform
