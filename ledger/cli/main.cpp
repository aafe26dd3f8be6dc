// lineage-ledger: the command line over the library. Parses the command,
// runs it on the repository in the working directory, prints what it gives
// and chooses the exit status. No exception leaves main.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "read_file.hpp"

namespace {

// The exit statuses, chosen here and nowhere else.
enum class ExitCode : int {
  // The command ran and found nothing wrong: check saw no finding, trace's
  // requirement is complete, list listed, help or version was shown.
  ok = 0,
  // The repository was checked and falls short: check saw findings, or
  // trace's requirement lacks evidence for a required stage.
  incomplete = 1,
  // Nothing was checked: a bad command line, a missing or invalid manifest,
  // an identifier the manifest does not declare, or output that could not
  // be written.
  error = 2,
};

ExitCode exit_code(cli::Outcome outcome) {
  switch (outcome) {
    case cli::Outcome::ok:
      return ExitCode::ok;
    case cli::Outcome::incomplete:
      return ExitCode::incomplete;
    case cli::Outcome::usage_error:
    case cli::Outcome::manifest_error:
    case cli::Outcome::undeclared_id:
      return ExitCode::error;
  }
  return ExitCode::error;
}

// The errno of a failed write, else 0. Taken at once: stdio flushes a full
// buffer inside fwrite, and a later fflush has nothing left to fail on.
int write_all(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return 0;
  return errno;
}

// A report cut short by a full disk or a closed pipe must not pass for a
// complete one, so a failed write turns the run into an error.
ExitCode finish(std::string_view out, std::string_view err, ExitCode code) {
  int failure = write_all(stdout, out);
  write_all(stderr, err);
  errno = 0;
  if (std::fflush(stdout) != 0 && failure == 0) failure = errno;
  if (failure != 0 || std::ferror(stdout)) {
    write_all(stderr, fmt::format("lineage-ledger: cannot write to standard output: {}\n",
                                  failure != 0 ? platform::os_error_text(failure)
                                               : std::string("write error")));
    return ExitCode::error;
  }
  return code;
}

// The text with its first letter in lower case, as the program's messages
// begin.
std::string lower_first(std::string text) {
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') text.front() += 'a' - 'A';
  return text;
}

// A word the command does not take, named as the program's other messages
// name things: plain words, the offending text quoted as given.
std::string unexpected_operand(std::string_view arg) {
  return fmt::format("unexpected argument '{}'", cli::printable_argument(arg));
}

// An argument the command does not take: an option unless it follows "--".
std::string unexpected_argument(std::string_view arg) {
  if (arg.size() > 1 && arg.starts_with('-')) {
    return fmt::format("unknown option '{}'", cli::printable_argument(arg));
  }
  return unexpected_operand(arg);
}

// The option of `command` that CLI11's message is about: its messages on a
// single option begin with the option's name and a colon.
const CLI::Option* option_named_in(const CLI::App& command, std::string_view message) {
  for (const CLI::Option* option : command.get_options())
    if (message.starts_with(option->get_name() + ":")) return option;
  return nullptr;
}

// CLI11's own words for a command line it refuses ("The following argument
// was not expected: ...", "--missing: At Most 1 required but received 2")
// read unlike the rest of the program; say what was wrong in the program's
// words.
std::string command_usage_message(const CLI::App& app, const CLI::App& command,
                                  const CLI::ParseError& error) {
  const std::string_view what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // In the order given; CLI11's message lists them backwards.
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) return unexpected_argument(extras.front());
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    for (const CLI::Option* option : command.get_options()) {
      if (!option->get_required() || option->count() > 0) continue;
      std::string about = option->get_description();
      if (about.ends_with('.')) about.pop_back();
      return fmt::format("missing {} ({})", option->get_name(), lower_first(about));
    }
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (const CLI::Option* option = option_named_in(command, what)) {
      if (option->count() > 1) return fmt::format("{} given more than once", option->get_name());
      return fmt::format("missing value for {} (expected {})", option->get_name(),
                         option->get_type_name());
    }
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // Only the flags convert what they are given: --json=maybe.
    for (const CLI::Option* option : command.get_options())
      if (option->get_expected_max() == 0 && !option->results().empty())
        return fmt::format("unexpected value '{}' for {} (it takes none)",
                           cli::printable_argument(option->results().front()), option->get_name());
  }
  // Not met with this program's options; at least not capitalised.
  return lower_first(std::string(what));
}

