// Runs the repository's scripts with stand-ins for the tools they drive, and
// checks the command lines they give them.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "read_file.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::string>;  // NAME=value

// `program args` under `env`, with the script's settings removed from the
// inherited environment first, so that the caller's own stay out.
platform::Command with_settings(const Settings& settings, std::vector<std::string> program) {
  platform::Command command;
  command.program = "env";
  command.args = {
      "-u", "CMAKE_BUILD_PARALLEL_LEVEL", "-u", "CTEST_PARALLEL_LEVEL", "-u", "LEDGER_BUILD_DIR"};
  command.args.insert(command.args.end(), settings.begin(), settings.end());
  command.args.insert(command.args.end(), program.begin(), program.end());
  return command;
}

TEST(TestScript, TakesItsParallelLevelsFromCMakeAndCTest) {
  // One job per processor as nproc counts them, when nothing says otherwise.
  const auto counted = platform::run_process(with_settings({}, {"nproc"}));
  ASSERT_TRUE(counted) << counted.error();
  std::string cpus = counted->stdout_text;
  while (!cpus.empty() && cpus.back() == '\n') cpus.pop_back();

  const struct {
    Settings settings;
    std::string build_jobs, test_jobs;
  } cases[] = {
      {{}, cpus, cpus},
      {{"CMAKE_BUILD_PARALLEL_LEVEL=3"}, "3", cpus},
      {{"CTEST_PARALLEL_LEVEL=2"}, cpus, "2"},
      {{"CMAKE_BUILD_PARALLEL_LEVEL=3", "CTEST_PARALLEL_LEVEL=2"}, "3", "2"},
      // Set but empty is as good as not set.
      {{"CMAKE_BUILD_PARALLEL_LEVEL=", "CTEST_PARALLEL_LEVEL="}, cpus, cpus},
  };
  const auto script =
      platform::read_text_file(fs::path(LEDGER_PACKAGE_DIR) / ".." / "scripts" / "test.sh");
  ASSERT_TRUE(script) << script.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.settings));
    // A copy of the script beside a set-up that does nothing, with cmake
    // and ctest stand-ins that log their arguments.
    test_support::TempDir dir;
    dir.write("scripts/test.sh", *script);
    dir.write("scripts/setup.sh", "#!/bin/sh\n");
    const std::string stub = "#!/bin/sh\necho \"${0##*/} $*\" >> \"$LOG\"\n";
    dir.write("bin/cmake", stub);
    dir.write("bin/ctest", stub);
    for (const char* file : {"scripts/setup.sh", "bin/cmake", "bin/ctest"})
      fs::permissions(dir.path() / file, fs::perms::owner_all);

    platform::Command command =
        with_settings(c.settings, {"bash", (dir.path() / "scripts" / "test.sh").string()});
    command.env = {{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"},
                   {"LOG", (dir.path() / "log").string()}};
    const auto result = platform::run_process(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << result->stderr_text;
    const auto log = platform::read_text_file(dir.path() / "log");
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(*log,
              "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLEDGER_WERROR=ON\n"
              "cmake --build build -j " +
                  c.build_jobs + "\nctest --test-dir build --output-on-failure -j " + c.test_jobs +
                  "\n");
  }
}

}  // namespace
