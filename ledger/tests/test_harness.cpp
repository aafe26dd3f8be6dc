/*
 * Runs harness::run against a fixed table of five small cases, with output and errors captured in
 * string streams, and checks the result from outside: which cases a command line selects and in
 * what order, listing, help, rejected options, the pretty, terse and JSON reports, when case
 * output is shown, and the exit status. The status is 101 when a selected case fails, a command
 * line is refused or the output cannot be written, and 0 otherwise. The last test calls the check
 * helpers directly and reads the harness::Failure each one throws.
 */
#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Holds the line on which fail_with_values calls check_eq, stored when that case runs so that the
// report test can build the expected "file:line:" prefix. It is atomic because with several test
// threads the case may run on a thread other than the test body's.
std::atomic<unsigned> g_failing_check_line{0};

void fail_with_values() {
  // The +1 points at the next line, so check_eq must stay directly below this statement or the
  // expected location no longer matches.
  g_failing_check_line = harness::SourceLocation::current().line() + 1;
  harness::check_eq(1, 2, "counts differ");
}
void pass_quietly() {}
void print_then_fail() {
  // This text is captured and, because the case fails, reprinted under the "---- print_then_fail
  // stdout ----" header.
  harness::println("context {}", "line");
  HARNESS_ASSERT(1 + 1 == 3);
}
void print_then_pass() {
  // The case passes, so this text stays hidden unless --show-output or --nocapture is given.
  harness::print("hello from pass\n");
}
void throw_runtime_error() {
  throw std::runtime_error("boom");
}

// The names are listed in byte order, as the static_assert below requires. The two numbers are
// reported as the place where the case is defined: 32 and 6 appear as ":32:6" in
// throw_runtime_error's failure message.
constexpr harness::Case kCases[] = {
    {"fail_with_values", __FILE__, 20, 6, fail_with_values},
    {"pass_quietly", __FILE__, 24, 6, pass_quietly},
    {"print_then_fail", __FILE__, 25, 6, print_then_fail},
    {"print_then_pass", __FILE__, 29, 6, print_then_pass},
    {"throw_runtime_error", __FILE__, 32, 6, throw_runtime_error},
};
static_assert(harness::names_in_byte_order(kCases));

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Both streams are in memory, so a test can compare the complete output and error text and read
// the status without a process.
Outcome run_harness(std::span<const harness::Case> cases, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  int status = harness::run(cases, args, out, err);
  return {status, out.str(), err.str()};
}

