#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glob.hpp"
#include "process.hpp"
#include "scan.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using manifest::GitStrategy;
using Lines = std::vector<std::string>;

const manifest::StageSet kStages{"doc", "impl", "unit", "int"};

// Tags as "path:line:stage:id", then parse errors as "path:line:!", then
// scan errors as "E path: message": a whole result as one comparable list.
Lines describe(const scan::ScanResult& r) {
  Lines out;
  for (const auto& t : r.tags)
    out.push_back(fmt::format("{}:{}:{}:{}", t.path, t.line, t.stage, t.id));
  for (const auto& e : r.parse_errors) out.push_back(fmt::format("{}:{}:!", e.path, e.line));
  for (const auto& e : r.scan_errors) out.push_back(fmt::format("E {}: {}", e.path, e.message));
  return out;
}

TEST(ScanPaths, SlashPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {".", ""},
      {"./docs/", "docs"},
      {"src/lib", "src/lib"},
      {"a//b/./c", "a/b/c"},
      {"../x", "x"},
      {"/abs/p", "abs/p"},
      {"", ""},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(scan::slash_path(c.path), c.want);
  }
}

TEST(ScanPaths, UnderRoot) {
  struct Case {
    const char* path;
    const char* root;
    bool want;
  };
  const Case cases[] = {
      {"anything/at/all.md", "", true},  {"docs/a.md", "docs", true},
      {"docs/x/b.rs", "docs", true},     {"docs", "docs", false},
      {"docsx/a.md", "docs", false},     {"src/lib/a.rs", "src/lib", true},
      {"src/libx.rs", "src/lib", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} under '{}'", c.path, c.root));
    EXPECT_EQ(scan::under_root(c.path, c.root), c.want);
  }
}

TEST(ScanPaths, RelativeSlashPath) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/repo", "/repo/./src/auth.rs", "src/auth.rs"},
      {"/repo", "/repo/.", ""},
      {"/repo/", "/repo/docs/a.md", "docs/a.md"},
      {".", "./docs/a.md", "docs/a.md"},
      {"/repo", "/repo/../repo/x.md", "../repo/x.md"},
      {"/repo", "/other/x.md", "/other/x.md"},
      {"/repo", "/repository/x.md", "/repository/x.md"},
      {"/repo", "/repo/bad\xff.md", "bad\xef\xbf\xbd.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.path, c.base));
    EXPECT_EQ(scan::relative_slash_path(c.base, c.path), c.want);
  }
}

// A fresh repository directory per test, removed afterwards.
class ScanRepo : public ::testing::Test {
 protected:
  void write(const std::string& rel, const std::string& content) { dir_.write(rel, content); }

  void git(std::vector<std::string> args) {
    platform::Command command;
    command.program = "git";
    command.args = std::move(args);
    command.cwd = root_;
    const auto r = platform::run_process(command);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->success()) << r->stderr_text;
  }

  void git_init() { git({"init", "-q"}); }

  scan::ScanResult scan(GitStrategy mode, std::vector<fs::path> roots = {"."},
                        std::vector<std::string> exclude = {},
                        const scan::ExtensionMap& extensions = {}) {
    return scan::scan_repository(root_, roots, exclude, extensions, mode, kStages);
  }

  Lines scan_lines(GitStrategy mode, std::vector<fs::path> roots = {"."},
                   std::vector<std::string> exclude = {}) {
    return describe(scan(mode, std::move(roots), std::move(exclude)));
  }

  test_support::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(ScanRepo, GitListingOutsideARepositoryIsAbsent) {
  EXPECT_FALSE(scan::git_list_files(root_ / "no-such-dir").has_value());
  // The temporary directory is not inside a work tree.
  EXPECT_FALSE(scan::git_list_files(root_).has_value());
}

TEST_F(ScanRepo, GitListingIsLossyUtf8AndAnEmptyListingIsAListing) {
  git_init();
  const auto empty = scan::git_list_files(root_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  write("a b.md", "");
  write("bad\xff.md", "");
  write("sub/c.md", "");
  const auto listed = scan::git_list_files(root_);
  ASSERT_TRUE(listed.has_value());
  auto sorted = *listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Lines{"a b.md", "bad\xef\xbf\xbd.md", "sub/c.md"}));
}

