#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "manifest_outline.hpp"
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
using manifest::detail::Limits;
using Texts = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// The error text when reading fails, or a marker when it succeeds.
std::string error_of(std::string_view text, const Limits& limits = {}) {
  auto read = manifest::detail::read_raw(text, limits);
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
      {"a key written twice inside an inline table points at the second value",
       "placement = { enforce = \"on\", enforce = \"off\" }\n",
       "TOML parse error at line 1, column 41\n"
       "  |\n"
       "1 | placement = { enforce = \"on\", enforce = \"off\" }\n"
       "  |                                         ^\n"
       "duplicate key `enforce` in table `placement`\n"},
      // Control characters in the source line are shown escaped, so that a
      // carriage return cannot write over the lines above on a terminal; the
      // carets line up under the line as shown and cover the pointed text
      // as shown. The column is the manifest's own.
      {"a bare carriage return before the pointed text", "git = \"x\"\rrequirements = 1\n",
       "TOML parse error at line 1, column 11\n"
       "  |\n"
       "1 | git = \"x\"\\rrequirements = 1\n"
       "  |            ^\n"
       "Error while parsing key-value pair: expected '\\n' after '\\r', saw 'r'\n"},
      {"a control character pointed at", "x = 1 \x1b y\n",
       "TOML parse error at line 1, column 7\n"
       "  |\n"
       "1 | x = 1 \\x1b y\n"
       "  |       ^^^^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw '\\u001B'\n"},
      {"C1 controls before the pointed text and after it",
       "[scan]\nexclude = [\"\xc2\x9b\", 1] # \xc2\x85\n",
       "TOML parse error at line 2, column 17\n"
       "  |\n"
       "2 | exclude = [\"\\u{9b}\", 1] # \\u{85}\n"
       "  |                      ^\n"
       "invalid type: integer `1`, expected a string\n"},
      {"a value with a line feed pointed at", "scan = [\"a\\nb\", 2]\n",
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | scan = [\"a\\nb\", 2]\n"
       "  |         ^^^^^^\n"
       "invalid type: string \"a\\nb\", expected a sequence\n"},
      {"a key with a carriage return written twice", "\"a\\rb\" = 1\n\"a\\rb\" = 2\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | \"a\\rb\" = 2\n"
       "  |          ^\n"
       "duplicate key `a\\rb` in document root\n"},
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
      // Inside inline tables: the path runs through the header and the keys
      // of the enclosing values; an array on the way adds no index, as an
      // array of tables adds none under a header.
      {"requirements = [{ id = \"a\", id = \"b\" }]\n",
       "duplicate key `id` in table `requirements`"},
      {"requirements = [\n  { id = \"a\" },\n  { id = \"a\", id = \"b\" },\n]\n",
       "duplicate key `id` in table `requirements`"},
      {"x = [[{ a = 1 }, { \"a\" = 1, a = 2 }]]\n", "duplicate key `a` in table `x`"},
      {"[scan]\nextensions = { \".kt\" = \"c_like\", '.kt' = \"hash\" }\n",
       "duplicate key `.kt` in table `scan.extensions`"},
      {"[[requirements]]\nid = \"R\"\nnotes = { a = [1,\n2], a = 3 }\n",
       "duplicate key `a` in table `requirements.notes`"},
      {"scan.x = { y = { a = 1, a = 2 } }\n", "duplicate key `a` in table `scan.x.y`"},
      // Dotted keys inside inline tables, named as they are outside them.
      {"placement = { a.b = 1, a.b = 2 }\n", "duplicate key `b` in table `placement.a`"},
      {"placement = { a.b = 1, a.b.c = 2 }\n", "duplicate key `b` in table `placement.a`"},
      {"placement = { a = 1, a.b = 2 }\n", "duplicate key `a` in table `placement`"},
      {"placement = { a.b = 1, a = 2 }\n", "duplicate key `a` in table `placement`"},
      {"x = { y = { a = 1 }, y.b = 2 }\n", "duplicate key `y` in table `x`"},
      // An inline table is closed: a later header or dotted key that adds to
      // it defines its key again.
      {"x = { a = 1 }\n[x.b]\n", "duplicate key `x` in document root"},
      {"[[a]]\nx = { a = 1 }\n[[a.x.b]]\n", "duplicate key `x` in table `a`"},
      {"x = { a = 1 }\nx.b = 2\n", "duplicate key `x` in document root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = error_of(c.text);
    ASSERT_TRUE(error.ends_with('\n')) << error;
    const auto start = error.rfind('\n', error.size() - 2);
    EXPECT_EQ(error.substr(start + 1), fmt::format("{}\n", c.reason)) << error;
  }
}

// A dotted key of `n` parts.
std::string key_of(std::size_t n) {
  std::string key = "a";
  for (std::size_t i = 1; i < n; ++i) key += ".a";
  return key;
}

// The first line (the position) and the last line (the reason) of an error.
std::pair<std::string, std::string> position_and_reason(std::string_view text,
                                                        const Limits& limits = {}) {
  const std::string error = error_of(text, limits);
  if (!error.ends_with('\n')) return {error, ""};
  const auto last = error.rfind('\n', error.size() - 2);
  return {error.substr(0, error.find('\n')), error.substr(last + 1, error.size() - last - 2)};
}

// A text at one of the reader's limits: read when `position` is empty, else
// refused there with the limit's reason.
struct LimitCase {
  std::string_view name;
  std::string text;
  std::string position;
};

void expect_limit(const LimitCase& c, std::string_view reason, const Limits& limits = {}) {
  SCOPED_TRACE(c.name);
  if (c.position.empty()) {
    auto read = manifest::detail::read_raw(c.text, limits);
    EXPECT_TRUE(read) << read.error();
  } else {
    EXPECT_EQ(position_and_reason(c.text, limits),
              std::pair(fmt::format("TOML parse error at {}", c.position), std::string(reason)));
  }
}

// A key may nest 512 levels deep, counting each part of the key and of the
// header above it, and each array or inline table around it.
TEST(ReadRaw, KeysNestAtMost512LevelsDeep) {
  constexpr std::string_view too_deep = "a key may nest at most 512 levels deep";
  const LimitCase cases[] = {
      {"header", "[" + key_of(512) + "]\n", ""},
      {"header one deeper", "[" + key_of(513) + "]\n", "line 1, column 1026"},
      {"key", key_of(512) + " = 1\n", ""},
      {"key one deeper", key_of(513) + " = 1\n", "line 1, column 1025"},
      {"key under a header", "[" + key_of(300) + "]\n" + key_of(212) + " = 1\n", ""},
      {"key under a header, one deeper", "[" + key_of(300) + "]\n" + key_of(213) + " = 1\n",
       "line 2, column 425"},
      {"key under an array of tables", "[[" + key_of(510) + "]]\nb = 1\n", ""},
      {"key under an array of tables, one deeper", "[[" + key_of(511) + "]]\nb = 1\n",
       "line 2, column 1"},
      {"key in an inline table in an array", "x = { y = [ { " + key_of(509) + " = 1 } ] }\n", ""},
      {"key in an inline table in an array, one deeper",
       "x = { y = [ { " + key_of(510) + " = 1 } ] }\n", "line 1, column 1033"},
      {"quoted parts and blanks around dots", "[" + key_of(512) + " . \"b c\" . d]\n",
       "line 1, column 1028"},
      {"dots in strings and comments are no parts",
       "# " + key_of(600) + "\nx = '" + key_of(600) + "'\ny = \"\"\"\n" + key_of(600) + "\"\"\"\n",
       ""},
  };
  for (const auto& c : cases) expect_limit(c, too_deep);
  // The error points at the first part too deep.
  const std::string header = "[" + key_of(513) + "]";
  EXPECT_EQ(error_of(header),
            fmt::format("TOML parse error at line 1, column 1026\n  |\n1 | {}\n  |{}^\n{}\n",
                        header, std::string(1026, ' '), too_deep));
}

// `count` lines of `line`, with {} standing for the line's number from 0.
std::string lines_of(std::size_t count, std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += fmt::format(fmt::runtime(line), i) + "\n";
  return text;
}

// toml++ finds a table that a dotted key made, an implicit table or an array
// of tables by searching a list of them all from its front. Making them costs
// no search; each reopening costs the table's place in its list. The reader
// refuses the key that would take the total past its budget. The model is
// tested at a budget of 2^20 steps, which small texts reach.
constexpr Limits kSmallBudget{.search_cost = std::uint64_t{1} << 20};
constexpr std::string_view kTooCostlyForSmall =
    "dotted keys and table headers may cost at most 1048576 table lookups";

std::string made_and_reopened(std::size_t made, std::size_t reopened, std::string_view make,
                              std::string_view reopen) {
  return lines_of(made, make) + lines_of(reopened, reopen);
}

// `n` tables made, then `n` lines that each reopen the last one, n-th in its
// list: n * n steps.
std::string reopen_last(std::size_t n) {
  return made_and_reopened(n, n, "k{}.x = 1", fmt::format("k{}.y{{}} = 1", n - 1));
}
// Costs 2^20 steps exactly.
const std::string kFullSmallBudget = reopen_last(1024);

// `count` requirements whose `meta` table is written with dotted keys.
std::string requirements_with_dotted_meta(std::size_t count) {
  return lines_of(count,
                  "[[requirements]]\nid = \"R{}\"\nmeta.owner = 1\nmeta.area = 2\nmeta.team = 3");
}

TEST(ReadRaw, DottedKeysAndHeadersHaveASearchBudget) {
  const LimitCase cases[] = {
      // Reopening the tables of the first n dotted keys costs n(n+1)/2.
      {"dotted keys reopened", made_and_reopened(1448, 1447, "k{}.x = 1", "k{}.y = 1"), ""},
      {"dotted keys reopened, one more", made_and_reopened(1448, 1448, "k{}.x = 1", "k{}.y = 1"),
       "line 2896, column 1"},
      {"dotted keys reopened inside inline tables",
       "r = [\n" + lines_of(1447, "{{ k.x = 1, k.y{} = 1 }},") + "]\n", ""},
      {"dotted keys reopened inside inline tables, one more",
       "r = [\n" + lines_of(1448, "{{ k.x = 1, k.y{} = 1 }},") + "]\n", "line 1449, column 12"},
      {"arrays of tables reopened", made_and_reopened(1448, 1447, "[[k{}]]", "[[k{}]]"), ""},
      {"arrays of tables reopened, one more", made_and_reopened(1448, 1448, "[[k{}]]", "[[ k{}]]"),
       "line 2896, column 4"},
      {"arrays of tables reopened by a subtable",
       made_and_reopened(1448, 1448, "[[k{}]]", "[k{}.x]"), "line 2896, column 2"},
      // Defining an implicit table searches the list for it and takes it out,
      // which costs the whole list: n + (n - 1) + ... for n of them.
      {"implicit tables defined", made_and_reopened(1447, 1447, "[k{}.x]", "[k{}]"), ""},
      {"implicit tables defined, one more", made_and_reopened(1448, 1448, "[k{}.x]", "[k{}]"),
       "line 2865, column 2"},
      // A dotted key reopening a table that a header made searches the tables
      // of dotted keys (none here) and then the implicit ones: after n
      // headers [ti.x.y], [ti] costs 2n - i and its x.z 2n - i - 1 (i from
      // 0), 3n^2 in all, past 2^20 from n = 592; without the dotted keys
      // (3n^2 + n) / 2.
      {"implicit tables reopened by dotted keys",
       made_and_reopened(591, 591, "[t{}.x.y]", "[t{}]\nx.z = 1"), ""},
      {"implicit tables reopened by dotted keys, one more",
       made_and_reopened(592, 592, "[t{}.x.y]", "[t{}]\nx.z = 1"), "line 1772, column 1"},
      {"the same headers without the dotted keys",
       made_and_reopened(592, 592, "[t{}.x.y]", "[t{}]"), ""},
      {"the whole budget", kFullSmallBudget, ""},
      // A quoted part names the same table as the bare key it decodes to.
      {"reopened through escapes", kFullSmallBudget + "\"\\u006B0\".z = 1\n",
       "line 2049, column 1"},
      {"reopened through a literal string", kFullSmallBudget + "'k0'.z = 1\n",
       "line 2049, column 1"},
      // Making tables, however many, costs nothing.
      {"dotted keys made", lines_of(30000, "k{}.x.y = 1"), ""},
      {"arrays of tables and implicit tables made", lines_of(30000, "[[a{}.b.c]]"), ""},
      // Requirements with metadata. Each `[[requirements]]` after the first
      // costs a step; the second and third keys of a dotted `meta` table
      // search every `meta` made before; the other forms search nothing.
      {"requirements with dotted metadata", requirements_with_dotted_meta(1023), ""},
      {"requirements with dotted metadata, one more", requirements_with_dotted_meta(1024),
       "line 5119, column 1"},
      {"requirements with metadata tables",
       lines_of(40000, "[types.T{}]") +
           lines_of(40000,
                    "[[requirements]]\nid = \"R{}\"\n[requirements.meta]\nowner = 1\narea = "
                    "2\nteam = 3"),
       ""},
      {"requirements with inline metadata",
       lines_of(40000,
                "[[requirements]]\nid = \"R{}\"\nmeta = {{ owner = 1, area = 2, team = 3 }}"),
       ""},
      {"requirements written inline with metadata",
       "requirements = [\n" +
           lines_of(40000, "{{ id = \"R{}\", meta = {{ owner = 1, area = 2, team = 3 }} }},") +
           "]\n",
       ""},
  };
  for (const auto& c : cases) expect_limit(c, kTooCostlyForSmall, kSmallBudget);
}

// The reader's own budget: 2^30 steps, which lets through 32 767
// requirements with a dotted `meta` table. The error points at the whole key.
TEST(ReadRaw, SearchBudgetOfTheReader) {
  constexpr std::string_view too_costly =
      "dotted keys and table headers may cost at most 1073741824 table lookups";
  const std::string full_budget = reopen_last(32768);
  const LimitCase cases[] = {
      {"the whole budget", full_budget, ""},
      {"requirements with dotted metadata", requirements_with_dotted_meta(32767), ""},
      {"requirements with dotted metadata, one more", requirements_with_dotted_meta(32768),
       "line 163839, column 1"},
  };
  for (const auto& c : cases) expect_limit(c, too_costly);
  EXPECT_EQ(error_of(full_budget + "k0 . z = 1\n"),
            fmt::format("TOML parse error at line 65537, column 1\n      |\n65537 | k0 . z = 1\n"
                        "      | ^^^^^^\n{}\n",
                        too_costly));
}

// The nodes of the document that toml++ builds from `text`, the document
// itself aside: every table, array and value, and the key of every entry.
std::uint64_t nodes_of(const toml::node& node) {
  std::uint64_t count = 0;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) count += 2 + nodes_of(value);
  } else if (const auto* array = node.as_array()) {
    for (const auto& element : *array) count += 1 + nodes_of(element);
  }
  return count;
}