// The names of the "test <name> ... ok|FAILED" lines, in output order.
std::vector<std::string> ran(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream lines(out);
  // Only lines that start with "test " and contain " ... " count. The name lies between the
  // five-character prefix and the dots, so "test pass_quietly ... ok" gives "pass_quietly".
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("test ")) continue;
    auto dots = line.find(" ... ");
    if (dots != std::string::npos) names.push_back(line.substr(5, dots - 5));
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(Harness, SelectsByFilterExactAndSkip) {
  struct Case {
    std::vector<std::string> args;
    Names want;  // byte order
    int status;
  };
  // Plain filters match as substrings, and a case runs if any filter matches it. --exact makes
  // them match whole names, so "pass" alone selects nothing. --skip, in either spelling, removes
  // substring matches. The status is 101 only when a selected case fails, and selecting nothing
  // still gives 0.
  const Case cases[] = {
      {{},
       {"fail_with_values", "pass_quietly", "print_then_fail", "print_then_pass",
        "throw_runtime_error"},
       101},
      {{"pass"}, {"pass_quietly", "print_then_pass"}, 0},
      {{"--exact", "pass"}, {}, 0},
      {{"--exact", "pass_quietly"}, {"pass_quietly"}, 0},
      {{"quietly", "throw"}, {"pass_quietly", "throw_runtime_error"}, 101},
      {{"print", "--skip", "fail"}, {"print_then_pass"}, 0},
      {{"--skip", "fail", "--skip=throw"}, {"pass_quietly", "print_then_pass"}, 0},
      {{"--exact", "--skip", "print", "print_then_pass"}, {"print_then_pass"}, 0},
      {{"no_such_case"}, {}, 0},
  };
  for (const auto& c : cases) {
    // Each row is run once with one worker and once with four, and the selected set must be the
    // same either way.
    for (std::string threads : {"1", "4"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--test-threads", threads});
      SCOPED_TRACE(testing::PrintToString(args));
      Outcome r = run_harness(kCases, args);
      Names names = ran(r.out);
      // One worker starts and finishes the cases in byte order.
      if (threads != "1") std::ranges::sort(names);
      EXPECT_EQ(names, c.want);
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST(Harness, StartsCasesInByteOrderWhateverTheTableOrder) {
  // Byte order puts the uppercase 'Z' before every lowercase letter, so "Zeta" starts first
  // although the table lists it second.
  const harness::Case reversed[] = {
      {"zeta", __FILE__, 1, 1, pass_quietly},
      {"Zeta", __FILE__, 1, 1, pass_quietly},
      {"alpha", __FILE__, 1, 1, pass_quietly},
  };
  Outcome r = run_harness(reversed, {"--test-threads", "1"});
  EXPECT_EQ(ran(r.out), (Names{"Zeta", "alpha", "zeta"}));
}

TEST(Harness, ListsSelectedCasesWithoutRunningThem) {
  Outcome all = run_harness(kCases, {"--list"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "fail_with_values: test\n"
            "pass_quietly: test\n"
            "print_then_fail: test\n"
            "print_then_pass: test\n"
            "throw_runtime_error: test\n"
            "\n5 tests, 0 benchmarks\n");

  Outcome some = run_harness(kCases, {"--list", "print", "--format", "terse"});
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out, "print_then_fail: test\nprint_then_pass: test\n");

  Outcome broken_output = [] {
    std::ostringstream out;
    std::ostringstream err;
    // With badbit set every write fails, so even a listing has to end with status 101.
    out.setstate(std::ios::badbit);
    return Outcome{harness::run(kCases, std::vector<std::string>{"--list"}, out, err), {}, {}};
  }();
  EXPECT_EQ(broken_output.status, 101);
}

std::atomic<int> g_counted_runs{0};
void count_run() {
  ++g_counted_runs;
}

// Once the output cannot be written no case starts, and the run fails with
// a message on the error stream whatever it was asked to write.
TEST(Harness, FailedWriteEndsWith101) {
  const harness::Case counted[] = {{"count_run", __FILE__, 1, 1, count_run}};
  // The runs reach different writers: the listing, the help text, a normal pretty run, JSON
  // events, and terse output without capture.
  const std::vector<std::string> runs[] = {
      {"--list"}, {"--help"}, {}, {"--format=json"}, {"--format=terse", "--nocapture"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    g_counted_runs = 0;
    std::ostringstream out;
    std::ostringstream err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(harness::run(counted, args, out, err), 101);
    EXPECT_EQ(err.str(), "error: cannot write the output\n");
    EXPECT_EQ(g_counted_runs, 0);
  }
}

TEST(Harness, RejectsInvalidCommandLinesWith101) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each error message is followed by the same hint line, and nothing at all is written to the
  // output stream.
  const Case cases[] = {
      {{"--bogus"}, "error: unrecognized option '--bogus'\n"},
      {{"--test-threads", "0"},
       "error: argument for --test-threads must be a number > 0, got '0'\n"},
      {{"--test-threads=2x"},
       "error: argument for --test-threads must be a number > 0, got '2x'\n"},
      {{"--test-threads"}, "error: option '--test-threads' needs a number\n"},
      {{"--format", "xml"},
       "error: argument for --format must be pretty, terse or json, got 'xml'\n"},
      {{"pass", "--skip"}, "error: option '--skip' needs a filter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = run_harness(kCases, c.args);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "Try '--help' for more information.\n");
  }
}

TEST(Harness, HelpPrintsUsageAndExitsZero) {
  // --help takes precedence over the filter given before it: usage is printed and no case runs.
  Outcome r = run_harness(kCases, {"pass", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: fixture")) << r.out;
  EXPECT_EQ(ran(r.out), Names{});
}

TEST(Harness, ReportsFailuresWithBothValuesWhileOthersGoOn) {
  // Failing cases do not stop the others, so both passing cases still report ok.
  Outcome r = run_harness(kCases, {"--test-threads", "2"});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.out.find("test pass_quietly ... ok\n"), std::string::npos);
  EXPECT_NE(r.out.find("test print_then_pass ... ok\n"), std::string::npos);
  EXPECT_NE(r.out.find("test fail_with_values ... FAILED\n"), std::string::npos);

  const std::string where = fmt::format("{}:{}:", __FILE__, g_failing_check_line.load());
  // Each piece is searched for separately, since with two threads the blocks may come in any
  // order. The thrown case has no check location, so its message names the place where it is
  // defined instead.
  const std::string wanted[] = {
      "case 'fail_with_values' failed at " + where,
      "assertion `produced == expected` failed: counts differ\n"
      "  produced: 1\n"
      "  expected: 2\n",
      "---- print_then_fail stdout ----\ncontext line\ncase 'print_then_fail' failed at ",
      "assertion failed: 1 + 1 == 3\n",
      "case 'throw_runtime_error' (defined at " + std::string(__FILE__) +
          ":32:6) failed: uncaught exception: boom\n",
      "\nfailures:\n    fail_with_values\n    print_then_fail\n    throw_runtime_error\n",
      "test result: FAILED. 2 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; ",
  };
  for (const auto& text : wanted) {
    SCOPED_TRACE(text);
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  }
  // A passing case's output stays hidden unless asked for.
  EXPECT_EQ(r.out.find("hello from pass"), std::string::npos) << r.out;
}

TEST(Harness, ShowsOrPassesThroughCaseOutputOnRequest) {
  Outcome shown = run_harness(kCases, {"--show-output", "print_then_pass"});
  EXPECT_NE(shown.out.find("successes:\n\n---- print_then_pass stdout ----\nhello from pass\n"),
            std::string::npos)
      << shown.out;

  Outcome direct = run_harness(kCases, {"--nocapture", "print_then_pass"});
  EXPECT_NE(direct.out.find("hello from pass\n"), std::string::npos) << direct.out;
  EXPECT_EQ(direct.out.find("stdout ----"), std::string::npos) << direct.out;
}

TEST(Harness, TerseAndJsonFormats) {
  Outcome terse = run_harness(kCases, {"--format=terse"});
  EXPECT_EQ(terse.status, 101);
  // Terse output prints one character per case after the header line. With several threads the
  // order can vary, and sorting puts '.' before 'F', so two passes and three failures give
  // "..FFF".
  std::string progress = terse.out.substr(terse.out.find("tests\n") + 6, 5);
  std::ranges::sort(progress);
  EXPECT_EQ(progress, "..FFF");

  Outcome json = run_harness(kCases, {"--format", "json", "--test-threads", "3"});
  EXPECT_EQ(json.status, 101);
  std::istringstream lines(json.out);
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  // There are seven events: one for the suite starting, one per case, and the final result.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events.front(),
            (nlohmann::json{{"type", "suite"}, {"event", "started"}, {"test_count", 5}}));
  EXPECT_EQ(events.back()["event"], "failed");
  EXPECT_EQ(events.back()["passed"], 2);
  EXPECT_EQ(events.back()["failed"], 3);
  // Events without a name yield null, which never equals the wanted name, so only the case's own
  // event is found.
  auto failed =
      std::ranges::find(events, nlohmann::json("fail_with_values"),
                        [](const nlohmann::json& e) { return e.value("name", nlohmann::json()); });
  ASSERT_NE(failed, events.end());
  EXPECT_EQ((*failed)["event"], "failed");
  EXPECT_NE((*failed)["stdout"].get<std::string>().find("  produced: 1\n"), std::string::npos);
}

// Regression: output or a failure message that is not UTF-8 (a temporary
// directory named with byte 0xFF) made the JSON writer throw, and the run
// aborted without a summary.
void print_bytes_then_pass() {
  harness::print("made /tmp/\xFFx\n");
}
void fail_with_bytes() {
  harness::fail("cannot open /tmp/\xFFx");
}

TEST(Harness, JsonEventsReplaceBytesThatAreNotUtf8) {
  constexpr harness::Case cases[] = {
      {"fail_with_bytes", __FILE__, 0, 0, fail_with_bytes},
      {"print_bytes_then_pass", __FILE__, 0, 0, print_bytes_then_pass},
  };
  const struct {
    std::string name;
    int status;
  } runs[] = {{"fail_with_bytes", 101}, {"print_bytes_then_pass", 0}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    // --exact selects just one case, and --show-output puts a passing case's stdout into its event
    // as well.
    Outcome json = run_harness(cases, {"--format=json", "--show-output", "--exact", r.name});
    EXPECT_EQ(json.status, r.status);
    std::istringstream lines(json.out);
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(lines, line);)
      events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 3u) << json.out;
    EXPECT_EQ(events[1]["name"], r.name);
    // Byte 0xFF becomes U+FFFD, encoded as EF BF BD, and the text around it is kept.
    EXPECT_NE(events[1]["stdout"].get<std::string>().find("/tmp/\xEF\xBF\xBDx"), std::string::npos)
        << events[1];
    EXPECT_EQ(events[2]["event"], r.status == 0 ? "ok" : "failed");
  }
}

TEST(HarnessChecks, CarryBothValuesProducedFirst) {
  struct Case {
    // relation is "==" or "!=" for comparisons and empty for check and fail, which carry no
    // produced or expected value.
    std::function<void()> check;
    std::string message;
    std::optional<std::string> produced, expected;
    std::string_view relation;
  };
  // The values are shown the way they are printed: an empty optional as none, strings quoted with
  // escapes, and pairs as a bracketed list of tuples. The produced value always comes first.
  const Case cases[] = {
      {[] { harness::check_eq(std::optional<int>(1), std::optional<int>(0)); }, "", "1", "0", "=="},
      {[] { harness::check_eq(std::optional<int>(), std::optional<int>(1)); }, "", "none", "1",
       "=="},
      {[] { harness::check_ne(std::optional<int>(0), std::optional<int>(0), "m"); }, "m", "0", "0",
       "!="},
      {[] { harness::check_eq(std::string("a\"b\n"), "x"); }, "", R"("a\"b\n")", R"("x")", "=="},
      {[] {
         using Pairs = std::vector<std::pair<std::string, std::string>>;
         harness::check_eq(Pairs{{"code", "\"x\""}}, Pairs{});
       },
       "", R"([("code", "\"x\"")])", "[]", "=="},
      {[] { harness::check(false, "own message"); }, "own message", {}, {}, ""},
      {[] { harness::fail("stopped"); }, "stopped", {}, {}, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    try {
      c.check();
      ADD_FAILURE() << "no failure thrown";
    } catch (const harness::Failure& f) {
      EXPECT_EQ(f.message, c.message);
      EXPECT_EQ(f.produced, c.produced);
      EXPECT_EQ(f.expected, c.expected);
      EXPECT_EQ(f.relation, c.relation);
      // where records the location of the call in the caller's code, which is this file, not the
      // harness's own.
      EXPECT_EQ(std::string_view(f.where.file_name()), __FILE__);
    }
  }
  EXPECT_NO_THROW(harness::check_eq(7, 7));
  // An empty optional and one holding 0 compare unequal, so check_ne passes.
  EXPECT_NO_THROW(harness::check_ne(std::optional<int>(), std::optional<int>(0)));
}

}  // namespace
