#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "manifest_raw.hpp"

// The expected records name only the members a case sets; the rest are meant
// to stay empty, which g++ 12 would otherwise flag under -Wextra.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using manifest::RawGroup;
using manifest::RawManifest;
using manifest::RawPlacement;
using manifest::RawPolicy;
using manifest::RawRequirement;
using manifest::RawScan;
using manifest::RawSignoff;
using manifest::RawStageDef;
using manifest::RawTypeDef;
using Texts = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// The error text when reading fails, or a marker when it succeeds.
std::string error_of(std::string_view text) {
  auto read = manifest::read_raw(text);
  return read ? std::string("<read without error>") : read.error();
}

TEST(ReadRaw, CompleteManifest) {
  constexpr std::string_view text = R"([scan]
roots = ["src", "docs"]
git = "off"

[scan.extensions]
".kt" = "c_like"

[policy]
required_stages = ["doc", "impl", "unit", "qc"]

[placement]
enforce = "on"
module_banner = "accept"

[types.LOGIN]
description = "Sign-in and session handling"

[stages.qc]

[[requirements]]
id = "REQ-LOGIN-001"
title = "Users sign in with a password"
type = "LOGIN"
priority = "should"

[[requirements]]
id = "REQ-LOGOUT-001"
required_stages = ["doc", "impl"]

[[signoffs]]
requirement = "REQ-LOGIN-001"
stage = "qc"
url = "https://qa.example.com/signoff/17"

[[groups]]
name = "auth"
requirements = ["REQ-LOGIN-001", "REQ-LOGOUT-001"]
)";
  const RawManifest want{
      .scan = RawScan{.roots = Texts{"src", "docs"},
                      .extensions = TextMap{{".kt", "c_like"}},
                      .git = "off"},
      .policy = RawPolicy{.required_stages = Texts{"doc", "impl", "unit", "qc"}},
      .requirements = {RawRequirement{.id = "REQ-LOGIN-001",
                                      .title = "Users sign in with a password",
                                      .type = "LOGIN",
                                      .priority = "should"},
                       RawRequirement{.id = "REQ-LOGOUT-001",
                                      .required_stages = Texts{"doc", "impl"}}},
      .types = {{"LOGIN", RawTypeDef{.description = "Sign-in and session handling"}}},
      .stages = {{"qc", RawStageDef{}}},
      .signoffs = {RawSignoff{.requirement = "REQ-LOGIN-001",
                              .stage = "qc",
                              .url = "https://qa.example.com/signoff/17"}},
      .groups = {RawGroup{.name = "auth", .requirements = {"REQ-LOGIN-001", "REQ-LOGOUT-001"}}},
      .placement = RawPlacement{.enforce = "on", .module_banner = "accept"},
  };
  auto read = manifest::read_raw(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, want);
}