TEST(ReadRaw, NodesCountedAsTheDocumentHoldsThem) {
  const std::string_view texts[] = {
      "a = 1",
      "a.b.c = 1\na.d = 2\n",
      "[a.b]\nc = 1\n[a]\nd = 2\n",
      "[[a]]\n[[a]]\nb = 1\n",
      "[[a.b]]\n[[a.b]]\n[a.b.c]\n",
      "x = [1, [2, 3], [], { a = 1 }, ]\n",
      "x = [ # one\n  1,\n  # two\n  2 ]\n",
      "x = ['''a,b''', \"\"\"c\n]\"\"\", 'd', \"e\"]\n",
      "x = [1979-05-27T07:32:00Z, 07:32:00, 1e+5, -inf, 0x1f, true]\n",
      "x = { a.b = 1, c = { d = [1] } }\ny = {}\n",
      "\"a.b\".c = 1\n'a' . \"\\u0062\" = 2\n",
      "[[requirements]]\nid = 'R1'\nmeta.owner = 'o'\nmeta.area = 'a'\n"
      "[[requirements]]\nid = 'R2'\n[requirements.meta]\nowner = 'p'\n",
      "requirements = [{ id = 'R1', required_stages = ['doc'] }, ['R2', 't', 'T', [], 'must']]\n",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    manifest::detail::Outline outline(text);
    EXPECT_FALSE(outline.find_over_limit());
    EXPECT_EQ(outline.nodes(), nodes_of(toml::parse(text)));
  }
}

