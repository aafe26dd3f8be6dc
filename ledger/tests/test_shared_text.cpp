#include "shared_text.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The buffer lives as long as its last holder, whichever that is; the
// sanitizer build sees a buffer freed too early, twice or never.
TEST(SharedText, BufferLivesAsLongAsItsLastHolder) {
  std::vector<SharedText> holders;
  {
    SharedText first("docs/guide.md");
    holders.assign(3, first);
  }
  const char* const bytes = holders[0].view().data();
  holders.erase(holders.begin());
  EXPECT_EQ(holders[0], "docs/guide.md");
  EXPECT_EQ(holders[1].view().data(), bytes);

  SharedText moved = std::move(holders[0]);
  EXPECT_TRUE(holders[0].empty());
  EXPECT_EQ(moved.view().data(), bytes);
  holders[0] = moved;                                       // copied back
  holders[1] = SharedText("other");                         // lets go of one copy
  holders[0] = static_cast<const SharedText&>(holders[0]);  // onto itself
  moved = {};
  EXPECT_EQ(holders[0], "docs/guide.md");
  EXPECT_EQ(holders[0].view().data(), bytes);
  EXPECT_EQ(holders[1], "other");
  EXPECT_EQ(holders[1].size(), 5u);
}

}  // namespace
