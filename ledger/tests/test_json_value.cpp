/*
 * Tests the json_value helpers on parsed documents. It covers equality that keeps integers and
 * fractions apart, a parser that takes exactly one value and gives an error text when it refuses,
 * lookups that read anything missing as null, and compact rendering. Each table-driven test runs
 * its cases under SCOPED_TRACE, so a failure names its input.
 */
#include "json_value.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using json_value::json;

// A number's integer-ness is part of its identity. So 7 and 7.0 differ, while 7.0 and 7.00 are
// equal. An exponent makes a fraction: 1e2 matches 100.0 but not 100. Objects compare regardless
// of key order, arrays by order and length, and an extra null member still makes two objects
// unequal.
TEST(JsonValue, EqualityKeepsIntegersAndFractionsApart) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"7", "7", true},
      {"7", "7.0", false},
      {"7.0", "7.00", true},
      {"-1", "-1", true},
      {"0", "-0", true},  // unsigned and signed zero are one integer
      {"1e2", "100", false},
      {"1e2", "100.0", true},
      {"18446744073709551615", "-1", false},
      {R"("7")", "7", false},
      {"null", "false", false},
      {"[1, 2]", "[1, 2]", true},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {R"({"a": 1, "b": [true]})", R"({"b": [true], "a": 1})", true},
      {R"({"a": 1})", R"({"a": 1, "b": null})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {R"({"line": 7})", R"({"line": 7.0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
    EXPECT_EQ(json_value::equal(json::parse(c.a), json::parse(c.b)), c.want);
    // The swapped call catches a comparison that holds only one way, such as the unsigned maximum
    // against a signed -1.
    EXPECT_EQ(json_value::equal(json::parse(c.b), json::parse(c.a)), c.want);
  }
}

// Whitespace around the value is allowed. A second value, trailing text, empty input, comments and
// non-UTF-8 bytes inside a string are all refused.
TEST(JsonValue, ParseTakesExactlyOneValueWithWhitespaceAround) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {" {\"a\": 1}\r\n\t", true},
      {"[]", true},
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not whitespace
      {"{} {}", false},
      {"{} x", false},
      {"", false},
      {"\"caf\xE9\"", false},  // not UTF-8 inside a string
      {"// note\n{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto parsed = json_value::parse(c.bytes);
    EXPECT_EQ(parsed.has_value(), c.ok);
    // Every refusal must carry a non-empty message, so a caller never reports a blank error.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

// member and element never fail. A missing key, a key asked of a string, and an index asked of a
// string all give null, and so does index 2 of the two-element array. has_member tells a present
// null from an absent key, and it is false on an array even when the array holds the key as a
// value.
TEST(JsonValue, MissingMembersAndElementsReadAsNull) {
  const json doc = json::parse(R"({"a": {"b": [10, null]}, "s": "text"})");
  EXPECT_EQ(json_value::member(json_value::member(doc, "a"), "b").size(), 2u);
  EXPECT_TRUE(json_value::member(doc, "missing").is_null());
  EXPECT_TRUE(json_value::member(json_value::member(doc, "s"), "x").is_null());
  EXPECT_TRUE(json_value::element(json_value::member(doc, "s"), 0).is_null());
  EXPECT_TRUE(
      json_value::element(json_value::member(json_value::member(doc, "a"), "b"), 2).is_null());
  EXPECT_EQ(json_value::element(json_value::member(json_value::member(doc, "a"), "b"), 0), 10);

  EXPECT_FALSE(json_value::has_member(json_value::member(doc, "a"), "x_missing"));
  EXPECT_TRUE(json_value::has_member(json::parse(R"({"x": null})"), "x"));
  EXPECT_FALSE(json_value::has_member(json::parse(R"(["x"])"), "x"));
}

// compact drops whitespace and keeps 7.0 as written, not as 7. It re-escapes quotes and newlines
// inside strings, and prints the keys b then a as a then b.
TEST(JsonValue, CompactText) {
  struct Case {
    std::string source, want;
  };
  const Case cases[] = {
      {R"( "REQ-A-001" )", R"("REQ-A-001")"},
      {"7", "7"},
      {"7.0", "7.0"},
      {"null", "null"},
      {R"("a\"b\n")", R"("a\"b\n")"},
      {R"({ "b" : [1, 2], "a" : true })", R"({"a":true,"b":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(json_value::compact(json::parse(c.source)), c.want);
  }
}

}  // namespace
