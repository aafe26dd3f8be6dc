// Exclude lists and repository paths for the exclude benchmarks: hostile
// lists (one huge pattern, a hundred thousand short ones, long runs of one
// class or one letter between stars) and a large list
// of the kind real manifests hold, each with paths to match. All generated
// from fixed seeds, so every run matches the same texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench_excludes {

// A fixed sequence of pseudo-random numbers.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>(state_ >> 33) % n;
  }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

 private:
  std::uint64_t state_;
};

// "?*?*...": 100,000 bytes.
inline std::string question_star_pattern() {
  std::string out;
  for (int i = 0; i < 50'000; ++i) out += "?*";
  return out;
}

// 100 classes of about 1,000 bytes each between stars: about 100,000 bytes
// that a path of 100 characters or more can match, so no length test
// refuses it; its last class wants a character the paths lack.
inline std::string class_star_pattern() {
  std::string member_list;
  while (member_list.size() < 1'000) member_list += "a-zA-Z0-9._/-";
  std::string out;
  for (int i = 0; i < 99; ++i) out += "*[" + member_list + "]";
  return out + "*[#]*";
}

// `count` paths whose last component is a name of 200 characters.
inline std::vector<std::string> long_name_paths(std::size_t count) {
  Numbers numbers(7);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = fmt::format("n{}_", i);
    while (name.size() < 197) name += static_cast<char>('a' + numbers.below(26));
    out.push_back(fmt::format("dir{}/{}.md", i % 10, name));
  }
  return out;
}

// Ten patterns "?*" + 1,800 copies of `element` + "*", each with one more
// leading '?' than the one before: about 72 KB of classes for "[ab]". No
// pattern holds a literal that every path it matches must hold.
inline std::vector<std::string> run_patterns(const std::string& element) {
  std::vector<std::string> out;
  for (int k = 1; k <= 10; ++k) {
    std::string pattern(static_cast<std::size_t>(k), '?');
    pattern += '*';
    for (int i = 0; i < 1'800; ++i) pattern += element;
    out.push_back(pattern + "*");
  }
  return out;
}

// `count` files in one directory 3,689 characters deep: 15 components of
// two digits and 243 characters drawn from `letters`, so that runs of them
// as long as a component start partial matches that never complete.
inline std::vector<std::string> deep_directory_paths(std::size_t count,
                                                     const std::string& letters) {
  Numbers numbers(17);
  std::string directory;
  for (int i = 0; i < 15; ++i) {
    directory += fmt::format("{}{:02}", i == 0 ? "" : "/", i);
    for (int k = 0; k < 243; ++k) directory += letters[numbers.below(letters.size())];
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(fmt::format("{}/f{}.md", directory, i));
  return out;
}

// `count` short patterns of mixed shapes: literal prefixes and suffixes,
// literals inside, '*', '?', classes and "**/", each with a number of its
// own, so that none is a copy of another and each has its own literal text.
inline std::vector<std::string> many_patterns(std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 8) {
      case 0:
        out.push_back(fmt::format("src/m{}/**", i));
        break;
      case 1:
        out.push_back(fmt::format("**/*.g{}.js", i));
        break;
      case 2:
        out.push_back(fmt::format("**/t{}[0-9]?/*.o", i));
        break;
      case 3:
        out.push_back(fmt::format("*c{}*[a-f]", i));
        break;
      case 4:
        out.push_back(fmt::format("build?/o{}/*", i));
        break;
      case 5:
        out.push_back(fmt::format("[a-z]*{}?x*", i));
        break;
      case 6:
        out.push_back(fmt::format("docs/**/d{}.md", i));
        break;
      default:
        out.push_back(fmt::format("?{}[!/]*", i));
        break;
    }
  }
  return out;
}

// `count` paths built from the same parts as many_patterns, with numbers
// from the same range, so that some of them match.
inline std::vector<std::string> many_pattern_paths(std::size_t count, std::size_t numbers_below) {
  Numbers numbers(11);
  const std::vector<std::string> tops = {"src", "build1", "docs", "lib", "tools"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(fmt::format("{}/m{}/t{}5x/c{}/file{}.g{}.js", numbers.pick(tops),
                              numbers.below(numbers_below), numbers.below(numbers_below),
                              numbers.below(numbers_below), numbers.below(numbers_below),
                              numbers.below(numbers_below)));
  }
  return out;
}

// About 300 patterns such as a large real manifest lists.
inline std::vector<std::string> typical_patterns() {
  std::vector<std::string> out = {
      "build/**",       "**/*.min.js",
      "docs/drafts/**", "**/node_modules/**",
      "*.tmp",          "**/__pycache__/**",
      "vendor/**",      "**/.git/**",
      "out/*",          "**/testdata/**",
      "target/**",      "**/*.generated.*",
      "dist/**",        "**/*.pb.h",
      "**/*.pb.cc",     "coverage/**",
      "**/.cache/**",   "third_party/*/test/**",
      "*.log",          "**/fixtures/*.json",
  };
  const std::vector<std::string> extensions = {"o",     "a",   "so",  "obj", "lib",  "dll", "exe",
                                               "class", "jar", "pyc", "map", "lock", "bak", "orig",
                                               "swp",   "zip", "tar", "gz",  "png",  "svg"};
  for (const std::string& ext : extensions) {
    out.push_back("**/*." + ext);
    out.push_back("build/**/*." + ext);
  }
  const std::vector<std::string> dirs = {
      "gen",        "generated", "tmp", "cache",      "legacy",       "examples", "samples",
      "benchmarks", "scratch",   "old", "deprecated", "experimental", "mocks",    "stubs"};
  for (const std::string& dir : dirs) {
    out.push_back("**/" + dir + "/**");
    out.push_back("src/" + dir + "/**");
    out.push_back(dir + "/*");
    out.push_back("**/" + dir + "_*");
    out.push_back("docs/" + dir + "/*.md");
  }
  for (int i = 0; i < 100; ++i) {
    out.push_back(fmt::format("third_party/lib{}/**", i));
    out.push_back(fmt::format("src/module{}/[Tt]est?/**", i));
  }
  return out;
}

// `count` paths shaped like those of a large repository of C, C++, Rust,
// Python, JavaScript, TypeScript, shell, YAML and Markdown files.
inline std::vector<std::string> repository_paths(std::size_t count) {
  Numbers numbers(13);
  const std::vector<std::string> tops = {"src",         "lib",    "include",
                                         "docs",        "tests",  "tools",
                                         "third_party", "vendor", "cloudsdk/command_lib",
                                         "packages"};
  const std::vector<std::string> words = {
      "core",     "util",    "net",     "http",  "parser", "io",       "fs",     "auth",
      "api",      "cli",     "config",  "model", "views",  "internal", "detail", "common",
      "platform", "test",    "data",    "gen",   "cache",  "legacy",   "impl",   "client",
      "server",   "storage", "compute", "iam",   "flags"};
  const std::vector<std::string> extensions = {"c",    "h",   "cpp", "hpp",  "rs", "py",
                                               "js",   "ts",  "md",  "yaml", "sh", "cmake",
                                               "json", "txt", "tsx", "cc"};
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = numbers.pick(tops);
    for (std::size_t depth = 1 + numbers.below(5); depth > 0; --depth) {
      path += "/" + numbers.pick(words);
    }
    path += fmt::format("/{}_{}.{}", numbers.pick(words), i, numbers.pick(extensions));
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace bench_excludes
