/*
 * Tests the manifest's scan and placement settings checks: validate_scan_roots against a real
 * directory tree, and validate_scan_excludes, validate_scan_extensions, parse_git_strategy and
 * parse_placement on in-memory values. Each table test runs its cases through one function and
 * compares only the error message, with message_of turning a success into an empty string so a
 * single EXPECT_EQ covers both outcomes. Separate tests check the values a success returns: roots
 * kept as written, excludes kept with their repeats, and extensions lowercased and mapped to
 * languages. The fixture's SetUp runs before each of its tests, so no case depends on another.
 */
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manifest_validate.hpp"
#include "temp_dir.hpp"

namespace manifest {
namespace {

namespace fs = std::filesystem;
using Roots = std::optional<std::vector<std::string>>;

// Collapses a result to its error text, so a success and an expected empty message compare equal;
// a test that also needs the value must check it separately.
template <class T>
std::string message_of(const util::Expected<T, ManifestError>& result) {
  return result ? std::string() : result.error().message;
}

// <tmp>/repo with docs/, a file, links in and out and a broken link, next to
// <tmp>/outside and <tmp>/repo-sibling, whose name shares the repo's prefix.
class ValidateScanRoots : public ::testing::Test {
 protected:
  // Every link target is relative to the link's own directory: link-out climbs to outside, link-in
  // stays under repo, broken names a target that is never created, and repo-link lets a test enter
  // the repository through a link. Creating them needs a file system that permits symlinks.
  void SetUp() override {
    repo_ = tmp_.path() / "repo";
    fs::create_directories(repo_ / "docs" / "deep");
    fs::create_directories(tmp_.path() / "outside");
    fs::create_directories(tmp_.path() / "repo-sibling");
    tmp_.write("repo/README.md", "# readme\n");
    fs::create_directory_symlink("../outside", repo_ / "link-out");
    fs::create_directory_symlink("docs", repo_ / "link-in");
    fs::create_symlink("nowhere", repo_ / "broken");
    // This link sits beside repo, so its target 'repo' is looked up from the temporary directory,
    // not from inside repo.
    fs::create_directory_symlink("repo", tmp_.path() / "repo-link");
  }

  // Declared before repo_, whose value SetUp builds from this directory's path.
  test_support::TempDir tmp_;
  fs::path repo_;
};

TEST_F(ValidateScanRoots, MessagesTable) {
  using namespace std::string_literals;
  // Built at run time because the temporary path is not fixed, so its expected message is
  // formatted from the same string.
  const std::string abs_inside = (repo_ / "docs").string();
  struct Case {
    Roots roots;
    std::string want;
  };
  // An absent list, an empty list, '.' and an empty entry all pass. link-in passes while link-out
  // fails the escape test, so roots are judged after following links; repo-sibling fails even
  // though its path starts with the repo's name, so containment is not a plain string prefix test.
  const Case cases[] = {
      {std::nullopt, ""},
      {Roots{std::vector<std::string>{}}, ""},
      {Roots{{"."}}, ""},
      {Roots{{""}}, ""},
      {Roots{{"./docs/", "docs/deep", "README.md", "link-in"}}, ""},
      // Out and back in resolves to the repository itself.
      {Roots{{"../repo", "docs/../docs"}}, ""},
      {Roots{{".."}}, "manifest_error: scan root '..' escapes the repository root"},
      {Roots{{"docs/../../outside"}},
       "manifest_error: scan root 'docs/../../outside' escapes the repository root"},
      {Roots{{"link-out"}}, "manifest_error: scan root 'link-out' escapes the repository root"},
      {Roots{{"../repo-sibling"}},
       "manifest_error: scan root '../repo-sibling' escapes the repository root"},
      {Roots{{"broken"}}, "manifest_error: scan root 'broken' is unreadable or does not exist"},
      {Roots{{"missing"}}, "manifest_error: scan root 'missing' is unreadable or does not exist"},
      // A file cannot be entered as a directory.
      {Roots{{"README.md/"}},
       "manifest_error: scan root 'README.md/' is unreadable or does not exist"},
      // Absolute even when it points inside; tested before existence.
      {Roots{{abs_inside}},
       fmt::format("manifest_error: scan root '{}' must not be absolute", abs_inside)},
      {Roots{{"/no/such/dir"}}, "manifest_error: scan root '/no/such/dir' must not be absolute"},
      // Only the first bad root in list order is reported.
      {Roots{{"docs", "missing", "/abs", ".."}},
       "manifest_error: scan root 'missing' is unreadable or does not exist"},
      {Roots{{" docs"}}, "manifest_error: scan root ' docs' is unreadable or does not exist"},
      // A NUL byte must not truncate the path to an existing "docs".
      {Roots{{"docs\0/../.."s}},
       "manifest_error: scan root 'docs\0/../..' is unreadable or does not exist"s},
  };
  for (const auto& c : cases) {
    // An absent list prints 'absent' while an empty list prints '[]', so the two cases stay
    // distinguishable in a failure.
    SCOPED_TRACE(c.roots ? fmt::format("[{}]", fmt::join(*c.roots, "|")) : "absent");
    EXPECT_EQ(message_of(validate_scan_roots(repo_, c.roots)), c.want);
  }
}

// An absent list defaults to a single '.', but an explicit empty list stays empty. Accepted roots
// come back unnormalized: './docs/' keeps its dot and slash, and '../repo' is not rewritten to
// '.'.
TEST_F(ValidateScanRoots, KeepsRootsAsWritten) {
  const auto absent = validate_scan_roots(repo_, std::nullopt);
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::vector<fs::path>{"."});

