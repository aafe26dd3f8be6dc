/*
 * Tests manifest helpers that need no files. It checks the stage order and known-stage set built
 * from a manifest's custom stages, the lower and upper name-shape checks, the priority words,
 * ManifestError's debug rendering and the default placement settings. with_stages builds a
 * Manifest whose only content is custom stages, with each stage's second field left as nullopt.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

#include "placement_settings.hpp"

namespace {

using manifest::Priority;

manifest::Manifest with_stages(std::initializer_list<const char*> names) {
  manifest::Manifest m;
  for (const char* n : names) m.stages.push_back({n, std::nullopt});
  return m;
}

// The four built-in stages always come first, in a fixed order. Custom stages follow, sorted by
// byte value rather than by declaration order. '-' (0x2D) sorts before '0' (0x30), which sorts
// before '_' (0x5F), giving qc-a, qc0, qc_a.
TEST(Manifest, StageOrderAppendsCustomStagesInByteOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(manifest::stage_order(with_stages({})), (V{"doc", "impl", "unit", "int"}));
  EXPECT_EQ(manifest::stage_order(with_stages({"qc", "alpha"})),
            (V{"doc", "impl", "unit", "int", "alpha", "qc"}));
  EXPECT_EQ(manifest::stage_order(with_stages({"qc_a", "qc0", "qc-a"})),
            (V{"doc", "impl", "unit", "int", "qc-a", "qc0", "qc_a"}));
}

// The known set is the built-ins plus any custom names. It can be searched with a string_view, and
// the search is case-sensitive, so QC is not qc.
TEST(Manifest, KnownStages) {
  EXPECT_EQ(manifest::known_stages(with_stages({})),
            (manifest::StageSet{"doc", "impl", "int", "unit"}));
  const auto known = manifest::known_stages(with_stages({"qc"}));
  EXPECT_EQ(known.size(), 5u);
  EXPECT_TRUE(known.contains(std::string_view("qc")));
  EXPECT_FALSE(known.contains(std::string_view("QC")));
}

// A lower name starts with a-z and goes on with a-z, 0-9, '-' or '_'. An upper name follows the
// same rule with A-Z. Mixed case, a leading digit, '-' or '_', the empty string and any non-ASCII
// byte fail both checks.
TEST(Manifest, NameShapes) {
  struct Case {
    std::string_view name;
    bool lower, upper;
  };
  const Case cases[] = {
      {"", false, false},     {"a", true, false},         {"a-b_9", true, false},
      {"9a", false, false},   {"-a", false, false},       {"_a", false, false},
      {"aB", false, false},   {"\xC3\xA9", false, false}, {"a\xC3\xA9", false, false},
      {"REQ-1", false, true}, {"A_B", false, true},       {"Req", false, false},
      {"1A", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(manifest::is_lower_name(c.name), c.lower);
    EXPECT_EQ(manifest::is_upper_name(c.name), c.upper);
  }
}

// parse_priority accepts only the exact lowercase word that priority_name produces. Any change of
// case, or a blank on either side, gives nullopt.
TEST(Manifest, PriorityWords) {
  for (auto p : {Priority::Could, Priority::Should, Priority::Must}) {
    EXPECT_EQ(manifest::parse_priority(manifest::priority_name(p)), p);
  }
  EXPECT_EQ(manifest::priority_name(Priority::Should), "should");
  for (const char* bad : {"Must", " must", "", "MUST", "must "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(manifest::parse_priority(bad), std::nullopt);
  }
}

TEST(Manifest, ErrorDebugRendering) {
  const manifest::ManifestError e{"manifest_error: x 'a\"b' \\ \n\t\x01"};
  EXPECT_EQ(e.debug(), "ManifestError(\"manifest_error: x 'a\\\"b' \\\\ \\n\\t\\u{1}\")");
  // C1 controls are control characters too; other non-ASCII text stays.
  const manifest::ManifestError c1{"manifest_error: '\xC2\x85\xC2\x9F\x7F' \xC3\xA9"};
  EXPECT_EQ(c1.debug(), "ManifestError(\"manifest_error: '\\u{85}\\u{9f}\\u{7f}' \xC3\xA9\")");
}

// A default-built Manifest carries the same placement as default_settings, so the two defaults
// cannot drift apart.
TEST(PlacementSettings, DefaultIsOnAndReject) {
  EXPECT_EQ(placement::default_settings(),
            (placement::PlacementSettings{placement::EnforceSetting::On,
                                          placement::ModuleBannerSetting::Reject}));
  EXPECT_EQ(manifest::Manifest{}.placement, placement::default_settings());
}

}  // namespace
