/*
 * Tests the manifest-level validators for custom stages, requirement types, stage lists,
 * requirement type lookup, signoffs and groups. Each table builds its input from maps or vectors
 * and compares the first error message through message_of, which has one overload for Expected
 * results and one for checks that return an optional error. Map inputs are visited in std::map
 * byte order, so the first failing key is the smallest, while vector inputs are checked in index
 * order. Success tests check what is returned: name-sorted lists from maps, and input order with
 * repeats and unchanged texts from vectors.
 */
#include "manifest_validate.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace manifest {
namespace {

// The message of a failed result, or "" for a success.
template <class T>
std::string message_of(const util::Expected<T, ManifestError>& result) {
  return result ? std::string() : result.error().message;
}
// For checks that return no error on success and an error otherwise.
std::string message_of(const std::optional<ManifestError>& result) {
  return result ? result->message : std::string();
}

// Every requirement gets the given id, empty other fields and priority Must; the tests here vary
// only the ids.
std::vector<Requirement> requirements(std::initializer_list<std::string> ids) {
  std::vector<Requirement> out;
  for (const auto& id : ids) out.push_back(Requirement{id, {}, {}, {}, Priority::Must});
  return out;
}

// Built-in names collide only in exact case: 'Doc' is not a collision and fails the lowercase
// shape instead. Names are map keys, so 'B' is examined before 'a'.
TEST(ValidateCustomStages, MessagesTable) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {{"impl"}, "manifest_error: custom stage 'impl' collides with a built-in stage"},
      {{"doc"}, "manifest_error: custom stage 'doc' collides with a built-in stage"},
      {{"QC"}, "manifest_error: invalid custom stage name 'QC' (expected [a-z][a-z0-9_-]*)"},
      // Case differs, so no collision: the shape test fails instead.
      {{"Doc"}, "manifest_error: invalid custom stage name 'Doc' (expected [a-z][a-z0-9_-]*)"},
      {{" qc"}, "manifest_error: invalid custom stage name ' qc' (expected [a-z][a-z0-9_-]*)"},
      {{""}, "manifest_error: invalid custom stage name '' (expected [a-z][a-z0-9_-]*)"},
      // Byte order: 'B' sorts before 'a', so B is examined first.
      {{"a", "B"}, "manifest_error: invalid custom stage name 'B' (expected [a-z][a-z0-9_-]*)"},
      {{"unit", "Zz"},
       "manifest_error: invalid custom stage name 'Zz' (expected [a-z][a-z0-9_-]*)"},
      {{"qc", "security-review", "x_1"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, ",")));
    std::map<std::string, RawStageDef> raw;
    // Each name becomes a map key with a default definition, so repeated names collapse into one
    // entry.
    for (const auto& n : c.names) raw[n] = RawStageDef{};
    EXPECT_EQ(message_of(validate_custom_stages(raw)), c.want);
  }
}

// The result follows key order, so qc comes before zeta whatever the insertion order, and a
// missing description stays nullopt.
TEST(ValidateCustomStages, KeepsByteOrderAndDescriptions) {
  std::map<std::string, RawStageDef> raw{{"zeta", {std::nullopt}}, {"qc", {"quality check"}}};
  const auto result = validate_custom_stages(raw);
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<CustomStage> want{{"qc", "quality check"}, {"zeta", std::nullopt}};
  EXPECT_EQ(*result, want);
}

// Type names need an uppercase first letter followed by uppercase letters, digits, '_' or '-'; in
// byte order 'FEATURE' passes before 'Safety' fails.
TEST(ValidateTypes, MessagesTable) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {{"feature"},
       "manifest_error: invalid requirement type 'feature' (expected [A-Z][A-Z0-9_-]*)"},
      {{"FEATURE", "Safety"},
       "manifest_error: invalid requirement type 'Safety' (expected [A-Z][A-Z0-9_-]*)"},
      {{"1A"}, "manifest_error: invalid requirement type '1A' (expected [A-Z][A-Z0-9_-]*)"},
      {{"FEATURE_1", "SAFETY-2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, ",")));
    std::map<std::string, RawTypeDef> raw;
    for (const auto& n : c.names) raw[n] = RawTypeDef{"d-" + n};
    EXPECT_EQ(message_of(validate_types(raw)), c.want);
  }
  // BUG precedes FEATURE in the result, and a definition without a description yields nullopt.
  const auto ok = validate_types({{"FEATURE", {"user facing"}}, {"BUG", {}}});
  ASSERT_TRUE(ok);
  const std::vector<TypeDef> want{{"BUG", std::nullopt}, {"FEATURE", "user facing"}};
  EXPECT_EQ(*ok, want);
}

