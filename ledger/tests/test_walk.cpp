#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using platform::EntryType;

// A fresh directory per test, removed afterwards.
class WalkTest : public ::testing::Test {
 protected:
  void file(const std::string& rel) { tmp_.write(rel, "x"); }

  // Every entry as "<path below the directory> <type letter>", in walk order.
  std::vector<std::string> walk(const fs::path& start, const std::string& skip = "") {
    std::vector<std::string> out;
    platform::Walker walker(start);
    while (auto e = walker.next()) {
      if (e->error) {
        out.push_back("error: " + *e->error);
        continue;
      }
      const std::string rel = e->path.lexically_relative(dir_).generic_string();
      static constexpr char kLetters[] = {'d', 'f', 'l', 'o'};
      out.push_back(fmt::format("{} {}", rel, kLetters[static_cast<int>(e->type)]));
      if (!skip.empty() && rel == skip) walker.skip_current_dir();
    }
    return out;
  }

  test_support::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

// A directory comes before everything inside it, and a subtree is
// finished before its next sibling starts.
TEST_F(WalkTest, DepthFirstDirectoryBeforeContents) {
  for (const char* rel : {"a/1", "a/b/2", "a/b/c/3", "d/4", "5"}) file(rel);
  const auto got = walk(dir_);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], ". d");
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < got.size(); ++i) at[got[i].substr(0, got[i].size() - 2)] = i;
  for (const auto& [child, parent] : std::map<std::string, std::string>{{"a", "."},
                                                                        {"a/1", "a"},
                                                                        {"a/b", "a"},
                                                                        {"a/b/2", "a/b"},
                                                                        {"a/b/c", "a/b"},
                                                                        {"a/b/c/3", "a/b/c"},
                                                                        {"d", "."},
                                                                        {"d/4", "d"},
                                                                        {"5", "."}}) {
    SCOPED_TRACE(child);
    ASSERT_TRUE(at.contains(child));
    EXPECT_LT(at[parent], at[child]);
  }
  // Contiguous subtrees: everything under a/ sits in one run.
  const auto first = at["a"];
  for (const char* rel : {"a/1", "a/b", "a/b/2", "a/b/c", "a/b/c/3"}) {
    EXPECT_LT(at[rel] - first, 6u) << rel;
  }
  EXPECT_EQ(got[at["a/1"]], "a/1 f");
}

TEST_F(WalkTest, SkipCurrentDirPrunesOnlyThatSubtree) {
  for (const char* rel : {"keep/1", "skip/2", "skip/deeper/3"}) file(rel);
  auto got = walk(dir_, "skip");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{". d", "keep d", "keep/1 f", "skip d"}));
}

TEST_F(WalkTest, LinksAreReportedNotFollowedExceptAtTheStart) {
  file("real/inner");
  fs::create_directory_symlink(dir_ / "real", dir_ / "dirlink");
  fs::create_symlink(dir_ / "real/inner", dir_ / "filelink");
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");

  auto got = walk(dir_);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{". d", "dangling l", "dirlink l", "filelink l", "real d",
                                           "real/inner f"}));

  // A start that is a link to a directory is entered; its entry is a link.
  EXPECT_EQ(walk(dir_ / "dirlink"), (std::vector<std::string>{"dirlink l", "dirlink/inner f"}));
  EXPECT_EQ(walk(dir_ / "filelink"), (std::vector<std::string>{"filelink l"}));
  // A start that leads nowhere is as missing as one that is not there.
  EXPECT_EQ(walk(dir_ / "dangling"),
            (std::vector<std::string>{fmt::format(
                "error: IO error for operation on {}: No such file or directory (os error 2)",
                (dir_ / "dangling").native())}));
}

TEST_F(WalkTest, StartThatIsAFileOrMissing) {
  file("only");
  EXPECT_EQ(walk(dir_ / "only"), (std::vector<std::string>{"only f"}));
  const auto missing = dir_ / "missing";
  EXPECT_EQ(walk(missing),
            (std::vector<std::string>{fmt::format(
                "error: IO error for operation on {}: No such file or directory (os error 2)",
                missing.native())}));
}

TEST_F(WalkTest, DeepTreeNeedsNoRecursion) {
  // Deeper than a recursive walk would comfortably go, and deeper than the
  // descriptors a walk holding every level open could afford.
  fs::path p = dir_;
  for (int i = 0; i < 1500; ++i) {
    p /= "d";
    std::error_code ec;
    fs::create_directory(p, ec);
    if (ec) GTEST_SKIP() << "cannot create a deep tree here: " << ec.message();
  }
  std::size_t dirs = 0;
  platform::Walker walker(dir_);
  while (auto e = walker.next()) {
    ASSERT_FALSE(e->error.has_value()) << *e->error;
    if (e->type == EntryType::Directory) ++dirs;
  }
  EXPECT_EQ(dirs, 1501u);
}

}  // namespace