// CLI11 says "A subcommand is required" also for a misspelt command or an
// unknown option before the command; name what was actually wrong. Words
// after "--" (`operands`) come after all that CLI11 saw, and are no options.
std::string usage_message(const CLI::App& app, const CLI::ParseError& error,
                          const std::vector<std::string>& operands) {
  const auto commands = app.get_subcommands();
  if (!commands.empty()) return command_usage_message(app, *commands.front(), error);
  const std::vector<std::string> rest = app.remaining();
  if (rest.empty() && operands.empty()) return "missing command (expected check, trace or list)";
  const std::string& first = rest.empty() ? operands.front() : rest.front();
  const std::string quoted = cli::printable_argument(first);
  if (!rest.empty() && first.starts_with('-')) return fmt::format("unknown option '{}'", quoted);
  return fmt::format("unknown command '{}' (expected check, trace or list)", quoted);
}

// One line pointing at the help of the command in use, or at the program's
// when the command itself is what went wrong.
std::string help_hint(const CLI::App& app) {
  const auto commands = app.get_subcommands();
  if (commands.empty()) return "run 'lineage-ledger --help'\n";
  return fmt::format("run 'lineage-ledger {} --help'\n", commands.front()->get_name());
}

// Whether `word` names one of the program's commands.
bool names_command(const CLI::App& app, const std::string& word) {
  const std::function<bool(const CLI::App*)> named = [&](const CLI::App* command) {
    return command->check_name(word);
  };
  return !app.get_subcommands(named).empty();
}

// The command line split at its first "--": the part CLI11 parses, and the
// words after the "--", which are never options (CLI11 alone would read an
// option there once the command before it takes no more positional
// arguments). The command word may follow "--" too, when none comes before
// it: a command is no option, so it joins CLI11's part.
struct Arguments {
  std::vector<std::string> parsed;
  std::vector<std::string> operands;
};

Arguments split_at_marker(int argc, char** argv, const CLI::App& app) {
  Arguments args;
  // A caller may start the program with no arguments at all, not even its name.
  for (int i = 1; i < argc; ++i) args.parsed.emplace_back(argv[i]);
  const auto marker = std::find(args.parsed.begin(), args.parsed.end(), "--");
  if (marker == args.parsed.end()) return args;
  args.operands.assign(std::make_move_iterator(marker + 1),
                       std::make_move_iterator(args.parsed.end()));
  args.parsed.erase(marker, args.parsed.end());
  const auto is_command = [&](const std::string& word) { return names_command(app, word); };
  if (!args.operands.empty() && is_command(args.operands.front()) &&
      std::none_of(args.parsed.begin(), args.parsed.end(), is_command)) {
    args.parsed.push_back(std::move(args.operands.front()));
    args.operands.erase(args.operands.begin());
  }
  return args;
}