TEST(ReadRaw, AcceptedShapes) {
  struct Case {
    std::string_view name;
    std::string_view text;
    RawManifest want;
  };
  const Case cases[] = {
      {"empty text", "", RawManifest{}},
      {"only an id", "[[requirements]]\nid = \"REQ-A-001\"\n",
       RawManifest{.requirements = {RawRequirement{.id = "REQ-A-001"}}}},
      {"stage tables keep their names as written", "[stages.qc]\n[stages.\"QC\"]\n",
       RawManifest{.stages = {{"QC", {}}, {"qc", {}}}}},
      {"duplicate identifiers are not this reader's concern",
       "[[requirements]]\nid = \"R\"\n[[requirements]]\nid = \"R\"\n",
       RawManifest{.requirements = {RawRequirement{.id = "R"}, RawRequirement{.id = "R"}}}},
      {"undeclared and misspelt keys are ignored whatever their value",
       "junk = [[[[1]]], {a = 1979-05-27}]\n[other.deeper.still]\nx = 1\n"
       "[[requirements]]\nid = \"R\"\nId = 5\nrequired-stages = 3\nnotes = {a = [1]}\n",
       RawManifest{.requirements = {RawRequirement{.id = "R"}}}},
      {"an empty stage list is present, not absent",
       "[[requirements]]\nid = \"R\"\nrequired_stages = []\n",
       RawManifest{.requirements = {RawRequirement{.id = "R", .required_stages = Texts{}}}}},
      {"map keys in byte order", "[scan.extensions]\n\".kt\" = \"c_like\"\n\".KT\" = \"hash\"\n",
       RawManifest{.scan = RawScan{.extensions = TextMap{{".KT", "hash"}, {".kt", "c_like"}}}}},
      {"types ordered by key whatever the file order",
       "[types.ZED]\n[types.ALPHA]\ndescription = 'a'\n",
       RawManifest{.types = {{"ALPHA", RawTypeDef{.description = "a"}}, {"ZED", {}}}}},
      {"positional group, extra elements ignored", "groups = [[\"auth\", [\"R1\", \"R2\"], 3]]\n",
       RawManifest{.groups = {RawGroup{.name = "auth", .requirements = {"R1", "R2"}}}}},
      {"positional type and stage", "types = { T = [\"d\"] }\nstages = { s = [\"e\"] }\n",
       RawManifest{.types = {{"T", RawTypeDef{.description = "d"}}},
                   .stages = {{"s", RawStageDef{.description = "e"}}}}},
      {"inline and dotted forms",
       "scan.roots = ['a']\nplacement = { enforce = \"off\" }\n"
       "requirements = [{ id = \"R\", title = \"\"\"multi\nline\"\"\" }]\n",
       RawManifest{.scan = RawScan{.roots = Texts{"a"}},
                   .requirements = {RawRequirement{.id = "R", .title = "multi\nline"}},
                   .placement = RawPlacement{.enforce = "off"}}},
      {"texts untrimmed, escapes resolved", "[policy]\nrequired_stages = [\" doc \", \"a\\tb\"]\n",
       RawManifest{.policy = RawPolicy{.required_stages = Texts{" doc ", "a\tb"}}}},
      {"byte-order mark and CRLF line ends", "\xEF\xBB\xBF[scan]\r\ngit = \"off\"\r\n",
       RawManifest{.scan = RawScan{.git = "off"}}},
      {"sixteen-part dotted key under an undeclared table",
       "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p = 1\nx = 1.5\n", RawManifest{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = manifest::read_raw(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.want);
  }
}

TEST(ReadRaw, ErrorTexts) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"missing field points at the table header", "[[requirements]]\ntitle = \"x\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [[requirements]]\n"
       "  | ^^^^^^^^^^^^^^^^\n"
       "missing field `id`\n"},
      {"a key differing in case is another key", "[[requirements]]\nId = \"R\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [[requirements]]\n"
       "  | ^^^^^^^^^^^^^^^^\n"
       "missing field `id`\n"},
      {"missing field of an inline table points at the whole table",
       "signoffs = [ { requirement = \"R\" } ]\n",
       "TOML parse error at line 1, column 14\n"
       "  |\n"
       "1 | signoffs = [ { requirement = \"R\" } ]\n"
       "  |              ^^^^^^^^^^^^^^^^^^^^^\n"
       "missing field `stage`\n"},
      {"wrong-kind record", "scan = \"x\"",
       "TOML parse error at line 1, column 8\n"
       "  |\n"
       "1 | scan = \"x\"\n"
       "  |        ^^^\n"
       "invalid type: string \"x\", expected struct RawScan\n"},
      {"positional form too short", "scan = []\n",
       "TOML parse error at line 1, column 8\n"
       "  |\n"
       "1 | scan = []\n"
       "  |        ^^\n"
       "invalid length 0, expected struct RawScan with 4 elements\n"},
      {"syntax error after a non-ASCII character, on line 10",
       "\n\n\n\n\n\n\n\n\n[[requirements]]\nid = \"R\"\ntitle = \"Zürich\" x\n",
       "TOML parse error at line 12, column 18\n"
       "   |\n"
       "12 | title = \"Zürich\" x\n"
       "   |                  ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n"},
      {"carets count bytes, the column counts characters",
       "requirements = [{ title = \"ü\", id = [\"é\"] }]\n",
       "TOML parse error at line 1, column 37\n"
       "  |\n"
       "1 | requirements = [{ title = \"ü\", id = [\"é\"] }]\n"
       "  |                                     ^^^^^^\n"
       "invalid type: sequence, expected a string\n"},
      {"a value running over several lines is underlined to the end of its first",
       "[placement]\nenforce = [ \"a\",\r\n  \"b\" ]\r\n",
       "TOML parse error at line 2, column 11\n"
       "  |\n"
       "2 | enforce = [ \"a\",\n"
       "  |           ^^^^^^\n"
       "invalid type: sequence, expected a string\n"},
      {"a table header written twice", "[scan]\n[scan]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [scan]\n"
       "  | ^\n"
       "duplicate key `scan` in document root\n"},
      {"a key written twice", "[[requirements]]\nid = \"a\"\nid = \"b\"\n",
       "TOML parse error at line 3, column 6\n"
       "  |\n"
       "3 | id = \"b\"\n"
       "  |      ^\n"
       "duplicate key `id` in table `requirements`\n"},
      {"a header whose parent part is taken is shown at the header",
       "scan = 1\n[scan.extensions]  # comment\n\n[policy]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [scan.extensions]  # comment\n"
       "  | ^\n"
       "duplicate key `scan` in document root\n"},
      {"a dotted key deeper than sixteen parts", "[a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q]\n",
       "TOML parse error at line 1, column 2\n"
       "  |\n"
       "1 | [a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q]\n"
       "  |  ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "a dotted key may have at most 16 parts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.text), c.want);
  }
}

