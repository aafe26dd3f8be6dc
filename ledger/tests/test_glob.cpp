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

// A segment between stars longer than 64 elements is searched a 64-bit word
// at a time, with the bit that leaves one word carried into the next: each
// row puts an element, a class or a '?' at the first or last bit of a word.
TEST(Glob, SegmentsPastOneWord) {
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    std::string pattern, path;
    bool want;
  };
  std::vector<Case> cases;
  for (const std::size_t n : {64, 65, 70, 128, 129}) {
    cases.push_back({"*" + a(n) + "*", "x/" + a(n) + "/y", true});
    cases.push_back({"*" + a(n) + "*", "x/" + a(n - 1) + "/y", false});
    cases.push_back({"*" + a(n) + "*", a(n - 1) + "/" + a(n - 1), false});
  }
  // A class at bit 63, '?' at bit 64, a negated class at bit 128.
  const std::string spanning = "*" + a(63) + "[bc]?" + a(63) + "[!a]*";
  cases.push_back({spanning, "x" + a(63) + "c/" + a(63) + "z", true});
  cases.push_back({spanning, "x" + a(63) + "a/" + a(63) + "z", false});
  cases.push_back({spanning, "x" + a(63) + "c" + a(63) + "z", false});
  cases.push_back({spanning, "x" + a(63) + "c/" + a(64), false});
  // A character past 127 at bit 64, by class and by letter.
  cases.push_back({"*" + a(64) + "[\xc3\xa9-\xc3\xab]*", a(64) + "\xc3\xaa", true});
  cases.push_back({"*" + a(64) + "[\xc3\xa9-\xc3\xab]*", a(64) + "\xc3\xac", false});
  cases.push_back({"*" + a(64) + "\xc3\xa9*", a(70) + "\xc3\xa9", true});
  // The match ends at the path's end, after the words have filled up.
  cases.push_back({"*/" + a(64) + "b*", "x/" + a(100) + "b", false});
  cases.push_back({"*" + a(64) + "b*", "x/" + a(100) + "b", true});
  cases.push_back({"*" + a(64) + "b*", "x/" + a(63) + "b", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("'{}' vs '{}'", c.pattern, c.path));
    EXPECT_EQ(glob_match(c.pattern, c.path), c.want);
    EXPECT_EQ(glob::PatternSet::compile({c.pattern}).matches(c.path), c.want);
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
// the same texts compile. Some patterns hold runs of up to 140 elements, so
// that segments span two or three words of the bit-parallel search.
TEST(Glob, AgreesWithTheReferenceMatcher) {
  std::mt19937 rng(20240611);
  const auto below = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const auto pick = [&below](const auto& from) { return from[below(std::size(from))]; };
  const std::vector<std::string_view> chars = {"a", "b", "/", ".", "]", "-", "\xc3\xa9", "\xff"};
  struct Atom {
    std::string_view text;
    std::string_view sample;  // a character it matches; "" for any
  };
  // One-character elements, each with a character it matches (none for the
  // empty range).
  const std::vector<Atom> elements = {
      {"a", "a"},
      {"b", "b"},
      {"/", "/"},
      {".", "."},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xff"},
      {"?", ""},
      {"[ab]", "b"},
      {"[!a]", "b"},
      {"[a-c]", "c"},
      {"[]a]", "]"},
      {"[!/]", "a"},
      {"[b-a]", ""},
      {"[!a-b]", "."},
      {"[--/]", "."},
      {"[\xc3\xa9-\xc3\xab]", "\xc3\xaa"},
  };
  // Mostly 'a' and what takes an 'a', so that long runs of them match often
  // and also half-match the paths' runs of 'a'.
  const std::vector<Atom> run_elements = {{"a", "a"},     {"a", "a"},    {"a", "a"},
                                          {"?", "a"},     {"[ab]", "a"}, {"[!b]", "a"},
                                          {"[a-a]", "a"}, {"b", "b"},    {"[!a]", "b"}};
  const std::vector<std::string_view> stars = {"*", "**", "**/", "/**/", "/**", "[."};
  const auto random_text = [&](std::size_t max) {
    std::string out;
    for (std::size_t n = below(max + 1); n > 0; --n) out += pick(chars);
    return out;
  };
  const auto add = [&](const Atom& atom, std::string& pattern, std::string& like) {
    pattern += atom.text;
    like += atom.sample.empty() ? pick(chars) : atom.sample;
  };
  // The path shaped after the pattern, or one a character off it, or any
  // path.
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
  std::size_t compiled = 0, matched = 0, long_matched = 0;
  std::vector<std::string> texts;
  std::vector<glob_reference::Pattern> references;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    std::string like;  // a path shaped after the pattern
    std::size_t longest_run = 0;
    for (std::size_t n = below(7); n > 0; --n) {
      switch (below(16)) {
        case 0: {
          const std::size_t run = 1 + below(140);
          longest_run = std::max(longest_run, run);
          for (std::size_t k = 0; k < run; ++k) add(pick(run_elements), pattern, like);
          break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
          const std::string_view star = pick(stars);
          pattern += star;
          if (star.front() == '/') like += '/';
          like += random_text(3);
          if (star.back() == '/') like += '/';
          break;
        }
        default:
          add(pick(elements), pattern, like);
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
      long_matched += want && longest_run > 64;
      ASSERT_EQ(pattern_compiled->matches(path), want)
          << fmt::format("'{}' vs '{}'", pattern, path);
    }
  }
  // The generator reaches both answers often, segments past one word too.
  EXPECT_GT(compiled, 5000u);
  EXPECT_GT(matched, 10000u);
  EXPECT_GT(long_matched, 1000u);
}

}  // namespace