// The program's commands and options, and what parsing sets. It stays where
// it is made: CLI11 writes through pointers into it.
struct CommandLine {
  CommandLine() {
    app.footer("The repository is the current working directory.");
    app.set_version_flag("--version", "lineage-ledger " LEDGER_VERSION);
    app.require_subcommand(1);

    check = app.add_subcommand(
        "check", "Report every finding and the summary; exit 1 when there is any finding.");
    check->add_flag("--json", check_json, "Print the JSON report instead of text.");

    trace = app.add_subcommand("trace",
                               "Show one requirement's evidence, stage by stage; exit 1 when it "
                               "lacks a required stage.");
    id_option = trace->add_option("ID", id, "The requirement identifier, such as REQ-LOGIN-001.")
                    ->required();

    list = app.add_subcommand("list", "List the requirements and what each one lacks.");
    list->add_flag("--json", list_json, "Print the JSON report of the listed requirements.");
    list->add_option("--missing", missing,
                     "Only requirements that require STAGE and have no evidence for it.")
        ->type_name("STAGE");
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Parses the arguments, given in order.
  void parse(std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
    app.parse(std::move(args));
  }

  // Trace was given without its identifier.
  bool awaits_id() const { return trace->parsed() && id_option->count() == 0; }

  CLI::App app{"Checks that every requirement declared in lineage-ledger.toml has its evidence.",
               "lineage-ledger"};
  CLI::App* check = nullptr;
  CLI::App* trace = nullptr;
  CLI::App* list = nullptr;
  CLI::Option* id_option = nullptr;
  bool check_json = false;
  std::string id;
  bool list_json = false;
  std::optional<std::string> missing;
};

ExitCode run(int argc, char** argv) {
  auto line = std::make_unique<CommandLine>();
  Arguments args = split_at_marker(argc, argv, line->app);
  try {
    try {
      line->parse(args.parsed);
    } catch (const CLI::RequiredError&) {
      if (!line->awaits_id() || args.operands.empty()) throw;
      // The identifier follows "--". Given to trace behind a "--" of its
      // own, it is read as the identifier whatever it looks like.
      args.parsed.emplace_back("--");
      args.parsed.push_back(std::move(args.operands.front()));
      args.operands.erase(args.operands.begin());
      line = std::make_unique<CommandLine>();
      line->parse(args.parsed);
    }
  } catch (const CLI::CallForHelp&) {
    return finish(line->app.help(), "", ExitCode::ok);
  } catch (const CLI::CallForVersion& version) {
    return finish(std::string(version.what()) + "\n", "", ExitCode::ok);
  } catch (const CLI::ParseError& error) {
    return finish("",
                  fmt::format("lineage-ledger: {}\n{}",
                              usage_message(line->app, error, args.operands), help_hint(line->app)),
                  ExitCode::error);
  }
  if (!args.operands.empty()) {
    return finish("",
                  fmt::format("lineage-ledger: {}\n{}", unexpected_operand(args.operands.front()),
                              help_hint(line->app)),
                  ExitCode::error);
  }

  // The working directory as a relative root keeps every path in findings
  // and messages relative to the repository.
  const std::filesystem::path root = ".";
  cli::CommandResult result;
  if (*line->check) {
    result = cli::run_check(root, line->check_json ? cli::Format::json : cli::Format::text);
  } else if (*line->trace) {
    result = cli::run_trace(root, line->id);
  } else {
    result =
        cli::run_list(root, line->list_json ? cli::Format::json : cli::Format::text, line->missing);
  }
  if (result.outcome == cli::Outcome::usage_error) result.err += help_hint(line->app);
  return finish(result.out, result.err, exit_code(result.outcome));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // A check reads thousands of files and parses hundreds, each taking and
  // giving back up to hundreds of megabytes in turn. By default glibc maps
  // each block of 128 KiB or more on its own and returns the free top of
  // the heap to the system past 128 KiB, so file after file faults the same
  // pages in again. Blocks up to 32 MiB from the heap, and up to 64 MiB of
  // free heap kept, take a quarter of the page faults off a check of a large
  // repository for a few megabytes more held. Only where blocks come from
  // changes, never what is allocated.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // An ignored SIGCHLD passes through exec from whoever started us, and then
  // git's exit goes unseen: its listing would be thrown away for a failed wait.
  std::signal(SIGCHLD, SIG_DFL);
  try {
    return static_cast<int>(run(argc, argv));
  } catch (const std::exception& failure) {
    std::fputs(fmt::format("lineage-ledger: {}\n", failure.what()).c_str(), stderr);
  } catch (...) {
    std::fputs("lineage-ledger: unexpected internal error\n", stderr);
  }
  return static_cast<int>(ExitCode::error);
}