  const auto empty = validate_scan_roots(repo_, Roots{std::vector<std::string>{}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  const auto written = validate_scan_roots(repo_, Roots{{"./docs/", "README.md", "../repo"}});
  ASSERT_TRUE(written) << written.error().message;
  const std::vector<fs::path> want{"./docs/", "README.md", "../repo"};
  EXPECT_EQ(*written, want);
}

TEST_F(ValidateScanRoots, RepositoryRootThroughALinkIsResolvedToo) {
  // Taken lexically, repo-link/../repo is the sibling <tmp>/repo, which is not under repo-link;
  // the root passes only because repo-link is first resolved to <tmp>/repo.
  const auto result = validate_scan_roots(tmp_.path() / "repo-link", Roots{{"docs", "../repo"}});
  EXPECT_EQ(message_of(result), "");
}

// Both an absent and an empty list still fail, and an absolute root, which would otherwise fail on
// its own, yields the repo-root message instead.
TEST_F(ValidateScanRoots, RepositoryRootMustResolveEvenWithoutRoots) {
  const fs::path missing = tmp_.path() / "missing-repo";
  const std::string want =
      "manifest_error: cannot resolve repo root (No such file or directory (os error 2))";
  EXPECT_EQ(message_of(validate_scan_roots(missing, std::nullopt)), want);
  EXPECT_EQ(message_of(validate_scan_roots(missing, Roots{std::vector<std::string>{}})), want);
  // The repository root is resolved before any root is looked at.
  EXPECT_EQ(message_of(validate_scan_roots(missing, Roots{{"/abs"}})), want);
}

TEST_F(ValidateScanRoots, RepositoryRootThatIsAFile) {
  // A file still resolves as a repository root, so the failure comes from the default '.' root,
  // which cannot be entered as a directory.
  EXPECT_EQ(message_of(validate_scan_roots(repo_ / "README.md", std::nullopt)),
            "manifest_error: scan root '.' is unreadable or does not exist");
}

// Entries are checked in list order and the first bad one is reported; an empty pattern and '[]]'
// are accepted, while '**' must stand as a whole segment and an unclosed '[' fails.
TEST(ValidateScanExcludes, MessagesTable) {
  struct Case {
    std::optional<std::vector<std::string>> exclude;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {std::vector<std::string>{"**/target/**", "*.tmp", "", "[]]", "docs"}, ""},
      {std::vector<std::string>{"ok/*", "a**"},
       "manifest_error: scan exclude 'a**' is not a valid glob pattern"},
      {std::vector<std::string>{"***"},
       "manifest_error: scan exclude '***' is not a valid glob pattern"},
      {std::vector<std::string>{"[ab"},
       "manifest_error: scan exclude '[ab' is not a valid glob pattern"},
      {std::vector<std::string>{"/tmp/x"},
       "manifest_error: scan exclude '/tmp/x' must not be absolute"},
      // The absolute test comes before the pattern test.
      {std::vector<std::string>{"/***"},
       "manifest_error: scan exclude '/***' must not be absolute"},
      {std::vector<std::string>{"[]", "/abs"},
       "manifest_error: scan exclude '[]' is not a valid glob pattern"},
  };
  for (const auto& c : cases) {
    // The trace is the expected message, so every passing case shows an empty trace.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(message_of(validate_scan_excludes(c.exclude)), c.want);
  }
  // Duplicates and their order survive; nothing is sorted or removed.
  const auto kept = validate_scan_excludes(std::vector<std::string>{"b/**", "a/*", "b/**"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"b/**", "a/*", "b/**"}));
  const auto absent = validate_scan_excludes(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->empty());
}

// std::map visits keys in byte order, so the smallest bad key is reported. For each key the checks
// run as: leading dot, single extension, built-in collision, then family name matched in exact
// case. Duplicates are found case-insensitively and the later key is named: '.Kt' sorts before
// '.kT' because 'K' is below 'k', and '.KT' sorts before '.kt', so '.kt' is the one reported.
TEST(ValidateScanExtensions, MessagesTable) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    Map extensions;
    std::string want;
  };
  const Case cases[] = {
      {{{"kt", "c_like"}},
       "manifest_error: scan extension 'kt' must start with '.' (like \".kt\")"},
      {{{"", "c_like"}}, "manifest_error: scan extension '' must start with '.' (like \".kt\")"},
      {{{".", "c_like"}},
       "manifest_error: scan extension '.' must name a single extension (like \".kt\")"},
      {{{".tar.gz", "hash"}},
       "manifest_error: scan extension '.tar.gz' must name a single extension (like \".kt\")"},
      {{{"..kt", "hash"}},
       "manifest_error: scan extension '..kt' must name a single extension (like \".kt\")"},
      {{{".CPP", "c_like"}},
       "manifest_error: scan extension '.CPP' collides with a built-in extension"},
      // The built-in test comes before the family test.
      {{{".CPP", "cobol"}},
       "manifest_error: scan extension '.CPP' collides with a built-in extension"},
      {{{".kt", "C_like"}},
       "manifest_error: scan extension '.kt' uses unknown family 'C_like' (expected one of "
       "c_like, hash, python, markdown, tla)"},
      {{{".kt", ""}},
       "manifest_error: scan extension '.kt' uses unknown family '' (expected one of c_like, "
       "hash, python, markdown, tla)"},
      // The later key in byte order is reported, whatever the families.
      {{{".Kt", "c_like"}, {".kT", "hash"}},
       "manifest_error: scan extension '.kT' is declared more than once (extensions are "
       "case-insensitive)"},
      {{{".kt", "c_like"}, {".KT", "c_like"}},
       "manifest_error: scan extension '.kt' is declared more than once (extensions are "
       "case-insensitive)"},
      // Keys are visited in byte order: '.' sorts before 'k'.
      {{{"kt", "c_like"}, {".x.y", "hash"}},
       "manifest_error: scan extension '.x.y' must name a single extension (like \".kt\")"},
      {{{".kt", "c_like"}, {".gradle", "c_like"}, {".nix", "hash"}, {".tla2", "tla"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(message_of(validate_scan_extensions(c.extensions)), c.want);
  }
}

// Keys come back without their dot and with ASCII letters lowered, and each family maps to the
// language that scan::language_for_family gives for it. An absent map yields an empty map.
TEST(ValidateScanExtensions, LowercasesAndMapsFamilies) {
  const auto result = validate_scan_extensions(std::map<std::string, std::string>{
      {".KT", "c_like"}, {".Nix", "hash"}, {".ÄX", "python"}, {".mdx", "markdown"}});
  ASSERT_TRUE(result) << result.error().message;
  const scan::ExtensionMap want{
      {"kt", *scan::language_for_family("c_like")},
      {"nix", *scan::language_for_family("hash")},
      {"Äx", *scan::language_for_family("python")},  // only ASCII letters are lowered
      {"mdx", *scan::language_for_family("markdown")},
  };
  EXPECT_EQ(*result, want);
  const auto absent = validate_scan_extensions(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->empty());
}

// An absent word defaults to Auto; words match exactly, so case changes, empty text and
// surrounding spaces are all rejected.
TEST(ParseGitStrategy, WordsTable) {
  struct Case {
    std::optional<std::string> word;
    std::optional<GitStrategy> want;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, GitStrategy::Auto, ""},
      {"auto", GitStrategy::Auto, ""},
      {"off", GitStrategy::Off, ""},
      {"Off", std::nullopt,
       "manifest_error: scan git 'Off' is not a valid strategy (expected auto or off)"},
      {"", std::nullopt,
       "manifest_error: scan git '' is not a valid strategy (expected auto or off)"},
      {" off", std::nullopt,
       "manifest_error: scan git ' off' is not a valid strategy (expected auto or off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word.value_or("<absent>"));
    const auto result = parse_git_strategy(c.word);
    EXPECT_EQ(message_of(result), c.message);
    // The value is checked only for expected successes; a failure is checked through its message
    // alone.
    if (c.want) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, *c.want);
    }
  }
}

// An absent section and a default RawPlacement both give On and Reject, and each field defaults on
// its own when absent. enforce is checked before module_banner, and both words match exactly in
// case.
TEST(ParsePlacement, SettingsTable) {
  using placement::EnforceSetting;
  using placement::ModuleBannerSetting;
  using placement::PlacementSettings;
  struct Case {
    std::optional<RawPlacement> raw;
    std::optional<PlacementSettings> want;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, PlacementSettings{EnforceSetting::On, ModuleBannerSetting::Reject}, ""},
      {RawPlacement{}, PlacementSettings{EnforceSetting::On, ModuleBannerSetting::Reject}, ""},
      {RawPlacement{"off", "accept"},
       PlacementSettings{EnforceSetting::Off, ModuleBannerSetting::Accept}, ""},
      {RawPlacement{"on", "reject"},
       PlacementSettings{EnforceSetting::On, ModuleBannerSetting::Reject}, ""},
      {RawPlacement{std::nullopt, "accept"},
       PlacementSettings{EnforceSetting::On, ModuleBannerSetting::Accept}, ""},
      {RawPlacement{"OFF", std::nullopt}, std::nullopt,
       "manifest_error: placement enforce 'OFF' is not a valid setting (expected on or off)"},
      // Only the enforce problem is reported when both are bad.
      {RawPlacement{"yes", "maybe"}, std::nullopt,
       "manifest_error: placement enforce 'yes' is not a valid setting (expected on or off)"},
      {RawPlacement{"off", "Accept"}, std::nullopt,
       "manifest_error: placement module_banner 'Accept' is not a valid setting (expected "
       "reject or accept)"},
      {RawPlacement{std::nullopt, ""}, std::nullopt,
       "manifest_error: placement module_banner '' is not a valid setting (expected reject or "
       "accept)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = parse_placement(c.raw);
    EXPECT_EQ(message_of(result), c.message);
    if (c.want) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, *c.want);
    }
  }
  // The key, value and expected words are quoted verbatim into the message, spaces included.
  EXPECT_EQ(placement_setting_error("k", "v w", "a or b").message,
            "manifest_error: placement k 'v w' is not a valid setting (expected a or b)");
}

}  // namespace
}  // namespace manifest
