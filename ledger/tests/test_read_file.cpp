#include "read_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

fs::path temp_file(const std::string& name, const std::string& bytes) {
  const fs::path dir = fs::temp_directory_path() / ("ledger-read-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

TEST(ReadFile, ReadsBytesUnchanged) {
  const std::string bytes = "\xEF\xBB\xBFline 1\r\nline 2\rstill 2\n";
  const auto got = platform::read_text_file(temp_file("ok.md", bytes));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, bytes);
}

TEST(ReadFile, Errors) {
  const auto bad = platform::read_text_file(temp_file("bad.md", "ok \xFF\xFE"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");

  const auto missing = platform::read_text_file("/nonexistent/ledger/x.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  const auto dir = platform::read_text_file(fs::temp_directory_path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), platform::os_error_text(EISDIR));
}

}  // namespace
