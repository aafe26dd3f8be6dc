#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

namespace harness {

namespace {

enum class Format { Pretty, Terse, Json };

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  bool list = false;
  bool nocapture = false;
  bool show_output = false;
  bool help = false;
  std::size_t threads = 0;  // 0: one per hardware thread
  Format format = Format::Pretty;
};

constexpr std::string_view kUsage =
    R"(Usage: fixture [OPTIONS] [FILTERS...]

Runs the cases whose names contain one of the FILTERS (all cases when none is
given), on worker threads, and exits with 0 when every selected case passed
and with 101 otherwise.

Options:
    --exact             Filters match whole case names only
    --skip FILTER       Leave out cases matching FILTER (repeatable)
    --list              List the selected cases instead of running them
    --test-threads N    Number of worker threads (default: hardware threads)
    --nocapture         Let cases print straight to standard output
    --show-output       Show the output of passed cases too
    --format FORMAT     pretty (default), terse or json
    -h, --help          Show this text
)";

// The value of an option given as "--name value" or "--name=value".
// Advances `i` past a separate value. Empty optional: not this option.
std::optional<std::optional<std::string>> option_value(std::span<const std::string> args,
                                                       std::size_t& i, std::string_view name) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) return std::optional<std::string>{};
    return std::optional<std::string>{args[++i]};
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
    return std::optional<std::string>{arg.substr(name.size() + 1)};
  return std::nullopt;
}

// Parses the command line; the error is the message for the user.
std::variant<Options, std::string> parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (auto skip = option_value(args, i, "--skip")) {
      if (!*skip) return std::string("option '--skip' needs a filter");
      options.skips.push_back(**skip);
    } else if (auto threads = option_value(args, i, "--test-threads")) {
      if (!*threads) return std::string("option '--test-threads' needs a number");
      const std::string& text = **threads;
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size() || n == 0)
        return fmt::format("argument for --test-threads must be a number > 0, got '{}'", text);
      options.threads = n;
    } else if (auto format = option_value(args, i, "--format")) {
      if (!*format) return std::string("option '--format' needs pretty, terse or json");
      if (**format == "pretty") {
        options.format = Format::Pretty;
      } else if (**format == "terse") {
        options.format = Format::Terse;
      } else if (**format == "json") {
        options.format = Format::Json;
      } else {
        return fmt::format("argument for --format must be pretty, terse or json, got '{}'",
                           **format);
      }
    } else if (arg == "--exact") {
      options.exact = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--nocapture") {
      options.nocapture = true;
    } else if (arg == "--show-output") {
      options.show_output = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg.starts_with("-") && arg != "-") {
      return fmt::format("unrecognized option '{}'", arg);
    } else {
      options.filters.push_back(arg);
    }
  }
  return options;
}

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

// The cases to run, in byte order of their names.
std::vector<const Case*> select_cases(std::span<const Case> cases, const Options& options) {
  std::vector<const Case*> selected;
  for (const Case& c : cases) {
    auto hit = [&](const std::string& f) { return matches(c.name, f, options.exact); };
    bool wanted = options.filters.empty() || std::ranges::any_of(options.filters, hit);
    if (wanted && !std::ranges::any_of(options.skips, hit)) selected.push_back(&c);
  }
  std::ranges::stable_sort(selected, {}, &Case::name);
  return selected;
}

// Where a case's printed text goes while it runs.
struct Sink {
  std::string* buffer = nullptr;  // captured; null: forwarded to `out`
  std::ostream* out = nullptr;
  std::mutex* out_lock = nullptr;
};

thread_local Sink* current_sink = nullptr;

struct Outcome {
  const Case* test = nullptr;
  bool passed = false;
  std::string output;  // what the case printed (empty under --nocapture)
  std::string report;  // the failure report; empty when passed
};

std::string failure_report(const Case& test, const Failure& f) {
  std::string text = fmt::format("case '{}' failed at {}:{}:{}:\n", test.name, f.where.file_name(),
                                 f.where.line(), f.where.column());
  if (!f.relation.empty()) {
    text += fmt::format("assertion `produced {} expected` failed", f.relation);
    if (!f.message.empty()) text += ": " + f.message;
    text += "\n";
  } else {
    text += (f.message.empty() ? std::string("check failed") : f.message) + "\n";
  }
  if (f.produced) text += fmt::format("  produced: {}\n", *f.produced);
  if (f.expected) text += fmt::format("  expected: {}\n", *f.expected);
  return text;
}

