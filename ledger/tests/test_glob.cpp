#include "glob.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

bool glob_match(std::string_view pattern, std::string_view path) {
  const auto compiled = glob::Pattern::compile(pattern);
  if (!compiled) {
    ADD_FAILURE() << "pattern refused: " << pattern;
    return false;
  }
  return compiled->matches(path);
}

TEST(Glob, SyntaxTable) {
  struct Case {
    std::string_view pattern;
    bool valid;
  };
  const Case cases[] = {
      // Stars: a run of three or more is refused anywhere.
      {"***", false},
      {"a/***/b", false},
      {"****", false},
      {"*", true},
      {"*.tmp", true},
      {"a*b*c", true},
      // '**' must be a whole component.
      {"**", true},
      {"**/x", true},
      {"x/**", true},
      {"x/**/y", true},
      {"**/target/**", true},
      {"**/**", true},
      {"a**", false},
      {"**a", false},
      {"a/**b", false},
      {"a**/b", false},
      {"x/**.rs", false},
      // Classes: one member at least, then ']'; ']' may be the first member.
      {"[ab]", true},
      {"[]]", true},
      {"[!]]", true},
      {"[]a]", true},
      {"[!a-z]", true},
      {"[a-]", true},
      {"[-]", true},
      {"[ab", false},
      {"[]", false},
      {"[!]", false},
      {"[", false},
      {"[!", false},
      {"a/[b", false},
      {"[a-", false},
      // Everything else is plain text.
      {"", true},
      {"]", true},
      {"a\\b", true},
      {"{a,b}", true},
      {"{", true},
      {"!", true},
      {"docs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("'{}'", c.pattern));
    EXPECT_EQ(glob::Pattern::compile(c.pattern).has_value(), c.valid);
  }
}

TEST(Glob, MatchTable) {
  struct Case {
    std::string_view pattern, path;
    bool want;
  };
  const Case cases[] = {
      // The whole path must match.
      {"docs", "docs", true},
      {"docs", "docs/a.md", false},
      {"docs", "x/docs", false},
      {"", "", true},
      {"", "a", false},
      // Case-sensitive.
      {"README.md", "readme.md", false},
      {"*.MD", "a.md", false},
      // '*' and '?' also match '/'.
      {"target/*", "target/a", true},
      {"target/*", "target/a/b/c.rs", true},
      {"target/*", "target", false},
      {"*.md", "README.md", true},
      {"*.md", "docs/deep/a.md", true},
      {"*.md", "a.mdx", false},
      {"a?b", "a/b", true},
      {"a?b", "ab", false},
      {"?", "é", true},
      {"??", "é", false},
      // A leading '.' needs no literal match.
      {"*", ".hidden", true},
      {"*.tmp", ".x.tmp", true},
      {"?git", ".git", true},
      {"src/*", "src/.env", true},
      // '**' as whole components.
      {"**", "", true},
      {"**", "a/b/c", true},
      {"**/target/**", "target/x", true},
      {"**/target/**", "a/b/target/x/y", true},
      {"**/target/**", "target", false},
      {"**/target/**", "mytarget/x", false},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"x/**", "x/a", true},
      {"x/**", "x/a/b", true},
      {"x/**", "x", false},
      {"x/**", "xa/b", false},
      {"x/**/y", "x/y", true},
      {"x/**/y", "x/a/b/y", true},
      {"x/**/y", "x/ay", false},
      {"x/**/y", "xy", false},
      {"**/**/y", "y", true},
      {"**/**/y", "a/b/y", true},
      // A trailing "**/" reaches everything below, like a trailing "**".
      {"x/**/", "x/a", true},
      {"x/**/", "x/a/b", true},
      {"x/**/", "x/", true},
      {"x/**/", "x", false},
      {"**/", "a", true},
      {"**/", "", true},
      // Classes, ranges and negation.
      {"a[0-9]b", "a9b", true},
      {"a[!0-9]b", "a9b", false},
      {"a[!0-9]b", "axb", true},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},
      {"[a-c]", "d", false},
      {"[é]", "é", true},
      {"x[/]y", "x/y", true},
      {"[ab]", "ab", false},
      // Backslash and braces are ordinary characters on this platform.
      {"a\\b", "a\\b", true},
      {"a\\*", "a*", false},
      {"a\\*", "a\\xyz", true},
      {"{a,b}", "a", false},
      {"{a,b}", "{a,b}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("'{}' vs '{}'", c.pattern, c.path));
    EXPECT_EQ(glob_match(c.pattern, c.path), c.want);
  }
}

TEST(Glob, CompiledPatternIsReusableAndCopyable) {
  const auto compiled = glob::Pattern::compile("**/build/*.o");
  ASSERT_TRUE(compiled.has_value());
  const glob::Pattern copy = *compiled;
  for (const glob::Pattern* p : {&*compiled, &copy}) {
    EXPECT_TRUE(p->matches("build/a.o"));
    EXPECT_TRUE(p->matches("x/build/y/a.o"));
    EXPECT_FALSE(p->matches("build/a.c"));
  }
}

// Guards against backtracking that grows exponentially with the stars: such
// a matcher does not finish here. The scan benchmarks measure the time.
TEST(Glob, PathologicalPatternFinishes) {
  const auto compiled = glob::Pattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(compiled.has_value());
  std::string path;
  for (int i = 0; i < 200; ++i) path += "aaaaaaaaaaaaaaaaaaa/";
  EXPECT_FALSE(compiled->matches(path));
  EXPECT_TRUE(compiled->matches(path + "b"));
}

TEST(Glob, IllFormedBytesDoNotBreakMatching) {
  const std::string pattern = "a\xff*";
  const auto compiled = glob::Pattern::compile(pattern);
  ASSERT_TRUE(compiled.has_value());
  EXPECT_TRUE(compiled->matches("a\xff/x"));
  EXPECT_FALSE(compiled->matches("ab"));
}

}  // namespace
