#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Text, Utf8Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x80\xA6", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
  }
}

// Guards against ASCII runs passed over in blocks missing a byte: a bad or
// multi-byte sequence at any place of a long text, each block's word and its
// last byte included, and a sequence cut off by the end of the text.
TEST(Text, Utf8ValidityAtEveryPlaceOfALongText) {
  struct Case {
    std::string_view sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\xFF", false},         {"\x80", false}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
      {"\xED\xA0\x80", false},
  };
  constexpr std::size_t kLength = 100;
  for (const auto& c : cases) {
    for (std::size_t at = 0; at + c.sequence.size() <= kLength; ++at) {
      std::string bytes(kLength, 'a');
      bytes.replace(at, c.sequence.size(), c.sequence);
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(std::string(c.sequence)) << " at " << at);
      EXPECT_EQ(text::is_valid_utf8(bytes), c.valid);
      // Cut after its first byte, no sequence of the table is whole.
      EXPECT_FALSE(text::is_valid_utf8(std::string_view(bytes).substr(0, at + 1)));
    }
  }
}

TEST(Text, LossyReplacesEachMaximalBadSubpart) {
  EXPECT_EQ(text::lossy_utf8("a\xFF"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one subpart, one replacement.
  EXPECT_EQ(text::lossy_utf8("\xE2\x80"
                             "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(text::lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("  a b \t\n"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP, ideographic space
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim("\xC3\xA9"), "\xC3\xA9");
  // White space outside ASCII before ASCII white space at the end, and a
  // last character that is not white space, whole or cut short.
  EXPECT_EQ(text::trim("x\xC2\xA0 \t"), "x");
  EXPECT_EQ(text::trim("x\xC2\x85\xE2\x80\x83\n"), "x");  // NEL, em space
  EXPECT_EQ(text::trim("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(text::trim("x\xC2 "), "x\xC2");
  EXPECT_TRUE(
      text::contains_whitespace("a\xE2\x80\xA8"
                                "b"));  // line separator
  EXPECT_FALSE(
      text::contains_whitespace("a\xE2\x80\x8B"
                                "b"));  // zero-width space is not
}

TEST(Text, CharCountAndAsciiLower) {
  EXPECT_EQ(text::char_count("h\xC3\xA9llo\xE2\x80\xA6"), 6u);
  EXPECT_EQ(text::ascii_lower("ReAdMe.MD\xC3\x89"), "readme.md\xC3\x89");
}

TEST(Text, EscapeControls) {
  struct Case {
    std::string_view text;
    std::string_view all_but_tab;  // Controls::all_but_tab
    std::string_view line_breaks;  // Controls::line_breaks
  };
  const Case cases[] = {
      {"a\rb\nc", "a\\rb\\nc", "a\\rb\\nc"},
      {"tab\t", "tab\t", "tab\t"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f", "\x1b[31m\x7f"},
      // C1 controls are U+0080 to U+009F: C2 80 to C2 9F, and no other C2 pair.
      {"\xC2\x80\xC2\x9F\xC2\xA0\xC3\x85", "\\u{80}\\u{9f}\xC2\xA0\xC3\x85",
       "\xC2\x80\xC2\x9F\xC2\xA0\xC3\x85"},
      // A lone lead byte at the end, bytes that are not UTF-8 and backslashes stay.
      {"\xC2", "\xC2", "\xC2"},
      {"\xFF\\n", "\xFF\\n", "\xFF\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::escape_controls(c.text, text::Controls::all_but_tab), c.all_but_tab);
    EXPECT_EQ(text::escape_controls(c.text, text::Controls::line_breaks), c.line_breaks);
  }
  // The other two differ only in tab and line feed.
  EXPECT_EQ(text::escape_controls("a\tb\nc\r\x1b", text::Controls::all), "a\\tb\\nc\\r\\x1b");
  EXPECT_EQ(text::escape_controls("a\tb\nc\r\x1b", text::Controls::all_but_layout),
            "a\tb\nc\\r\\x1b");
}

}  // namespace