TEST_F(ScanRepo, GitModeReadsListedFilesOnly) {
  git_init();
  write(".gitignore", "ignored.md\n");
  write("ignored.md", "[doc->REQ-IGNORED]\n");
  write("tracked.md", "[doc->REQ-TRACKED]\n");
  write("gone.md", "[doc->REQ-GONE]\n");
  write("src/lib.rs", "fn a() {} // [impl->REQ-TRACKED]\n");
  git({"add", "tracked.md", "gone.md", "src/lib.rs"});
  fs::remove(root_ / "gone.md");
  write("untracked.md", "x\n[doc->REQ-UNTRACKED]\n");

  auto got = scan_lines(GitStrategy::Auto);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Lines{"src/lib.rs:1:impl:REQ-TRACKED", "tracked.md:1:doc:REQ-TRACKED",
                        "untracked.md:2:doc:REQ-UNTRACKED"}));

  // Turned off, git is not asked: the walk reads the ignored file too.
  got = scan_lines(GitStrategy::Off);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Lines{"ignored.md:1:doc:REQ-IGNORED", "src/lib.rs:1:impl:REQ-TRACKED",
                        "tracked.md:1:doc:REQ-TRACKED", "untracked.md:2:doc:REQ-UNTRACKED"}));
}

TEST_F(ScanRepo, EmptyListingDoesNotFallBackToTheWalk) {
  git_init();
  write(".gitignore", "*\n");
  write("a.md", "[doc->REQ-A]\n");
  EXPECT_EQ(scan_lines(GitStrategy::Auto), Lines{});
  EXPECT_EQ(scan_lines(GitStrategy::Off), Lines{"a.md:1:doc:REQ-A"});
}

TEST_F(ScanRepo, OutsideAWorkTreeTheScanWalks) {
  write("a.md", "[doc->REQ-A]\n");
  EXPECT_EQ(scan_lines(GitStrategy::Auto), Lines{"a.md:1:doc:REQ-A"});
}

// Roots behave the same in both modes except for a root that names a file.
TEST_F(ScanRepo, RootsInBothModes) {
  write("docs/a.md", "[doc->REQ-A]\n");
  write("docsx/b.md", "[doc->REQ-B]\n");
  write("top.md", "[doc->REQ-TOP]\n");
  struct Case {
    std::vector<fs::path> roots;
    Lines git;
    Lines walk;
  };
  const Case cases[] = {
      {{"./docs/"}, {"docs/a.md:1:doc:REQ-A"}, {"docs/a.md:1:doc:REQ-A"}},
      // Overlapping roots: each file once, under the first root reaching it.
      {{"docs", "."},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"}},
      {{".", "docs"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"}},
      // A root that names a file: the walk reads it, no listed path lies under it.
      {{"top.md"}, {}, {"top.md:1:doc:REQ-TOP"}},
      {{}, {}, {}},
  };
  for (const bool with_git : {false, true}) {
    if (with_git) git_init();
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("git={} roots={}", with_git, c.roots.size()));
      auto got = scan_lines(with_git ? GitStrategy::Auto : GitStrategy::Off, c.roots);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, with_git ? c.git : c.walk);
    }
  }
}

// In a walk the first root to reach a file gives the order of files.
TEST_F(ScanRepo, WalkOrderFollowsTheRoots) {
  write("b/x.md", "[doc->REQ-B]\n");
  write("a/x.md", "[doc->REQ-A]\n");
  EXPECT_EQ(scan_lines(GitStrategy::Off, {"b", "a", "."}),
            (Lines{"b/x.md:1:doc:REQ-B", "a/x.md:1:doc:REQ-A"}));
}