// Each key, header and array element that takes the document past the limit
// is refused there. The count is tested at a limit of 10 nodes.
TEST(ReadRaw, ManifestsHoldALimitedNumberOfNodes) {
  constexpr Limits ten{.nodes = 10};
  constexpr std::string_view too_many =
      "a manifest may hold at most 10 keys, values, tables and arrays";
  const LimitCase cases[] = {
      {"keys and values", lines_of(5, "k{} = 1"), ""},
      {"keys and values, one more", lines_of(6, "k{} = 1"), "line 6, column 1"},
      {"tables of headers", lines_of(5, "[k{}]"), ""},
      {"tables of headers, one more", lines_of(6, "[ k{}]"), "line 6, column 3"},
      {"arrays of tables", lines_of(8, "[[a]]"), ""},
      {"arrays of tables, one more", lines_of(9, "[[a]]"), "line 9, column 3"},
      {"tables of dotted keys", "a.b.c = 1\nd.e = 1\n", ""},
      {"tables of dotted keys, one more", "a.b.c = 1\nd.e = 1\nf = 1\n", "line 3, column 1"},
      {"array elements", "x = [1, 2, [], {}, '5', 6, 7, 8]\n", ""},
      {"array elements, one more", "x = [1, 2, [], {}, '5', 6, 7, [9]]\n", "line 1, column 32"},
      {"in an inline table in an array", "x = [{ a = 1, b = 2, c = 3 }, 4]\n", ""},
      {"in an inline table in an array, one more", "x = [{ a = 1, b = 2, c = 3, d = 4 }]\n",
       "line 1, column 29"},
      {"a later error loses", lines_of(6, "k{} = 1") + "x = = 1\n", "line 6, column 1"},
      {"after a byte-order mark", "\xEF\xBB\xBF" + lines_of(6, "k{} = 1"), "line 6, column 1"},
  };
  for (const auto& c : cases) expect_limit(c, too_many, ten);
  // An earlier error wins, a byte-order mark or not.
  for (const std::string_view mark : {"", "\xEF\xBB\xBF"}) {
    EXPECT_EQ(position_and_reason(std::string(mark) + "x = = 1\n" + lines_of(6, "k{} = 1"), ten),
              std::pair(std::string("TOML parse error at line 1, column 5"),
                        std::string("Error while parsing value: could not determine value type")));
  }
  // Nothing before the first key to check.
  EXPECT_EQ(position_and_reason("k = 1\n", Limits{.nodes = 1}).first,
            "TOML parse error at line 1, column 1");
  // An array element is pointed at by its first byte.
  EXPECT_EQ(error_of("x = [1, 2, 3, 4, 5, 6, 7, 8, \"nine\"]", ten),
            fmt::format("TOML parse error at line 1, column 30\n  |\n"
                        "1 | x = [1, 2, 3, 4, 5, 6, 7, 8, \"nine\"]\n"
                        "  |                              ^\n{}\n",
                        too_many));
}

