#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "glob.hpp"
#include "process.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "temp_dir.hpp"
#include "terminal.hpp"
#include "unprivileged.hpp"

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

// Scan roots compared with git's paths: resolved lexically against the
// repository, a root that leads out and back in is the repository itself.
TEST(ScanPaths, ListingRoot) {
  struct Case {
    const char* root;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {".", ""},
      {"./docs/", "docs"},
      {"src/lib", "src/lib"},
      {"../repo", ""},
      {"../repo/docs", "docs"},
      {"../../work/repo/docs/", "docs"},
      {"docs/../docs", "docs"},
      {"docs/..", ""},
      {"../repository", std::nullopt},
      {"..", std::nullopt},
      {"/elsewhere", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(scan::listing_root("/work/repo", c.root), c.want);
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

// Roots behave the same in both modes, except that the walk keeps a root's
// ".." in the paths it reports.
TEST_F(ScanRepo, RootsInBothModes) {
  write("docs/a.md", "[doc->REQ-A]\n");
  write("docsx/b.md", "[doc->REQ-B]\n");
  write("top.md", "[doc->REQ-TOP]\n");
  struct Case {
    std::vector<fs::path> roots;
    Lines git;
    Lines walk;
  };
  const std::string back_in = "../" + root_.filename().string();
  const Case cases[] = {
      // Out of the repository and back in: git's paths are compared with
      // the root resolved, so the listing finds what the walk finds.
      {{back_in},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"},
       {back_in + "/docs/a.md:1:doc:REQ-A", back_in + "/docsx/b.md:1:doc:REQ-B",
        back_in + "/top.md:1:doc:REQ-TOP"}},
      {{"docs/../docs"}, {"docs/a.md:1:doc:REQ-A"}, {"docs/../docs/a.md:1:doc:REQ-A"}},
      {{"./docs/"}, {"docs/a.md:1:doc:REQ-A"}, {"docs/a.md:1:doc:REQ-A"}},
      // Overlapping roots: each file once, under the first root reaching it.
      {{"docs", "."},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"}},
      {{".", "docs"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"},
       {"docs/a.md:1:doc:REQ-A", "docsx/b.md:1:doc:REQ-B", "top.md:1:doc:REQ-TOP"}},
      // A root that names a file: git lists it as the root itself.
      {{"top.md"}, {"top.md:1:doc:REQ-TOP"}, {"top.md:1:doc:REQ-TOP"}},
      {{"./docs/a.md", "docs"}, {"docs/a.md:1:doc:REQ-A"}, {"docs/a.md:1:doc:REQ-A"}},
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

// A root, or a directory met in a walk, that an earlier walk went through is
// not walked again, and yet the result is exactly that of walking every
// root in turn: the same files under the same roots, the same walk errors
// (spelled with each root's own path) in the same order. Each row is
// compared with walks of its roots one at a time, sharing only the seen set.
TEST_F(ScanRepo, RootsWalkedBeforeAreNotWalkedAgain) {
  write("docs/a.md", "[doc->REQ-A]\n");
  write("docs/sub/b.md", "[doc->REQ-B]\n");
  write("docs/sub/locked/hidden.md", "[doc->REQ-HIDDEN]\n");
  write("locked/hidden.md", "[doc->REQ-HIDDEN]\n");
  write("top.md", "[doc->REQ-TOP]\n");
  fs::create_symlink("docs", root_ / "ln");
  fs::create_symlink("top.md", root_ / "top-link.md");
  fs::permissions(root_ / "locked", fs::perms::none);
  fs::permissions(root_ / "docs/sub/locked", fs::perms::none);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const std::string back_in = "../" + root_.filename().string();
  struct Case {
    std::vector<fs::path> roots;
    std::vector<std::string> exclude;
    std::size_t errors;  // walk errors in the result
  };
  const Case cases[] = {
      {{".", ".", "./", ""}, {}, 8},
      {{"docs/sub", "docs", "."}, {}, 4},
      {{".", "docs", "docs/sub", "./docs/sub/"}, {}, 5},
      {{"nope", "./nope", "nope/"}, {}, 3},
      // A link is not entered below a start, but a start is entered even
      // when it is one, and a trailing "/" resolves it like a directory.
      {{".", "ln", "ln/", "ln/sub"}, {}, 5},
      {{"ln/", "ln"}, {"ln"}, 1},
      {{"ln", "ln/", "."}, {"ln"}, 3},
      {{"top.md", "./top.md", "top-link.md", "."}, {}, 2},
      // ".." keeps its place in the reported paths: another tree.
      {{".", "docs/../docs", "docs/../docs/sub"}, {}, 4},
      {{back_in + "/docs", ".", back_in}, {}, 5},
      {{"docs", "docs/sub", "."}, {"docs/sub"}, 1},
  };
  const test_support::Unprivileged child = test_support::run_unprivileged([&] {
    std::string out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const auto excludes = glob::PatternSet::compile(c.exclude);
      const platform::RepositoryReader repository(root_);
      scan::SeenSet seen;
      scan::ScanResult one_by_one;
      for (const auto& root : c.roots) {
        scan::walk_root(repository, root_, root, excludes, {}, kStages, seen, one_by_one);
      }
      const Lines want = describe(one_by_one);
      const Lines got =
          describe(scan::scan_repository(root_, c.roots, c.exclude, {}, GitStrategy::Off, kStages));
      out += fmt::format("{}: {} errors", i, one_by_one.scan_errors.size());
      if (got != want) {
        out += fmt::format(", differs:\n  {}\nwalked one by one:\n  {}", fmt::join(got, "\n  "),
                           fmt::join(want, "\n  "));
      }
      out += "\n";
    }
    return out;
  });
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  fs::permissions(root_ / "docs/sub/locked", fs::perms::owner_all);
  if (!child.ran) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_TRUE(child.ok);
  std::string want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    want += fmt::format("{}: {} errors\n", i, cases[i].errors);
  }
  EXPECT_EQ(child.output, want);
}

// Regression: a root inside a tree walked before replayed the walk errors
// met below it and then ran on into those that the earlier walk met after
// the tree. Which sibling is walked after the other is the file system's
// order, so the tree replayed is the one listed first.
TEST_F(ScanRepo, ReplayOfARootWalkedBeforeEndsWithItsTree) {
  fs::create_directories(root_ / "src/a");
  fs::create_directories(root_ / "src/z");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(root_ / "src")) {
    listed.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(listed.size(), 2u);
  const fs::path first = fs::path("src") / listed[0] / "locked";
  const fs::path second = fs::path("src") / listed[1] / "locked2";
  write((first / "x.md").string(), "[doc->REQ-X]\n");
  write((second / "y.md").string(), "[doc->REQ-Y]\n");
  fs::permissions(root_ / first, fs::perms::none);
  fs::permissions(root_ / second, fs::perms::none);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const std::vector<fs::path> roots = {"src", first.parent_path()};
  const test_support::Unprivileged child = test_support::run_unprivileged([&] {
    std::string out;
    for (const auto& line : describe(scan(GitStrategy::Off, roots))) out += line + "\n";
    return out;
  });
  fs::permissions(root_ / first, fs::perms::owner_all);
  fs::permissions(root_ / second, fs::perms::owner_all);
  if (!child.ran) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_TRUE(child.ok);
  const auto denied = [&](const fs::path& dir) {
    return fmt::format("E {}: IO error for operation on {}: Permission denied (os error 13)\n",
                       dir.generic_string(), (root_ / dir).native());
  };
  EXPECT_EQ(child.output, denied(first) + denied(second) + denied(first));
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

// A listed link is read only when it leads to a regular file inside the
// repository; any other listed link, and a listed file that is no longer a
// regular file, is passed over without a trace, and nothing of it is read.
TEST_F(ScanRepo, LinksAreReadInGitModeOnlyAndOnlyInside) {
  const test_support::TempDir outside;
  outside.write("secret.md", "TOKEN=hunter2 [doc->REQ-LEAK]\n");
  write("real.md", "[doc->REQ-A]\n");
  write("docs/b.md", "[doc->REQ-B]\n");
  write("swapped.md", "[doc->REQ-SWAPPED]\n");
  fs::create_symlink("real.md", root_ / "link.md");
  fs::create_symlink(outside.path() / "secret.md", root_ / "leak.md");
  fs::create_symlink("../" + outside.path().filename().string() + "/secret.md",
                     root_ / "relative-leak.md");
  fs::create_symlink("/dev/zero", root_ / "zero.md");
  fs::create_symlink("docs", root_ / "dir.md");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", root_ / "fifo-link.md");
  auto walked = scan_lines(GitStrategy::Off);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (Lines{"docs/b.md:1:doc:REQ-B", "real.md:1:doc:REQ-A",
                           "swapped.md:1:doc:REQ-SWAPPED"}));
  git_init();
  git({"add", "."});
  // A committed file replaced by a FIFO: the listing still names it.
  fs::remove(root_ / "swapped.md");
  ASSERT_EQ(::mkfifo((root_ / "swapped.md").c_str(), 0644), 0);
  const auto result = scan(GitStrategy::Auto);
  auto got = describe(result);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Lines{"docs/b.md:1:doc:REQ-B", "link.md:1:doc:REQ-A", "real.md:1:doc:REQ-A"}));
}

// The path is reported lossily; the real name, by which the file was read,
// is kept with its tags for the placement check's re-read. Only such names
// are kept. Regression: of names that read alike, only the first was read.
TEST_F(ScanRepo, PathWithInvalidUtf8IsReadByItsRealName) {
  write("docs/bad\xff.md", "[doc->REQ-A]\n");
  write("docs/bad\xfe.md", "[doc->REQ-C]\n[doc->REQ-C]\n");
  write("docs/bad\xef\xbf\xbd.md", "[doc->REQ-D]\n");  // U+FFFD itself, valid UTF-8
  write("docs/good.md", "[doc->REQ-B]\n");
  for (const auto mode : {GitStrategy::Off, GitStrategy::Auto}) {
    SCOPED_TRACE(static_cast<int>(mode));
    if (mode == GitStrategy::Auto) git_init();
    const auto result = scan(mode);
    auto got = describe(result);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (Lines{"docs/bad\xef\xbf\xbd.md:1:doc:REQ-A", "docs/bad\xef\xbf\xbd.md:1:doc:REQ-C",
                     "docs/bad\xef\xbf\xbd.md:1:doc:REQ-D", "docs/bad\xef\xbf\xbd.md:2:doc:REQ-C",
                     "docs/good.md:1:doc:REQ-B"}));
    Lines names;
    for (const scan::NativeName& name : result.native_names) {
      for (std::size_t i = name.begin; i < name.end; ++i) {
        names.push_back(fmt::format("{} {}", name.path.native(), result.tags.at(i).id));
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (Lines{"docs/bad\xfe.md REQ-C", "docs/bad\xfe.md REQ-C", "docs/bad\xff.md REQ-A"}));
  }
}

// Nothing the repository configures runs when git lists the files: not an
// fsmonitor hook, nor, in a partial clone, the lazy fetch of a missing object
// through a transport the repository allows. Each would create `ran`; the
// fsmonitor hook would also hang (the timeout then ends git, and the listing
// is missing).
TEST_F(ScanRepo, GitRunsNothingTheRepositoryConfigures) {
  const fs::path ran = root_ / "ran";
  git_init();
  write("a.md", "[doc->REQ-A]\n");
  git({"config", "core.fsmonitor", fmt::format("touch '{}'; sleep 1000", ran.native())});
  const auto listed = scan::git_list_files(root_, std::chrono::seconds(30));
  EXPECT_TRUE(listed.has_value());
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(ScanRepo, GitDoesNotFetchMissingObjectsLazily) {
  const fs::path ran = root_ / "ran";
  git_init();
  write("in/a.md", "[doc->REQ-A]\n");
  write("out/b.md", "[doc->REQ-B]\n");
  git({"add", "."});
  git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"});
  git({"sparse-checkout", "set", "--cone", "--sparse-index", "in"});
  // Expanding the sparse index to list every file needs the tree of out/,
  // which a partial clone would fetch from its promisor remote.
  platform::Command tree;
  tree.program = "git";
  tree.args = {"-C", root_.native(), "rev-parse", "HEAD:out"};
  const auto oid = platform::run_process(tree);
  ASSERT_TRUE(oid.has_value() && oid->success());
  const std::string hex = oid->stdout_text.substr(0, 40);
  fs::remove(root_ / ".git" / "objects" / hex.substr(0, 2) / hex.substr(2));
  const std::string command = fmt::format("ext::sh -c touch% '{}'", ran.native());
  git({"config", "core.repositoryFormatVersion", "1"});
  git({"config", "extensions.partialClone", "origin"});
  git({"config", "remote.origin.promisor", "true"});
  git({"config", "remote.origin.url", command});
  git({"config", "protocol.ext.allow", "always"});
  scan::git_list_files(root_, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(ran));
  // A local remote runs its configured upload-pack.
  git({"config", "remote.origin.url", root_.native()});
  git({"config", "remote.origin.uploadpack", fmt::format("touch '{}'; false", ran.native())});
  git({"config", "protocol.file.allow", "always"});
  scan::git_list_files(root_, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(ran));
}

// git blocks opening a FIFO where it expects a file; killed at the timeout,
// it gives no listing and the scan walks instead.
TEST_F(ScanRepo, GitThatHangsIsEndedAtTheTimeout) {
  git_init();
  ASSERT_EQ(::mkfifo((root_ / ".gitignore").c_str(), 0644), 0);
  EXPECT_FALSE(scan::git_list_files(root_, std::chrono::milliseconds(300)).has_value());
}

// A program named git in `dir`, which runs `script`; returns `dir`.
fs::path write_git(const fs::path& dir, const std::string& script) {
  fs::create_directories(dir);
  const fs::path git = dir / "git";
  std::ofstream(git) << "#!/bin/sh\n" << script << "\n";
  fs::permissions(git, fs::perms::owner_all);
  return dir;
}

// Runs `produce` in a child process with `path` as PATH and `cwd` as its
// working directory, which the other tests keep.
template <typename Produce>
test_support::ChildPiece with_path(const std::string& path, const fs::path& cwd, Produce produce) {
  return test_support::run_child_piece(
      [&] { return ::setenv("PATH", path.c_str(), 1) == 0 && ::chdir(cwd.c_str()) == 0; }, produce);
}

std::string joined(const Lines& lines) {
  return fmt::format("{}", fmt::join(lines, "|"));
}

// `dir` first on PATH, then the directories of the inherited PATH, where the
// real git and the tools a fake one uses lie.
std::string first_on_path(const fs::path& dir) {
  const char* const inherited = std::getenv("PATH");
  return fmt::format("{}:{}", dir.native(), inherited ? inherited : "/usr/bin:/bin");
}

// A git committed in the repository is never run, however PATH names its
// directory (a project's directories on PATH are common); the search goes
// on to the real git. With no other git, the scan walks.
TEST_F(ScanRepo, GitInTheRepositoryNeverRuns) {
  const test_support::TempDir elsewhere;
  const fs::path ran = elsewhere.path() / "ran";
  git_init();
  write(".gitignore", "fake.md\n");
  write("a.md", "[doc->REQ-REAL]\n");
  write("fake.md", "[doc->REQ-FAKE]\n");
  write_git(root_ / "tools", fmt::format(": >'{}'\nprintf 'fake.md\\0'", ran.native()));
  fs::create_symlink(root_ / "tools", elsewhere.path() / "linked-tools");
  const std::string listed = "a.md:1:doc:REQ-REAL";
  const std::string walked = "a.md:1:doc:REQ-REAL|fake.md:1:doc:REQ-FAKE";
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {first_on_path(root_ / "tools"), listed},
      {first_on_path("/proc/self/cwd/tools"), listed},  // the working directory is the repository
      {first_on_path(root_ / "tools/../tools"), listed},
      {first_on_path(elsewhere.path() / "linked-tools"), listed},
      {(root_ / "tools").native(), walked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto child = with_path(c.path, root_, [&] {
      auto got = scan_lines(GitStrategy::Auto);
      std::sort(got.begin(), got.end());
      return joined(got);
    });
    ASSERT_TRUE(child.ok);
    EXPECT_EQ(child.output, c.want);
    EXPECT_FALSE(fs::exists(ran));
  }
}

// git may print at most a set number of bytes; one that prints more is
// stopped and counts as failed, like one that cannot start, and the scan
// walks. Exactly that many is a listing.
TEST_F(ScanRepo, GitListingPastItsLimitCountsAsFailed) {
  git_init();
  write(".gitignore", "ignored.md\n");
  write("a.md", "[doc->REQ-A]\n");
  write("ignored.md", "[doc->REQ-IGNORED]\n");
  const test_support::TempDir bin;
  write_git(bin.path(), "printf 'a.md\\0'");  // 5 bytes
  const struct {
    std::size_t limit;
    std::string want;
  } cases[] = {
      {5, "a.md:1:doc:REQ-A"},
      {4, "a.md:1:doc:REQ-A|ignored.md:1:doc:REQ-IGNORED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto child = with_path(first_on_path(bin.path()), root_, [&] {
      auto got = describe(
          scan::scan_repository(root_, {"."}, {}, {}, GitStrategy::Auto, kStages, c.limit));
      std::sort(got.begin(), got.end());
      return joined(got);
    });
    ASSERT_TRUE(child.ok);
    EXPECT_EQ(child.output, c.want);
  }
}

// A name listed more than once is read once, where it is first listed.
TEST_F(ScanRepo, NameListedTwiceIsReadOnce) {
  write("a.md", "[doc->REQ-A]\n");
  write("b.md", "[doc->REQ-B]\n");
  write("c.md", "[doc->REQ-C]\n");
  const test_support::TempDir bin;
  write_git(bin.path(), "printf 'b.md\\0a.md\\0b.md\\0a.md\\0c.md\\0b.md\\0'");
  const auto child = with_path(first_on_path(bin.path()), root_,
                               [&] { return joined(scan_lines(GitStrategy::Auto)); });
  ASSERT_TRUE(child.ok);
  EXPECT_EQ(child.output, "b.md:1:doc:REQ-B|a.md:1:doc:REQ-A|c.md:1:doc:REQ-C");
}

// git must not read the developer's terminal as configuration. Ends of input
// are typed ahead, one for each of git's many reads of its configuration, so
// that a git that did read the terminal would go on and list.
TEST_F(ScanRepo, GitCannotReadTheTerminal) {
  git_init();
  write("a.md", "[doc->REQ-A]\n");
  git({"config", "include.path", "/dev/tty"});
  const test_support::InTerminal child =
      test_support::run_in_terminal(std::string(256, '\x04'), [&] {
        return std::string(scan::git_list_files(root_, std::chrono::seconds(30)) ? "listed"
                                                                                 : "none");
      });
  if (!child.ran) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(child.ok);
  EXPECT_EQ(child.output, "none");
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
  const test_support::Unprivileged child = test_support::run_unprivileged([&] {
    std::string out;
    for (const auto& line : describe(scan(GitStrategy::Off))) out += line + "\n";
    return out;
  });
  fs::permissions(root_ / "locked", fs::perms::owner_all);  // so that it can be removed
  if (!child.ran) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_TRUE(child.ok);
  const std::string& out = child.output;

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
