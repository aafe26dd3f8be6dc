#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ReadError;
using platform::Resolver;
using Kind = ReadError::Kind;

constexpr Resolver kResolvers[] = {Resolver::kernel, Resolver::userspace};

// <tmp>/repo is the repository; <tmp>/repox lies outside it, beside it, with
// a name that merely begins with the repository's.
class RepositoryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("repo/a.md", "inside\n");
    tmp_.write("repo/docs/b.md", "docs\n");
    tmp_.write("repox/secret.md", "TOKEN=hunter2\n");
    fs::create_symlink("docs/b.md", repo_ / "relative-link.md");
    fs::create_symlink(repo_ / "a.md", repo_ / "absolute-link.md");
    fs::create_symlink("../repox/secret.md", repo_ / "leak.md");
    fs::create_symlink(outside_, repo_ / "leak-dir");
    fs::create_symlink("/dev/zero", repo_ / "zero.md");
    fs::create_symlink("loop.md", repo_ / "loop.md");
    ASSERT_EQ(::mkfifo((repo_ / "fifo.md").c_str(), 0644), 0);
    tmp_.write("repo/bad.md", "ok \xff\xfe");
  }

  test_support::TempDir tmp_;
  const fs::path repo_ = tmp_.path() / "repo";
  const fs::path outside_ = tmp_.path() / "repox";
};

// What a read gives: the text, or the kind and message of the failure.
struct ReadCase {
  std::string path;
  std::optional<Kind> kind;  // none: read, giving `text`
  std::string text;          // the text, or the failure's message
};

TEST_F(RepositoryRead, ConfinedToTheRepositoryByBothResolvers) {
  const std::string name = repo_.filename().string();
  const std::string outside = "leads outside the repository";
  const ReadCase cases[] = {
      {"a.md", {}, "inside\n"},
      {"docs/b.md", {}, "docs\n"},
      // ".." and links are judged by where they really lead.
      {"docs/../a.md", {}, "inside\n"},
      {"../" + name + "/docs/b.md", {}, "docs\n"},
      {"docs/../../" + name + "/a.md", {}, "inside\n"},
      {"relative-link.md", {}, "docs\n"},
      {"absolute-link.md", {}, "inside\n"},
      {"leak.md", Kind::outside, outside},
      {"leak-dir/secret.md", Kind::outside, outside},
      {"../repox/secret.md", Kind::outside, outside},
      {"docs/../../repox/secret.md", Kind::outside, outside},
      {"../../../../../../../../../../../../etc/passwd", Kind::outside, outside},
      {(outside_ / "secret.md").string(), Kind::outside, outside},
      {(repo_ / "a.md").string(), Kind::outside, outside},
      {"zero.md", Kind::outside, outside},
      // Refused on the descriptor, before any read could block.
      {"fifo.md", Kind::not_regular, "not a regular file"},
      {"docs", Kind::not_regular, "not a regular file"},
      {"missing.md", Kind::not_found, "No such file or directory (os error 2)"},
      {"", Kind::not_found, "No such file or directory (os error 2)"},
      {"a.md/x", Kind::not_found, "Not a directory (os error 20)"},
      {"loop.md", Kind::not_found, "Too many levels of symbolic links (os error 40)"},
      {std::string("a.md\0x", 6), Kind::not_found, "No such file or directory (os error 2)"},
      {"bad.md", Kind::not_utf8, "stream did not contain valid UTF-8"},
  };
  const platform::RepositoryReader reader(repo_);
  for (const Resolver resolver : kResolvers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(
          fmt::format("{} ({})", c.path, resolver == Resolver::kernel ? "kernel" : "userspace"));
      const auto got = reader.read(c.path, resolver);
      if (!c.kind) {
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.text);
      } else {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().kind, *c.kind);
        EXPECT_EQ(got.error().message, c.text);
      }
    }
  }
}

TEST_F(RepositoryRead, RootGivenThroughALinkOrRelatively) {
  fs::create_symlink(repo_, tmp_.path() / "via-link");
  const platform::RepositoryReader via_link(tmp_.path() / "via-link");
  const platform::RepositoryReader relative(fs::relative(repo_));
  for (const Resolver resolver : kResolvers) {
    for (const auto* reader : {&via_link, &relative}) {
      const auto got = reader->read("../" + repo_.filename().string() + "/a.md", resolver);
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, "inside\n");
      EXPECT_EQ(reader->read("leak.md", resolver).error().kind, Kind::outside);
    }
  }
}

