#include "glob.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glob_reference.hpp"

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
      // Each part between stars comes after the one before and before the
      // last, which sits at the end.
      {"*ab*b", "xab", false},
      {"*ab*b", "xabb", true},
      {"a*b*c", "acb", false},
      {"*/x*/y", "a/x/y", true},
      {"*/x*/y", "a/x/", false},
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

TEST(Glob, SetMatchesWhenAnyPatternDoes) {
  // One pattern for each way the set files it: by a literal prefix, suffix
  // or infix, or with the patterns that hold no literal at all.
  const glob::PatternSet set = glob::PatternSet::compile({
      "build/**",        // prefix
      "**/*.min.js",     // suffix
      "**/cache/**",     // infix
      "?[0-9]",          // no literal
      "docs",            // whole text
      "a**",             // refused: left out
      "build/**",        // twice: once is enough
      "*[!/]x[!/]x*y*",  // infix "x", then a later y
  });
  struct Case {
    std::string_view path;
    bool want;
  };
  const Case cases[] = {
      {"build/a.o", true},
      {"build", false},
      {"src/build/a.o", false},
      {"web/app.min.js", true},
      {"web/app.min.js.map", false},
      {".min.js", true},
      {"min.js", false},
      {"a/cache/b", true},
      {"cache/b", true},
      {"a/cache", false},
      {"a/mycache/b", false},
      {"x1", true},
      {"x12", false},
      {"docs", true},
      {"docs/a", false},
      {"a**", false},
      {"axbxcy", true},
      {"axbx/y", true},
      {"ax/xy", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(set.matches(c.path), c.want);
  }
  EXPECT_FALSE(glob::PatternSet::compile({}).matches(""));
  EXPECT_TRUE(glob::PatternSet::compile({""}).matches(""));
}

// Random patterns and paths over a small alphabet, most paths made from the
// pattern itself so that matches are common: the pattern, alone and in a set
// with others, accepts exactly what the plain reference matcher accepts, and
// the same texts compile.
TEST(Glob, AgreesWithTheReferenceMatcher) {
  std::mt19937 rng(20240611);
  const auto pick = [&rng](const std::vector<std::string_view>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const auto below = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::vector<std::string_view> chars = {"a", "b", "/", ".", "]", "-", "\xc3\xa9", "\xff"};
  const std::vector<std::string_view> atoms = {
      "a",
      "b",
      "/",
      ".",
      "\xc3\xa9",
      "\xff",
      "?",
      "*",
      "**",
      "**/",
      "/**/",
      "/**",
      "[ab]",
      "[!a]",
      "[a-c]",
      "[]a]",
      "[!/]",
      "[b-a]",
      "[\xc3\xa9-\xc3\xab]",
      "[.",
  };
  const auto random_text = [&](std::size_t max) {
    std::string out;
    for (std::size_t n = below(max + 1); n > 0; --n) out += pick(chars);
    return out;
  };
  // The path shaped after the pattern, or one a byte off it, or any path.
  const auto path_near = [&](const std::string& like) {
    std::string path = like;
    switch (below(4)) {
      case 0:
        break;
      case 1:
        if (!path.empty()) path.erase(below(path.size()), 1);
        break;
      case 2:
        path.insert(below(path.size() + 1), pick(chars));
        break;
      default:
        path = random_text(8);
    }
    return path;
  };
  std::size_t compiled = 0, matched = 0;
  std::vector<std::string> texts;
  std::vector<glob_reference::Pattern> references;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    std::string like;  // a path shaped after the pattern
    for (std::size_t n = below(7); n > 0; --n) {
      const std::string_view atom = pick(atoms);
      pattern += atom;
      if (atom == "?" || atom.front() == '[') {
        like += pick(chars);
      } else if (atom.find('*') != std::string_view::npos) {
        if (atom.front() == '/') like += '/';
        like += random_text(3);
        if (atom.back() == '/') like += '/';
      } else {
        like += atom;
      }
    }
    const auto reference = glob_reference::Pattern::compile(pattern);
    const auto pattern_compiled = glob::Pattern::compile(pattern);
    ASSERT_EQ(pattern_compiled.has_value(), reference.has_value()) << pattern;
    texts.push_back(pattern);
    if (reference) references.push_back(*reference);
    if (texts.size() > below(6)) {
      const glob::PatternSet set = glob::PatternSet::compile(texts);
      for (int k = 0; k < 8; ++k) {
        const std::string path = path_near(like);
        const bool want = std::any_of(references.begin(), references.end(),
                                      [&](const auto& r) { return r.matches(path); });
        ASSERT_EQ(set.matches(path), want)
            << fmt::format("'{}' vs '{}'", fmt::join(texts, "' '"), path);
      }
      texts.clear();
      references.clear();
    }
    if (!reference) continue;
    ++compiled;
    for (int k = 0; k < 8; ++k) {
      const std::string path = path_near(like);
      const bool want = reference->matches(path);
      matched += want;
      ASSERT_EQ(pattern_compiled->matches(path), want)
          << fmt::format("'{}' vs '{}'", pattern, path);
    }
  }
  // The generator reaches both answers often.
  EXPECT_GT(compiled, 5000u);
  EXPECT_GT(matched, 10000u);
}

}  // namespace