// The outline stops reading where arrays nest deeper than toml++ allows, and
// not before: a key past a limit after the deepest arrays is still refused.
TEST(ReadRaw, LimitsHoldAfterTheDeepestArrays) {
  const auto nested = [](std::size_t levels) {
    return "x = " + std::string(levels, '[') + std::string(levels, ']') + "\n";
  };
  const std::string deep_key = key_of(513) + " = 1\n";
  EXPECT_EQ(position_and_reason(nested(256) + deep_key),
            std::pair(std::string("TOML parse error at line 2, column 1025"),
                      std::string("a key may nest at most 512 levels deep")));
  EXPECT_EQ(position_and_reason(nested(257) + deep_key),
            std::pair(std::string("TOML parse error at line 1, column 261"),
                      std::string("Error while parsing value: exceeded maximum nested value "
                                  "depth of 256 (TOML_MAX_NESTED_VALUES)")));
}

// The reader's own limit, 2^21 nodes, reached by the cheapest of them.
TEST(ReadRaw, NodeLimitOfTheReader) {
  const auto integers = [](std::size_t count) {
    std::string text = "x = [";
    for (std::size_t i = 0; i < count; ++i) text += "1,";
    return text + "]\n";
  };
  // The key and the array are two nodes.
  const std::size_t elements = (std::size_t{1} << 21) - 2;
  const LimitCase cases[] = {
      {"at the limit", integers(elements), ""},
      {"one more", integers(elements + 1), fmt::format("line 1, column {}", 6 + 2 * elements)},
  };
  for (const auto& c : cases) {
    expect_limit(c, "a manifest may hold at most 2097152 keys, values, tables and arrays");
  }
}