// The reason line alone, for the many cases where the layout is not in question.
TEST(ReadRaw, Reasons) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  const Case cases[] = {
      // Required keys are named in declared order.
      {"[[groups]]\nx = 1\n", "missing field `name`"},
      {"[[groups]]\nname = \"g\"\n", "missing field `requirements`"},
      {"[[signoffs]]\nrequirement = \"R\"\n", "missing field `stage`"},
      {"[[signoffs]]\nurl = \"u\"\nstage = \"s\"\n", "missing field `requirement`"},
      // Positional forms.
      {"groups = [[\"auth\"]]\n", "invalid length 1, expected struct RawGroup with 2 elements"},
      {"placement = [\"on\"]\n", "invalid length 1, expected struct RawPlacement with 2 elements"},
      {"policy = []\n", "invalid length 0, expected struct RawPolicy with 1 element"},
      {"types = { T = [] }\n", "invalid length 0, expected struct RawTypeDef with 1 element"},
      {"requirements = [[\"R\", \"t\"]]\n",
       "invalid length 2, expected struct RawRequirement with 5 elements"},
      {"signoffs = [[]]\n", "invalid length 0, expected struct RawSignoff with 3 elements"},
      {"stages = { s = [1] }\n", "invalid type: integer `1`, expected a string"},
      // A plain value where a record stands, with every description of a found value.
      {"[types]\nLOGIN = \"x\"\n", "invalid type: string \"x\", expected struct RawTypeDef"},
      {"policy = 5\n", "invalid type: integer `5`, expected struct RawPolicy"},
      {"placement = 1.0\n", "invalid type: floating point `1.0`, expected struct RawPlacement"},
      {"placement = -2.5e-3\n",
       "invalid type: floating point `-0.0025`, expected struct RawPlacement"},
      {"stages = { s = true }\n", "invalid type: boolean `true`, expected struct RawStageDef"},
      {"scan = 1979-05-27T07:32:00Z\n", "invalid type: datetime, expected struct RawScan"},
      {"requirements = [\"R\"]\n", "invalid type: string \"R\", expected struct RawRequirement"},
      {"scan = \"q\\\"b\\\\s\\tt\\n\\u0001\\u007f é\"\n",
       "invalid type: string \"q\\\"b\\\\s\\tt\\n\\u{1}\\u{7f} é\", expected struct RawScan"},
      // Plain kinds.
      {"[requirements]\nid = \"R\"\n", "invalid type: map, expected a sequence"},
      {"[[types]]\ndescription = \"d\"\n", "invalid type: sequence, expected a map"},
      {"[scan]\nroots = \"src\"\n", "invalid type: string \"src\", expected a sequence"},
      {"[scan]\nroots = [\"a\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"[scan]\ngit = false\n", "invalid type: boolean `false`, expected a string"},
      {"[scan]\nextensions = [\".kt\"]\n", "invalid type: sequence, expected a map"},
      {"[scan.extensions]\n\".kt\" = 1\n", "invalid type: integer `1`, expected a string"},
      {"[[requirements]]\nid = \"R\"\npriority = 07:32:00\n",
       "invalid type: datetime, expected a string"},
      // The first bad entry in document order wins, not the first by key.
      {"[[requirements]]\ntitle = 2\nid = 1\n", "invalid type: integer `2`, expected a string"},
      {"[types]\nB = 1\nA = 2\n", "invalid type: integer `1`, expected struct RawTypeDef"},
      {"[scan.extensions]\n\".z\" = 1\n\".a\" = 2\n",
       "invalid type: integer `1`, expected a string"},
      {"groups = 1\n[[requirements]]\nid = 2\n", "invalid type: integer `1`, expected a sequence"},
      // Depth first: a failure inside the first entry comes before a later one.
      {"[[requirements]]\nid = \"R\"\nrequired_stages = [1]\n[[requirements]]\nid = 2\n",
       "invalid type: integer `1`, expected a string"},
      // A key or a table header written twice names the key and the table's
      // dotted path.
      {"[types.\"A\"]\n[ types . A ]  # again\n", "duplicate key `A` in table `types`"},
      {"[scan]\n[[scan]]\n", "duplicate key `scan` in document root"},
      {"[[scan]]\n[scan]\n", "duplicate key `scan` in document root"},
      {"scan = 1\n[scan]\n", "duplicate key `scan` in document root"},
      {"[scan.extensions]\n[policy]\n[scan.extensions]\n",
       "duplicate key `extensions` in table `scan`"},
      {"[a.b]\n[a]\nb = 1\n", "duplicate key `b` in table `a`"},
      {"scan.git = \"off\"\nscan . 'git' = \"auto\"\n", "duplicate key `git` in table `scan`"},
      {"[[groups]]\nname = \"a\"\n[[groups]]\nname = \"b\"\n  name = \"c\"\n",
       "duplicate key `name` in table `groups`"},
      // A line inside a multi-line string is no table header.
      {"[placement]\nnote = \"\"\"\n[scan]\n\"\"\"\nenforce = \"on\"\nenforce = \"off\"\n",
       "duplicate key `enforce` in table `placement`"},
      {"x = 1\nx = 2\n", "duplicate key `x` in document root"},
      {"\xEF\xBB\xBF[scan]\n[scan]\n", "duplicate key `scan` in document root"},
      {"roots = [\n  1,\n]\nroots = [\n]\n", "duplicate key `roots` in document root"},
      // A header that reuses a plain value as a table.
      {"[scan]\ngit = \"off\"\n[scan.git.x]\n", "duplicate key `git` in table `scan`"},
      {"scan = 1\nscan.git = \"off\"\n", "duplicate key `scan` in document root"},
      // A dotted key must not extend a table that has its own header.
      {"[scan.extensions]\n[scan]\nextensions.\".kt\" = \"hash\"\n",
       "duplicate key `extensions` in table `scan`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = error_of(c.text);
    ASSERT_TRUE(error.ends_with('\n')) << error;
    const auto start = error.rfind('\n', error.size() - 2);
    EXPECT_EQ(error.substr(start + 1), fmt::format("{}\n", c.reason)) << error;
  }
}

// Regression: toml++ builds the tables of a dotted key by recursion and
// overflowed the stack on a key of some tens of thousands of parts.
TEST(ReadRaw, SurvivesHostileInput) {
  std::string long_key = "a";
  for (int i = 0; i < 200000; ++i) long_key += ".a";
  std::string deep_array = "x = ";
  deep_array.append(100000, '[');
  std::string deep_inline = "x = ";
  for (int i = 0; i < 300; ++i) deep_inline += "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p = {";
  const std::string cases[] = {
      long_key + " = 1\n",
      "[" + long_key + "]\n",
      "\"q\"" + std::string(100, '.') + "\"q\" = 1",
      deep_array,
      deep_inline,
      std::string("a = \"\0\"", 7),
      "\xff\xfe\x00\x01",
      "x = \"\"\"\n\\",
      "[[requirements]]\nid = '''",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string error = error_of(text);
    EXPECT_TRUE(error.starts_with("TOML parse error at line ")) << error;
    EXPECT_TRUE(error.ends_with('\n'));
  }
}

TEST(ReadRaw, RandomBytesNeverEscape) {
  // Bytes biased towards TOML's punctuation so the parser gets past line 1.
  constexpr std::string_view alphabet = "[]{}=\"'.,#\n\r\t -_az09\\\xc3\xa9\xff";
  std::mt19937 rng(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(text);
    auto read = manifest::read_raw(text);
    if (!read) {
      EXPECT_TRUE(read.error().ends_with('\n'));
    }
  }
}

TEST(ReadRaw, LargeManifest) {
  std::string text;
  constexpr int kCount = 100000;  // about 10 MB
  for (int i = 0; i < kCount; ++i) {
    text += fmt::format(
        "[[requirements]]\nid = \"REQ-A-{:06}\"\ntitle = \"Requirement number {}\"\n"
        "required_stages = [\"doc\", \"impl\", \"unit\"]\n",
        i, i);
  }
  {
    // A key written twice at the end names its table without a slow search.
    const auto start = std::chrono::steady_clock::now();
    const std::string error = error_of(text + "id = \"again\"\n");
    EXPECT_TRUE(error.ends_with("\nduplicate key `id` in table `requirements`\n")) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  text += "[[groups]]\nname = 1\n";
  const std::string error = error_of(text);
  EXPECT_EQ(error, fmt::format("TOML parse error at line {0}, column 8\n"
                               "{1}|\n"
                               "{0} | name = 1\n"
                               "{1}|        ^\n"
                               "invalid type: integer `1`, expected a string\n",
                               kCount * 4 + 2, std::string(7, ' ')));
  text.resize(text.size() - std::string_view("[[groups]]\nname = 1\n").size());
  auto read = manifest::read_raw(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->requirements.size(), std::size_t{kCount});
  EXPECT_EQ(read->requirements.back().id, "REQ-A-099999");
}

}  // namespace