TEST_F(RepositoryRead, RootThatCannotBeOpenedFailsEveryRead) {
  const platform::RepositoryReader missing(repo_ / "nope");
  const platform::RepositoryReader file(repo_ / "a.md");
  for (const Resolver resolver : kResolvers) {
    EXPECT_EQ(missing.read("a.md", resolver).error().message,
              "No such file or directory (os error 2)");
    EXPECT_EQ(file.read("a.md", resolver).error().message, "Not a directory (os error 20)");
  }
}

TEST_F(RepositoryRead, FilesOverTheCapAreRefusedUnread) {
  // Sparse: no disk space, and nothing would be read anyway.
  const fs::path big = repo_ / "big.md";
  tmp_.write("repo/big.md", "");
  fs::resize_file(big, platform::MAX_FILE_SIZE + 1);
  const platform::RepositoryReader reader(repo_);
  for (const Resolver resolver : kResolvers) {
    const auto got = reader.read("big.md", resolver);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::too_large);
    EXPECT_EQ(got.error().message, "larger than 64 MiB");
  }
  // At the cap exactly, the file is read.
  fs::resize_file(big, platform::MAX_FILE_SIZE);
  const auto at_cap = reader.read("big.md");
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message;
  EXPECT_EQ(at_cap->size(), platform::MAX_FILE_SIZE);
}

// A file behind a directory that may not be searched cannot even be found,
// while a file found but not readable fails to read: the scan passes over the
// first in a listing and reports the second. Root ignores both modes, so the
// reads run in a child that gives up root first and reports through a pipe.
TEST_F(RepositoryRead, DeniedLookupIsNotFoundDeniedReadIsAFailure) {
  tmp_.write("repo/locked/c.md", "locked\n");
  tmp_.write("repo/private.md", "private\n");
  fs::permissions(repo_ / "locked", fs::perms::none);
  fs::permissions(repo_ / "private.md", fs::perms::none);
  for (const fs::path& dir : {tmp_.path(), repo_}) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  const test_support::Unprivileged child = test_support::run_unprivileged([&] {
    const platform::RepositoryReader reader(repo_);
    std::string out;
    for (const Resolver resolver : kResolvers) {
      for (const char* path : {"locked/c.md", "private.md"}) {
        const auto got = reader.read(path, resolver);
        out += got ? std::string("read")
                   : fmt::format("{} {}",
                                 got.error().kind == Kind::not_found ? "not_found"
                                 : got.error().kind == Kind::failed  ? "failed"
                                                                     : "other",
                                 got.error().message);
        out += '\n';
      }
    }
    return out;
  });
  fs::permissions(repo_ / "locked", fs::perms::owner_all);  // so that it can be removed
  if (!child.ran) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_TRUE(child.ok);
  const std::string& out = child.output;
  const std::string denied = "Permission denied (os error 13)";
  const std::string per_resolver = fmt::format("not_found {0}\nfailed {0}\n", denied);
  EXPECT_EQ(out, per_resolver + per_resolver);
}

TEST(ReadTextFile, ReadsBytesUnchanged) {
  test_support::TempDir dir;
  const std::string bytes = "\xEF\xBB\xBFline 1\r\nline 2\rstill 2\n";
  const auto got = platform::read_text_file(dir.write("ok.md", bytes));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, bytes);
}

// Guards against reading no further than the size fstat gave: a file may be
// longer, as one that grows while read is, or as a kernel file whose size
// reads as 0 is.
TEST(ReadTextFile, ReadsPastTheSizeFstatGave) {
  const fs::path path = "/proc/filesystems";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::ifstream in(path);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(whole.size(), 16u);

  const auto got = platform::read_text_file(path);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, whole);
}

TEST(ReadTextFile, Errors) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      {dir.write("bad.md", "ok \xFF\xFE"), "stream did not contain valid UTF-8"},
      {"/nonexistent/ledger/x.md", "No such file or directory (os error 2)"},
      {dir.path(), "not a regular file"},
      {dir.path() / "fifo", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto got = platform::read_text_file(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.message);
  }
}

}  // namespace