// The limits are checked on the whole text first, yet an error earlier in the
// text is still the one reported.
TEST(ReadRaw, AnEarlierErrorWinsOverAKeyPastALimit) {
  const std::string deep = key_of(600) + " = 1\n";
  const std::string costly = kFullSmallBudget + "k0.z = 1\n";
  struct Case {
    std::string_view name;
    std::string text;
    std::string position;
    std::string reason;
  };
  const Case cases[] = {
      {"syntax error on a line before", "x = = 1\n" + deep, "line 1, column 5",
       "Error while parsing value: could not determine value type"},
      {"key written twice before", "x = 1\nx = 2\n" + deep, "line 2, column 5",
       "duplicate key `x` in document root"},
      {"syntax error before on the same line", "x = { b = 1 1, " + deep.substr(0, 1200) + " }\n",
       "line 1, column 13",
       "Error while parsing inline table: expected comma or closing '}', saw '1'"},
      {"a part of the deep key itself is taken", "a = 1\n" + deep, "line 2, column 1",
       "duplicate key `a` in document root"},
      {"the deep key's parents may exist", "[" + key_of(512) + "]\n[" + key_of(600) + "]\n",
       "line 2, column 1026", "a key may nest at most 512 levels deep"},
      {"a later error loses", deep + "x = = 1\n", "line 1, column 1025",
       "a key may nest at most 512 levels deep"},
      {"syntax error before a key past the budget", "x = = 1\n" + costly, "line 1, column 5",
       "Error while parsing value: could not determine value type"},
      {"key written twice before a key past the budget",
       lines_of(1024, "k{}.x = 1") + "k5.x = 2\n" + lines_of(1024, "k1023.y{} = 1"),
       "line 1025, column 8", "duplicate key `x` in table `k5`"},
      {"syntax error before it on its line", kFullSmallBudget + "y = 1 2 k0.z = 1\n",
       "line 2049, column 7",
       "Error while parsing key-value pair: expected a comment or whitespace, saw '2'"},
      {"the header past the budget defines an implicit table",
       "[a.b]\n" + made_and_reopened(1024, 1024, "[[k{}]]", "[[k1023]]") + "[a]\n",
       "line 2050, column 2", std::string(kTooCostlyForSmall)},
      {"a later error loses after a key past the budget", costly + "x = = 1\n",
       "line 2049, column 1", std::string(kTooCostlyForSmall)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(position_and_reason(c.text, kSmallBudget),
              std::pair(fmt::format("TOML parse error at {}", c.position), c.reason));
  }
}

// Runs `work` on a thread of its own with a stack of `bytes`.
void run_on_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// toml++ recurses once per level, while parsing and again while freeing the
// document; the deepest documents allowed must still fit the stack of a
// worker thread, far smaller than a main thread's 8 MiB.
TEST(ReadRaw, DeepestDocumentsFitASmallStack) {
  std::string nested = "x = {";
  for (int i = 0; i < 250; ++i) nested += "a.a = {";
  nested += "y = 1" + std::string(251, '}') + "\n";
  // Each part of the last header names an array of tables: 1024 levels.
  std::string arrays_of_tables;
  for (std::size_t n = 1; n <= 512; ++n) arrays_of_tables += "[[" + key_of(n) + "]]\n";
  const std::string accepted[] = {
      "[" + key_of(512) + "]\n",
      arrays_of_tables,
      "[" + key_of(511) + "]\nx = " + std::string(255, '[') + std::string(255, ']') + "\n",
      nested,
  };
  run_on_stack(512 * 1024, [&] {
    for (const auto& text : accepted) {
      SCOPED_TRACE(text.substr(0, 40));
      auto read = manifest::read_raw(text);
      EXPECT_TRUE(read) << read.error();
    }
  });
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
  std::string inline_in_inline = "x = ";
  std::string inline_in_array = "x = ";
  for (int i = 0; i < 100000; ++i) {
    inline_in_inline += "{a = ";
    inline_in_array += "[{a = ";
  }
  const std::string cases[] = {
      long_key + " = 1\n",
      "[" + long_key + "]\n",
      "\"q\"" + std::string(100, '.') + "\"q\" = 1",
      deep_array,
      deep_inline,
      inline_in_inline,
      inline_in_array,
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
    // A key written twice at the end names its table.
    const std::string error = error_of(text + "id = \"again\"\n");
    EXPECT_TRUE(error.ends_with("\nduplicate key `id` in table `requirements`\n")) << error;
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
