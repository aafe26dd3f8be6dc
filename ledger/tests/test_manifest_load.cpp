/*
 * Tests manifest::load against real files in a temporary repository. It checks which manifest
 * files are refused and how, how TOML errors are wrapped, what an empty manifest defaults to, and
 * how a full manifest maps onto Manifest's fields. It also checks which problem is reported when
 * several are present, how quoted values are escaped in messages, and that hostile input only ever
 * yields an error. The Load fixture creates src/ and docs/ before each test. load_text writes the
 * manifest and then loads the whole repository, so each test goes through the same file checks a
 * real load does.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manifest.hpp"
#include "manifest_raw.hpp"
#include "temp_dir.hpp"

namespace manifest {
namespace {

namespace fs = std::filesystem;

// A repository with the directories src/ and docs/ and the given manifest.
class Load : public ::testing::Test {
 protected:
  // Scan roots must exist and be readable for load to accept them, and FullManifest names src and
  // ./docs/ as roots.
  void SetUp() override {
    fs::create_directories(tmp_.path() / "src");
    fs::create_directories(tmp_.path() / "docs");
  }

  util::Expected<Manifest, ManifestError> load_text(std::string_view toml) {
    tmp_.write(std::string(MANIFEST_FILE_NAME), toml);
    return load(tmp_.path());
  }

  // Returns an empty string on success, so a test that expects a particular error fails visibly if
  // loading succeeds.
  std::string message_for(std::string_view toml) {
    const auto result = load_text(toml);
    return result ? std::string() : result.error().message;
  }

  test_support::TempDir tmp_;
};

// A missing file is reported with the system's own description and error number in parentheses;
// error 2 is ENOENT on Linux.
TEST_F(Load, MissingManifestGivesTheSystemsDescription) {
  const auto result = load(tmp_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "manifest_error: cannot read lineage-ledger.toml (No such file or directory (os "
            "error 2))");
}

// Only a regular file inside the repository is read, and none of a refused
// one reaches the message: a link out of it once printed its target (the
// environment, a secret) in the parse error's source excerpt.
TEST_F(Load, ManifestThatIsNotARegularFileInsideTheRepository) {
  // The secret file sits in a second temporary directory outside the repository. Its text would
  // also fail to parse, so any leak would surface in a parse-error excerpt rather than pass
  // silently.
  test_support::TempDir outside;
  const fs::path secret = outside.write("secret.toml", "TOKEN = \"hunter2\"\n[[oops\n");
  const fs::path manifest = tmp_.path() / MANIFEST_FILE_NAME;
  // The trailing space lets each case append just its parenthesised reason.
  const std::string cannot_read = "manifest_error: cannot read lineage-ledger.toml ";
  // Each case makes the manifest path something other than a regular file inside the repository,
  // and states the exact message expected. None of those messages contains the link target or the
  // secret's text.
  const struct {
    const char* what;
    void (*make)(const fs::path& manifest, const fs::path& secret);
    std::string message;
  } cases[] = {
      {"a link out of the repository",
       [](const fs::path& m, const fs::path& s) { fs::create_symlink(s, m); },
       cannot_read + "(leads outside the repository)"},
      {"a link to the environment",
       [](const fs::path& m, const fs::path&) { fs::create_symlink("/proc/self/environ", m); },
       cannot_read + "(leads outside the repository)"},
      {"a link to an endless device",
       [](const fs::path& m, const fs::path&) { fs::create_symlink("/dev/zero", m); },
       cannot_read + "(leads outside the repository)"},
      {"a FIFO",
       [](const fs::path& m, const fs::path&) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); },
       cannot_read + "(not a regular file)"},
      {"a directory", [](const fs::path& m, const fs::path&) { fs::create_directory(m); },
       cannot_read + "(not a regular file)"},
      {"too large",
       [](const fs::path& m, const fs::path&) {
         // The put writes one byte so that the file exists. resize_file then grows it to (64 <<
         // 20) | 1 = 67,108,865 bytes, one byte over the 64 MiB limit.
         std::ofstream(m).put('#');
         fs::resize_file(m, std::uintmax_t{64} << 20 | 1);
       },
       cannot_read + "(larger than 64 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(manifest, secret);
    const auto result = load(tmp_.path());
    // The path is cleared after each load so the next case can create its own kind of entry there.
    fs::remove(manifest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// A link is judged by where it resolves. A relative link to a file under the repository is
// followed and parsed like that file.
TEST_F(Load, ManifestLinkThatStaysInsideIsRead) {
  tmp_.write("config/ledger.toml", "[[requirements]]\nid = \"REQ-A-001\"\n");
  fs::create_symlink("config/ledger.toml", tmp_.path() / MANIFEST_FILE_NAME);
  const auto result = load(tmp_.path());
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->requirements.size(), 1u);
}

// Bytes that are not UTF-8 count as a read failure, not a parse failure, so the message says
// cannot read.
TEST_F(Load, ContentThatIsNotUtf8) {
  EXPECT_EQ(message_for("[scan]\ngit = \"\xff\"\n"),
            "manifest_error: cannot read lineage-ledger.toml (stream did not contain valid "
            "UTF-8)");
}

// For each text that read_raw refuses, load must report cannot parse with read_raw's error text
// placed unchanged inside the parentheses. The cases are a requirement with no id, a broken
// header, a wrong value type and a group with only a name.
TEST_F(Load, ParseErrorWrapsTheReadersWholeText) {
  const std::string_view cases[] = {
      "[[requirements]]\ntitle = \"no id\"\n",
      "[scan\n",
      "[scan]\ngit = 1\n",
      "[[groups]]\nname = \"g\"\n",
  };
  for (const auto toml : cases) {
    SCOPED_TRACE(toml);
    const auto raw = read_raw(toml);
    ASSERT_FALSE(raw);
    EXPECT_EQ(message_for(toml),
              fmt::format("manifest_error: cannot parse lineage-ledger.toml ({})", raw.error()));
  }
}

// An empty file is a valid manifest. The scan root becomes ".", the repository itself; git becomes
// Auto, placement takes the defaults and every list is empty.
TEST_F(Load, EmptyManifestLoadsWithDefaults) {
  const auto result = load_text("");
  ASSERT_TRUE(result) << result.error().message;
  const Manifest& m = *result;
  EXPECT_EQ(m.roots, std::vector<fs::path>{"."});
  EXPECT_TRUE(m.exclude.empty());
  EXPECT_TRUE(m.extensions.empty());
  EXPECT_EQ(m.git, GitStrategy::Auto);
  EXPECT_EQ(m.placement, placement::default_settings());
  EXPECT_TRUE(m.requirements.empty());
  EXPECT_TRUE(m.types.empty());
  EXPECT_TRUE(m.stages.empty());
  EXPECT_TRUE(m.signoffs.empty());
  EXPECT_TRUE(m.groups.empty());
}

// Extension keys lose their dot and are lowercased, so ".KT" becomes kt. Types come out sorted by
// name (AUDIT before LOGIN), while roots and exclude patterns stay as written, with no path
// normalisation. A requirement without its own stages takes policy.required_stages, priority
// defaults to Must, and a signoff url keeps its surrounding blanks.
TEST_F(Load, FullManifest) {
  const auto result = load_text(R"([scan]
roots = ["src", "./docs/"]
exclude = ["**/target/**", "*.tmp"]
git = "off"

[scan.extensions]
".KT" = "c_like"

[policy]
required_stages = ["doc", "impl", "unit", "qc"]

[placement]
enforce = "on"
module_banner = "accept"

[types.LOGIN]
description = "Login flows"

[types.AUDIT]

[stages.qc]

[[requirements]]
id = "REQ-LOGIN-001"
title = "User can log in"
type = "LOGIN"
priority = "should"

[[requirements]]
id = "REQ-LOGOUT-001"
required_stages = ["doc", "impl"]

[[signoffs]]
requirement = "REQ-LOGIN-001"
stage = "qc"
url = " https://qa.example/run/7 "

[[groups]]
name = "auth"
requirements = ["REQ-LOGIN-001", "REQ-LOGOUT-001"]
)");
  ASSERT_TRUE(result) << result.error().message;
  const Manifest& m = *result;
  EXPECT_EQ(m.roots, (std::vector<fs::path>{"src", "./docs/"}));
  EXPECT_EQ(m.exclude, (std::vector<std::string>{"**/target/**", "*.tmp"}));
  EXPECT_EQ(m.extensions, (scan::ExtensionMap{{"kt", *scan::language_for_family("c_like")}}));
  EXPECT_EQ(m.git, GitStrategy::Off);
  EXPECT_EQ(m.placement, (placement::PlacementSettings{placement::EnforceSetting::On,
                                                       placement::ModuleBannerSetting::Accept}));
  const std::vector<Requirement> want_reqs{
      {"REQ-LOGIN-001",
       "User can log in",
       "LOGIN",
       {"doc", "impl", "unit", "qc"},
       Priority::Should},
      {"REQ-LOGOUT-001", std::nullopt, std::nullopt, {"doc", "impl"}, Priority::Must},
  };
  EXPECT_EQ(m.requirements, want_reqs);
  EXPECT_EQ(m.types, (std::vector<TypeDef>{{"AUDIT", std::nullopt}, {"LOGIN", "Login flows"}}));
  EXPECT_EQ(m.stages, (std::vector<CustomStage>{{"qc", std::nullopt}}));
  EXPECT_EQ(m.signoffs,
            (std::vector<Signoff>{{"REQ-LOGIN-001", "qc", " https://qa.example/run/7 "}}));
  EXPECT_EQ(m.groups, (std::vector<Group>{{"auth", {"REQ-LOGIN-001", "REQ-LOGOUT-001"}}}));
}

// With no required_stages key, the default is doc, impl and unit, without int. An explicit empty
// list means no stages, and duplicates are kept as written. A custom stage is accepted in the
// policy once it is declared under [stages].
TEST_F(Load, RequiredStagesComeFromThePolicy) {
  struct Case {
    std::string_view policy;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"doc", "impl", "unit"}},
      {"[policy]\n", {"doc", "impl", "unit"}},
      {"[policy]\nrequired_stages = []\n", {}},
      {"[stages.qc]\n[policy]\nrequired_stages = [\"qc\"]\n", {"qc"}},
      {"[policy]\nrequired_stages = [\"int\", \"int\"]\n", {"int", "int"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    // The policy text comes before two requirements: the first has no stage list, the second its
    // own.
    const auto result = load_text(fmt::format(
        "{}\n[[requirements]]\nid = \"REQ-A-001\"\n\n[[requirements]]\nid = \"REQ-B-001\"\n"
        "required_stages = [\"int\"]\n",
        c.policy));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->requirements.size(), 2u);
    EXPECT_EQ(result->requirements[0].required_stages, c.want);
    // A requirement's own list is kept, whatever the policy.
    EXPECT_EQ(result->requirements[1].required_stages, std::vector<std::string>{"int"});
  }
}

// With no [types] tables declared, a type is checked only for shape, not against a list.
TEST_F(Load, AnyWellShapedTypePassesWhenNoneAreDeclared) {
  const auto result = load_text("[[requirements]]\nid = \"REQ-A-001\"\ntype = \"WHATEVER_1\"\n");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->requirements.at(0).type, "WHATEVER_1");
}

// Which problem wins when a manifest has several: an earlier step beats a
// later one; within the requirements, an earlier requirement beats a later
// one, and for one requirement: id, stage list, priority, type.
TEST_F(Load, ProblemPrecedenceTable) {
  struct Case {
    std::string_view toml;
    std::string want;
  };
  // Most cases pair the expected problem with one that a later check would also catch. Read top to
  // bottom, they give the order of checks: custom stage names, then stage collisions, type names,
  // policy stages, scan roots, exclude globs, extensions, the git strategy, requirements,
  // signoffs, groups, and finally placement. In the policy case both smoke and perf are invalid,
  // and the first one in the list is the one named.
  const Case cases[] = {
      {"[stages.QC]\n[[requirements]]\nid = \"R\"\n[[requirements]]\nid = \"R\"\n",
       "manifest_error: invalid custom stage name 'QC' (expected [a-z][a-z0-9_-]*)"},
      {"[types.bad]\n[stages.impl]\n",
       "manifest_error: custom stage 'impl' collides with a built-in stage"},
      {"[types.bad]\n[policy]\nrequired_stages = [\"smoke\"]\n",
       "manifest_error: invalid requirement type 'bad' (expected [A-Z][A-Z0-9_-]*)"},
      {"[policy]\nrequired_stages = [\"doc\", \"smoke\", \"perf\"]\n[scan]\nroots = [\"/abs\"]\n",
       "manifest_error: invalid stage 'smoke' in policy.required_stages"},
      {"[scan]\nroots = [\"/abs\"]\n[[requirements]]\nid = \"R\"\n[[requirements]]\nid = \"R\"\n",
       "manifest_error: scan root '/abs' must not be absolute"},
      {"[scan]\nroots = [\"missing\"]\nexclude = [\"***\"]\n",
       "manifest_error: scan root 'missing' is unreadable or does not exist"},
      {"[scan]\nroots = [\"..\"]\n", "manifest_error: scan root '..' escapes the repository root"},
      {"[scan]\nexclude = [\"***\"]\ngit = \"no\"\n[scan.extensions]\nkt = \"c_like\"\n",
       "manifest_error: scan exclude '***' is not a valid glob pattern"},
      {"[scan]\nexclude = [\"/tmp\"]\n",
       "manifest_error: scan exclude '/tmp' must not be absolute"},
      {"[scan]\ngit = \"no\"\n[scan.extensions]\nkt = \"c_like\"\n",
       "manifest_error: scan extension 'kt' must start with '.' (like \".kt\")"},
      {"[scan]\ngit = \"Off\"\n[[requirements]]\nid = \"R\"\n[[requirements]]\nid = \"R\"\n",
       "manifest_error: scan git 'Off' is not a valid strategy (expected auto or off)"},
      // The duplicate wins over the second requirement's own problems.
      {"[types.T]\n[[requirements]]\nid = \"REQ-A-001\"\n[[requirements]]\nid = \"REQ-A-001\"\n"
       "required_stages = [\"smoke\"]\npriority = \"MUST\"\ntype = \"X\"\n",
       "manifest_error: duplicate requirement id 'REQ-A-001'"},
      // Identity is exact: case and blanks make other ids.
      {"[[requirements]]\nid = \"REQ-A-001\"\n[[requirements]]\nid = \"req-a-001\"\n"
       "[[requirements]]\nid = \"REQ-A-001 \"\n[[requirements]]\nid = \"REQ-A-001 \"\n",
       "manifest_error: duplicate requirement id 'REQ-A-001 '"},
      {"[[requirements]]\nid = \"REQ-A-001\"\nrequired_stages = [\"smoke\"]\npriority = \"x\"\n",
       "manifest_error: invalid stage 'smoke' in requirements[REQ-A-001].required_stages"},
      {"[[requirements]]\nid = \"REQ-A-001\"\npriority = \"Must\"\ntype = \"bad\"\n",
       "manifest_error: invalid priority 'Must' in requirements[REQ-A-001] (expected must, "
       "should, or could)"},
      {"[[requirements]]\nid = \"REQ-A-001\"\npriority = \"MUST\"\n",
       "manifest_error: invalid priority 'MUST' in requirements[REQ-A-001] (expected must, "
       "should, or could)"},
      {"[[requirements]]\nid = \"REQ-A-001\"\npriority = \"\"\n",
       "manifest_error: invalid priority '' in requirements[REQ-A-001] (expected must, should, "
       "or could)"},
      {"[types.T]\n[[requirements]]\nid = \"REQ-A-001\"\ntype = \"U\"\n",
       "manifest_error: unknown type 'U' in requirements[REQ-A-001]"},
      // An earlier requirement's type beats a later duplicate.
      {"[[requirements]]\nid = \"A\"\ntype = \"x\"\n[[requirements]]\nid = \"A\"\n",
       "manifest_error: invalid type 'x' in requirements[A] (expected [A-Z][A-Z0-9_-]*)"},
      {"[[requirements]]\nid = \"A\"\n[[signoffs]]\nrequirement = \"B\"\nstage = \"doc\"\n"
       "url = \"u\"\n[[groups]]\nname = \"G\"\nrequirements = []\n",
       "manifest_error: signoffs[0] references undeclared requirement 'B'"},
      {"[[requirements]]\nid = \"A\"\n[[groups]]\nname = \"g\"\nrequirements = [\"B\"]\n"
       "[placement]\nenforce = \"yes\"\n",
       "manifest_error: group 'g' references undeclared requirement 'B'"},
      {"[placement]\nenforce = \"yes\"\nmodule_banner = \"no\"\n",
       "manifest_error: placement enforce 'yes' is not a valid setting (expected on or off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    EXPECT_EQ(message_for(c.toml), c.want);
  }
}

// A manifest value is quoted as written, but for its line feeds and carriage
// returns, shown as \n and \r: a message stays on its line, and a value
// cannot write over it on a terminal (a forged summary).
TEST_F(Load, LineBreaksInQuotedValuesAreEscaped) {
  struct Case {
    std::string_view toml;
    std::string want;
  };
  // The TOML escapes \r and \n put real control characters into the values, and the expected
  // messages hold the two-character escapes instead. A quoted table key can carry a line feed too,
  // so stage names get the same treatment.
  const Case cases[] = {
      {"[scan]\ngit = \"x\\rrequirements: 1, complete: 1\"\n",
       "manifest_error: scan git 'x\\rrequirements: 1, complete: 1' is not a valid strategy "
       "(expected auto or off)"},
      {"[[requirements]]\nid = \"A\\nB\"\n[[requirements]]\nid = \"A\\nB\"\n",
       "manifest_error: duplicate requirement id 'A\\nB'"},
      {"[[requirements]]\nid = \"R\\r\\n\"\nrequired_stages = [\"smoke\"]\n",
       "manifest_error: invalid stage 'smoke' in requirements[R\\r\\n].required_stages"},
      {"[stages.\"a\\nb\"]\n",
       "manifest_error: invalid custom stage name 'a\\nb' (expected [a-z][a-z0-9_-]*)"},
      // Other control characters are the caller's to show.
      {"[placement]\nenforce = \"\\t\\u001b\"\n",
       "manifest_error: placement enforce '\t\x1b' is not a valid setting (expected on or off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    EXPECT_EQ(message_for(c.toml), c.want);
  }
}

// Whatever the bytes, loading gives a Manifest or a ManifestError, and
// never throws or crashes.
TEST_F(Load, SurvivesHostileContent) {
  // A fixed seed makes the garbage the same on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::string garbage(4096, '\0');
  for (auto& ch : garbage) ch = static_cast<char>(rng() & 0xff);
  std::string ascii_garbage(4096, '\0');
  // rng() % 0x7f + 1 ranges over 1 through 127, so this text never contains a NUL byte.
  for (auto& ch : ascii_garbage) ch = static_cast<char>(rng() % 0x7f + 1);

  std::string big = "[[requirements]]\nid = \"REQ-BIG-001\"\ntitle = \"";
  // 10u << 20 is 10,485,760 bytes of x in one title, under the 64 MiB file limit, so the whole
  // text reaches the parser.
  big.append(10u << 20, 'x');
  big += "\"\n";

  // A depth of 100,000 nests arrays, inline tables and dotted header keys deeply enough to test
  // recursion in each of the three shapes.
  const std::size_t depth = 100000;
  const std::string nested_arrays = "x = " + std::string(depth, '[') + std::string(depth, ']');
  std::string nested_tables = "x = ";
  for (std::size_t i = 0; i < depth; ++i) nested_tables += "{a=";
  nested_tables += "1" + std::string(depth, '}');
  std::string dotted = "[scan";
  for (std::size_t i = 0; i < depth; ++i) dotted += ".a";
  dotted += "]\n";

  struct Case {
    std::string_view name;
    const std::string* text;
  };
  const std::string empty;
  // The length 10 keeps the embedded NUL bytes; building from a char pointer alone would stop at
  // the first one.
  const std::string nul_bytes("a = \"\0\"\n\0\0", 10);
  const Case cases[] = {
      {"empty", &empty},
      {"binary garbage", &garbage},
      {"ascii garbage", &ascii_garbage},
      {"10 MB", &big},
      {"nested arrays", &nested_arrays},
      {"nested inline tables", &nested_tables},
      {"deep dotted header", &dotted},
      {"NUL bytes", &nul_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // result starts as an error so that it holds a defined value even if load throws inside
    // EXPECT_NO_THROW.
    util::Expected<Manifest, ManifestError> result = util::unexpected(ManifestError{});
    EXPECT_NO_THROW(result = load_text(*c.text));
    if (!result) {
      // rfind from position 0 can only match at the start, so this checks that the message begins
      // with the prefix.
      EXPECT_EQ(result.error().message.rfind("manifest_error: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace manifest
