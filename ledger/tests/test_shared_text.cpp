#include "shared_text.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>

namespace {

using text::SharedText;

// Paths sort by their bytes as unsigned values: '.' before '/', upper case
// before lower case, any non-ASCII byte after 'z', a prefix first.
TEST(SharedText, ComparesByBytes) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {"src/a.rs", "src/a.rs", std::strong_ordering::equal},
      {"docs/a.md", "docs/a/b.md", std::strong_ordering::less},
      {"Docs/x.md", "docs/x.md", std::strong_ordering::less},
      {"z.md", "\xC3\xA9.md", std::strong_ordering::less},
      {"a", "ab", std::strong_ordering::less},
      {"", "a", std::strong_ordering::less},
      {"b", "a", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.a)) + " vs " +
                 testing::PrintToString(std::string(c.b)));
    // Made apart, so no two share a buffer.
    const SharedText a(c.a);
    const SharedText b(c.b);
    EXPECT_EQ(a <=> b, c.want);
    EXPECT_EQ(a <=> c.b, c.want);
    EXPECT_EQ(c.a <=> b, c.want);
    EXPECT_EQ(a == b, c.want == 0);
    EXPECT_EQ(a == std::string(c.b), c.want == 0);
  }
}

TEST(SharedText, CopiesShareOneBuffer) {
  const SharedText path = std::string(300, 'd') + "/f.md";
  const SharedText copy = path;
  EXPECT_EQ(copy.view().data(), path.view().data());
  EXPECT_EQ(copy, path);

  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(empty, SharedText(""));
  EXPECT_LT(empty, path);
}

}  // namespace