TEST(CheckStageList, MessagesTable) {
  // The set holds the built-in stages plus the custom qc; stage names match exactly, repeats are
  // allowed, and the first unknown name is reported with the context text appended.
  const StageSet known = known_stage_set({CustomStage{"qc", {}}});
  struct Case {
    std::vector<std::string> stages;
    std::string_view context;
    std::string want;
  };
  const Case cases[] = {
      {{"doc", "smoke"},
       "policy.required_stages",
       "manifest_error: invalid stage 'smoke' in policy.required_stages"},
      {{"smoke", "perf"},
       "requirements[REQ-A-001].required_stages",
       "manifest_error: invalid stage 'smoke' in requirements[REQ-A-001].required_stages"},
      {{"Doc"}, "ctx", "manifest_error: invalid stage 'Doc' in ctx"},
      {{" doc"}, "ctx", "manifest_error: invalid stage ' doc' in ctx"},
      {{}, "ctx", ""},
      {{"doc", "doc", "qc", "int"}, "ctx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.stages, ",")));
    EXPECT_EQ(message_of(check_stage_list(c.stages, c.context, known)), c.want);
  }
}

// With no declared types any well-formed type passes; once types are declared, only an exact name
// matches.
TEST(CheckRequirementType, MessagesTable) {
  const std::vector<TypeDef> none;
  const std::vector<TypeDef> declared{{"FEATURE", {}}, {"SAFETY", {}}};
  struct Case {
    std::string_view type;
    // A pointer lets each case refer to either list without copying it.
    const std::vector<TypeDef>* types;
    std::string want;
  };
  const Case cases[] = {
      {"ANYTHING", &none, ""},
      {"FEATURE", &declared, ""},
      {"BUG", &declared, "manifest_error: unknown type 'BUG' in requirements[REQ-A-1]"},
      // A prefix of a declared name is no match.
      {"FEAT", &declared, "manifest_error: unknown type 'FEAT' in requirements[REQ-A-1]"},
      // The shape is tested first, with or without declared types.
      {"feature", &none,
       "manifest_error: invalid type 'feature' in requirements[REQ-A-1] (expected "
       "[A-Z][A-Z0-9_-]*)"},
      {"feature", &declared,
       "manifest_error: invalid type 'feature' in requirements[REQ-A-1] (expected "
       "[A-Z][A-Z0-9_-]*)"},
      {"", &declared,
       "manifest_error: invalid type '' in requirements[REQ-A-1] (expected [A-Z][A-Z0-9_-]*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("'{}' with {} types", c.type, c.types->size()));
    EXPECT_EQ(message_of(check_requirement_type(c.type, *c.types, "REQ-A-1")), c.want);
  }
}

// Regression: every requirement's type was looked up by a linear search,
// so many requirements with many declared types took quadratic time (the
// manifest benchmarks measure it). Every type of a long list is found.
TEST(CheckRequirementType, ManyTypes) {
  constexpr int kCount = 100000;
  std::vector<TypeDef> types;
  types.reserve(kCount);
  // Zero padding gives names of equal length: i = 5 yields T000005 and i = 99999 yields T099999.
  for (int i = 0; i < kCount; ++i) types.push_back({fmt::format("T{:06}", i), {}});
  // Looking names up in reverse order makes the last declared type the first one searched for.
  for (int i = 0; i < kCount; ++i) {
    // ASSERT stops at the first miss, so a failure prints one message rather than thousands.
    ASSERT_EQ(check_requirement_type(fmt::format("T{:06}", kCount - 1 - i), types, "R"),
              std::nullopt);
  }
  EXPECT_EQ(message_of(check_requirement_type("T", types, "R")),
            "manifest_error: unknown type 'T' in requirements[R]");
}

// Signoffs are checked in index order, and each one by requirement, then stage, then url.
// Requirement ids match in exact case, a repeated requirement and stage pair is accepted, and a
// url of only white space counts as empty.
TEST(ValidateSignoffs, MessagesTable) {
  const auto reqs = requirements({"REQ-A-001", "REQ-B-002"});
  const StageSet known = known_stage_set({CustomStage{"qc", {}}});
  struct Case {
    std::vector<RawSignoff> signoffs;
    std::string want;
  };
  const Case cases[] = {
      {{{"REQ-Z-999", "doc", "https://x"}},
       "manifest_error: signoffs[0] references undeclared requirement 'REQ-Z-999'"},
      // The requirement is tested before the stage, the stage before the url.
      {{{"REQ-Z-999", "smoke", ""}},
       "manifest_error: signoffs[0] references undeclared requirement 'REQ-Z-999'"},
      {{{"REQ-A-001", "smoke", ""}}, "manifest_error: signoffs[0] uses invalid stage 'smoke'"},
      {{{"REQ-A-001", "qc", "https://ok"}, {"req-a-001", "doc", "https://x"}},
       "manifest_error: signoffs[1] references undeclared requirement 'req-a-001'"},
      {{{"REQ-A-001", "doc", "https://ok"}, {"REQ-A-001", "doc", "u"}, {"REQ-B-002", "int", "   "}},
       "manifest_error: signoffs[2] has empty url"},
      {{{"REQ-A-001", "doc", ""}}, "manifest_error: signoffs[0] has empty url"},
      // Unicode white space: no-break space and an ideographic space.
      {{{"REQ-A-001", "doc", "\u00a0\t\u3000\n"}}, "manifest_error: signoffs[0] has empty url"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(message_of(validate_signoffs(c.signoffs, reqs, known)), c.want);
  }
}

TEST(ValidateSignoffs, KeepsTextsAsWritten) {
  const auto reqs = requirements({"REQ-A-001"});
  // known_stage_set with no custom stages still holds the built-in 'unit'.
  const auto result =
      validate_signoffs({{"REQ-A-001", "unit", "  https://ci/run/1 "}}, reqs, known_stage_set({}));
  ASSERT_TRUE(result) << result.error().message;
  // The url keeps its surrounding spaces; the emptiness test does not trim the stored text.
  const std::vector<Signoff> want{{"REQ-A-001", "unit", "  https://ci/run/1 "}};
  EXPECT_EQ(*result, want);
}

// Groups are checked in list order: name shape, then duplicate name, then members in order. A
// group with no members and repeated members both pass.
TEST(ValidateGroups, MessagesTable) {
  const auto reqs = requirements({"REQ-A-001", "REQ-B-002"});
  struct Case {
    std::vector<RawGroup> groups;
    std::string want;
  };
  const Case cases[] = {
      {{{"Core", {}}}, "manifest_error: invalid group name 'Core' (expected [a-z][a-z0-9_-]*)"},
      {{{"", {}}}, "manifest_error: invalid group name '' (expected [a-z][a-z0-9_-]*)"},
      // The second of two equal names is the duplicate, members aside.
      {{{"core", {"REQ-A-001"}}, {"core", {"REQ-B-002"}}},
       "manifest_error: duplicate group name 'core'"},
      // A duplicate is reported before its own bad members.
      {{{"core", {}}, {"core", {"REQ-X"}}}, "manifest_error: duplicate group name 'core'"},
      {{{"core", {"REQ-A-001", "REQ-X-1", "REQ-Y-2"}}},
       "manifest_error: group 'core' references undeclared requirement 'REQ-X-1'"},
      {{{"empty", {}}, {"all", {"REQ-A-001", "REQ-A-001", "REQ-B-002"}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(message_of(validate_groups(c.groups, reqs)), c.want);
  }
}

TEST(ValidateGroups, KeepsOrderAndRepeats) {
  const auto reqs = requirements({"REQ-A-001", "REQ-B-002"});
  const auto result =
      validate_groups({{"zz", {"REQ-B-002", "REQ-A-001", "REQ-B-002"}}, {"aa", {}}}, reqs);
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<Group> want{{"zz", {"REQ-B-002", "REQ-A-001", "REQ-B-002"}}, {"aa", {}}};
  EXPECT_EQ(*result, want);
}

}  // namespace
}  // namespace manifest