TEST_F(ScanRepo, ExcludePatterns) {
  if (!glob::Pattern::compile("x")) GTEST_SKIP() << "the glob matcher is not available yet";
  write("build/gen.md", "[doc->REQ-BUILD]\n");
  write("build/deep/gen.md", "[doc->REQ-DEEP]\n");
  write("docs/a.md", "[doc->REQ-A]\n");
  write("notes.md", "[doc->REQ-NOTES]\n");
  struct Case {
    std::vector<std::string> exclude;
    std::vector<fs::path> roots;
    Lines git;
    Lines walk;
  };
  const Lines all = {"build/deep/gen.md:1:doc:REQ-DEEP", "build/gen.md:1:doc:REQ-BUILD",
                     "docs/a.md:1:doc:REQ-A", "notes.md:1:doc:REQ-NOTES"};
  const Case cases[] = {
      // A directory pattern prunes a walk; git mode tests file paths only.
      {{"build"}, {"."}, all, {"docs/a.md:1:doc:REQ-A", "notes.md:1:doc:REQ-NOTES"}},
      {{"build/*"},
       {"."},
       {"docs/a.md:1:doc:REQ-A", "notes.md:1:doc:REQ-NOTES"},
       {"docs/a.md:1:doc:REQ-A", "notes.md:1:doc:REQ-NOTES"}},
      {{"*.md"}, {"."}, {}, {}},
      // A pattern naming the root itself leaves a walk of it nothing.
      {{"docs"}, {"docs"}, {"docs/a.md:1:doc:REQ-A"}, {}},
      // Texts that do not compile are dropped.
      {{"[ab", "a***"}, {"docs"}, {"docs/a.md:1:doc:REQ-A"}, {"docs/a.md:1:doc:REQ-A"}},
  };
  for (const bool with_git : {false, true}) {
    if (with_git) git_init();
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("git={} exclude={}", with_git, c.exclude.front()));
      auto got = scan_lines(with_git ? GitStrategy::Auto : GitStrategy::Off, c.roots, c.exclude);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, with_git ? c.git : c.walk);
    }
  }
}

TEST_F(ScanRepo, UnreadableContentAndKinds) {
  write("bad.md", "[doc->REQ-A]\n\xff\xfe\n");
  write("bad.txt", "[doc->REQ-A]\n\xff\xfe\n");  // no kind: never opened
  write("App.KT", "x // [impl->REQ-KT]\n");
  write("bin.md", std::string("\0\x01[doc->REQ-BIN]\0", 17));
  for (const auto mode : {GitStrategy::Off, GitStrategy::Auto}) {
    if (mode == GitStrategy::Auto) git_init();
    SCOPED_TRACE(static_cast<int>(mode));
    auto got = describe(scan(mode, {"."}, {}, {{"kt", scan::ScanLanguage::Cpp}}));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Lines{"App.KT:1:impl:REQ-KT", "E bad.md: stream did not contain valid UTF-8",
                          "bin.md:1:doc:REQ-BIN"}));
  }
}

TEST_F(ScanRepo, LinksAreReadInGitModeOnly) {
  write("real.md", "[doc->REQ-A]\n");
  fs::create_symlink("real.md", root_ / "link.md");
  EXPECT_EQ(scan_lines(GitStrategy::Off), Lines{"real.md:1:doc:REQ-A"});
  git_init();
  auto got = scan_lines(GitStrategy::Auto);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Lines{"link.md:1:doc:REQ-A", "real.md:1:doc:REQ-A"}));
}

TEST_F(ScanRepo, PathWithInvalidUtf8IsWalkedLossily) {
  write("bad\xff.md", "[doc->REQ-A]\n");
  EXPECT_EQ(scan_lines(GitStrategy::Off), Lines{"bad\xef\xbf\xbd.md:1:doc:REQ-A"});
}

TEST_F(ScanRepo, MissingRootIsOneScanError) {
  write("a.md", "[doc->REQ-A]\n");
  EXPECT_EQ(scan_lines(GitStrategy::Off, {"nope", "."}),
            (Lines{"a.md:1:doc:REQ-A",
                   fmt::format("E nope: IO error for operation on {}: No such file or directory "
                               "(os error 2)",
                               (root_ / "nope").native())}));
}

TEST_F(ScanRepo, UnreadableDirectoryIsOneScanErrorAndTheWalkGoesOn) {
  write("a.md", "[doc->REQ-A]\n");
  write("locked/hidden.md", "[doc->REQ-HIDDEN]\n");
  write("z/b.md", "[doc->REQ-B]\n");
  fs::permissions(root_ / "locked", fs::perms::none);
  // The repository itself must stay open to the unprivileged child.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Root reads every directory whatever its mode, so the scan runs in a
  // child that gives up root first; the child reports back through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string out;
    for (const auto& line : describe(scan(GitStrategy::Off))) out += line + "\n";
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::permissions(root_ / "locked", fs::perms::owner_all);  // so that it can be removed
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "cannot drop root privileges here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Lines got;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    got.push_back(out.substr(start, end - start));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Lines{fmt::format("E locked: IO error for operation on {}: Permission denied "
                                    "(os error 13)",
                                    (root_ / "." / "locked").native()),
                        "a.md:1:doc:REQ-A", "z/b.md:1:doc:REQ-B"}));
}

}  // namespace
