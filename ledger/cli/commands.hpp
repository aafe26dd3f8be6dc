// The program's commands: each runs the whole pipeline on the repository at
// `root` (manifest -> scan -> trace -> placement -> merged findings) and
// gives what to print and how the run ended. Nothing is printed here and no
// exit status is chosen here; main does both, so a run that fails prints
// nothing half-done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// How a command ended, as the user should read it; main turns it into an
// exit status.
enum class Outcome {
  ok,              // check: no finding; trace: complete; list: always
  incomplete,      // check: findings; trace: the requirement lacks a required stage
  usage_error,     // an argument the manifest refutes (an unknown stage)
  manifest_error,  // the manifest is missing or invalid
  undeclared_id,   // trace: the identifier is not declared in the manifest
};

struct CommandResult {
  Outcome outcome = Outcome::ok;
  std::string out;  // for standard output, complete
  std::string err;  // for standard error, complete, ending in a line feed
};

enum class Format : bool { text, json };

// Every finding and the summary; exit outcome by whether there is a finding.
CommandResult run_check(const std::filesystem::path& root, Format format);

// One requirement's evidence, stage by stage in the stage order.
CommandResult run_trace(const std::filesystem::path& root, std::string_view id);

// The requirements in report order; with `missing_stage`, only those that
// require that stage and have no evidence for it.
CommandResult run_list(const std::filesystem::path& root, Format format,
                       const std::optional<std::string>& missing_stage);

// A command-line argument as error messages quote it: control characters
// escaped, as the messages above escape what they quote.
std::string printable_argument(std::string_view arg);

}  // namespace cli