std::string exception_report(const Case& test, std::string_view what) {
  return fmt::format("case '{}' (defined at {}:{}:{}) failed: {}\n", test.name, test.file,
                     test.line, test.column, what);
}

Outcome run_case(const Case& test, const Options& options, std::ostream& out,
                 std::mutex& out_lock) {
  Outcome outcome{&test, false, {}, {}};
  Sink sink{options.nocapture ? nullptr : &outcome.output, &out, &out_lock};
  current_sink = &sink;
  try {
    test.function();
    outcome.passed = true;
  } catch (const Failure& f) {
    outcome.report = failure_report(test, f);
  } catch (const std::exception& e) {
    outcome.report = exception_report(test, fmt::format("uncaught exception: {}", e.what()));
  } catch (...) {
    outcome.report = exception_report(test, "uncaught exception of unknown type");
  }
  current_sink = nullptr;
  return outcome;
}

// Cases print whatever they meet, paths that are not UTF-8 included; the
// event is written with such bytes replaced rather than not at all.
std::string json_line(const nlohmann::json& event) {
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void write_list(const std::vector<const Case*>& selected, const Options& options,
                std::ostream& out) {
  for (const Case* c : selected) {
    if (options.format == Format::Json) {
      out << json_line({{"type", "test"},
                        {"event", "discovered"},
                        {"name", c->name},
                        {"source_path", c->file},
                        {"start_line", c->line},
                        {"start_col", c->column}});
    } else {
      out << c->name << ": test\n";
    }
  }
  if (options.format == Format::Pretty)
    out << fmt::format("\n{} tests, 0 benchmarks\n", selected.size());
}

// Runs the selected cases on a pool of workers, which take cases in order;
// `on_done` is called on the calling thread as each case finishes and
// returns whether to go on. Once it says no, no further case starts; those
// already running are waited for.
template <class OnDone>
void run_pool(const std::vector<const Case*>& selected, const Options& options, std::ostream& out,
              std::mutex& out_lock, OnDone on_done) {
  std::size_t threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, selected.size());

  std::atomic<std::size_t> next{0};
  std::mutex done_lock;
  std::condition_variable done_signal;
  std::deque<Outcome> done;

  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (std::size_t w = 0; w < threads; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < selected.size();) {
        Outcome outcome = run_case(*selected[i], options, out, out_lock);
        std::lock_guard lock(done_lock);
        done.push_back(std::move(outcome));
        done_signal.notify_one();
      }
    });
  }
  std::size_t started = selected.size();
  for (std::size_t received = 0; received < started; ++received) {
    std::unique_lock lock(done_lock);
    done_signal.wait(lock, [&] { return !done.empty(); });
    Outcome outcome = std::move(done.front());
    done.pop_front();
    lock.unlock();
    // Every index taken before the exchange is a case that runs.
    if (!on_done(std::move(outcome)) && started == selected.size())
      started = std::min(next.exchange(selected.size()), selected.size());
  }
}

void write_section(std::ostream& out, std::string_view title, const std::vector<Outcome>& items,
                   bool with_reports) {
  out << "\n" << title << ":\n\n";
  for (const Outcome& o : items) {
    out << "---- " << o.test->name << " stdout ----\n" << o.output;
    if (with_reports) out << o.report;
    out << "\n";
  }
  out << "\n" << title << ":\n";
  for (const Outcome& o : items) out << "    " << o.test->name << "\n";
}

int run_selected(const std::vector<const Case*>& selected, std::size_t total,
                 const Options& options, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();
  std::mutex out_lock;
  std::vector<Outcome> passed;
  std::vector<Outcome> failed;

  {
    std::lock_guard lock(out_lock);
    if (options.format == Format::Json)
      out << json_line({{"type", "suite"}, {"event", "started"}, {"test_count", selected.size()}});
    else
      out << fmt::format("\nrunning {} tests\n", selected.size());
    out.flush();
  }
  // Nobody would see the results; the caller reports the failed write.
  if (!out.good()) return 101;

  run_pool(selected, options, out, out_lock, [&](Outcome outcome) {
    std::lock_guard lock(out_lock);
    if (options.format == Format::Json) {
      nlohmann::json event{{"type", "test"},
                           {"name", outcome.test->name},
                           {"event", outcome.passed ? "ok" : "failed"}};
      if (!outcome.passed || options.show_output) event["stdout"] = outcome.output + outcome.report;
      out << json_line(event);
    } else if (options.format == Format::Terse) {
      out << (outcome.passed ? "." : "F");
    } else {
      out << "test " << outcome.test->name << " ... " << (outcome.passed ? "ok" : "FAILED") << "\n";
    }
    out.flush();
    (outcome.passed ? passed : failed).push_back(std::move(outcome));
    return out.good();
  });

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::size_t filtered_out = total - selected.size();
  auto by_name = [](const Outcome& o) { return o.test->name; };
  std::ranges::sort(passed, {}, by_name);
  std::ranges::sort(failed, {}, by_name);

  if (options.format == Format::Json) {
    out << json_line({{"type", "suite"},
                      {"event", failed.empty() ? "ok" : "failed"},
                      {"passed", passed.size()},
                      {"failed", failed.size()},
                      {"ignored", 0},
                      {"measured", 0},
                      {"filtered_out", filtered_out},
                      {"exec_time", seconds}});
  } else {
    if (options.format == Format::Terse) out << "\n";
    if (options.show_output && !passed.empty()) write_section(out, "successes", passed, false);
    if (!failed.empty()) write_section(out, "failures", failed, true);
    out << fmt::format(
        "\ntest result: {}. {} passed; {} failed; 0 ignored; 0 measured; {} filtered out; "
        "finished in {:.2f}s\n\n",
        failed.empty() ? "ok" : "FAILED", passed.size(), failed.size(), filtered_out, seconds);
  }
  return failed.empty() ? 0 : 101;
}

// `status`, or 101 and a message when some of the output could not be
// written (a closed pipe, a full disk): a report cut short must not pass
// for a complete one. The stream's failure is sticky, so one look at the end
// covers every write before it.
int flushed(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out.good()) return status;
  err << "error: cannot write the output\n";
  err.flush();
  return 101;
}

}  // namespace

namespace detail {

// JSON string syntax: familiar, and unambiguous for control characters.
std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace detail

void fail(Failure failure) {
  throw failure;
}

void fail(std::string message, SourceLocation where) {
  fail(Failure{std::move(message), {}, {}, {}, where});
}

void print(std::string_view text) {
  Sink* sink = current_sink;
  if (sink == nullptr) {
    std::cout << text;
  } else if (sink->buffer != nullptr) {
    sink->buffer->append(text);
  } else {
    std::lock_guard lock(*sink->out_lock);
    *sink->out << text;
    sink->out->flush();
  }
}

int run(std::span<const Case> cases, std::span<const std::string> args, std::ostream& out,
        std::ostream& err) {
  auto parsed = parse_options(args);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    err << "error: " << *message << "\nTry '--help' for more information.\n";
    err.flush();
    return 101;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    out << kUsage;
    return flushed(out, err, 0);
  }
  const std::vector<const Case*> selected = select_cases(cases, options);
  if (options.list) {
    write_list(selected, options, out);
    return flushed(out, err, 0);
  }
  return flushed(out, err, run_selected(selected, cases.size(), options, out));
}

int main(std::span<const Case> cases, int argc, char** argv) {
  // A reader that goes away (`fixture --list | head -1`) would otherwise end
  // the process by SIGPIPE; ignored, the write fails and is reported.
  std::signal(SIGPIPE, SIG_IGN);
  // Cases wait for the programs they start; with SIGCHLD ignored (inherited
  // from a supervisor that ignores it) the system would reap them unseen.
  std::signal(SIGCHLD, SIG_DFL);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  return run(cases, args, std::cout, std::cerr);
}

}  // namespace harness
