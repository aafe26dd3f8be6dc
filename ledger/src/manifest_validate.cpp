// Stage, type, sign-off and group validation. Each validator reports the
// first problem in a fixed visiting order (key byte order for the tables,
// list order for the lists), so a manifest always gives the same error.
#include "manifest_validate.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "text.hpp"

namespace manifest {
namespace {

using IdSet = std::set<std::string_view, std::less<>>;

// Views into `requirements`, which must outlive the set.
IdSet declared_ids(const std::vector<Requirement>& requirements) {
  IdSet ids;
  for (const auto& r : requirements) ids.insert(r.id);
  return ids;
}

ManifestError error(std::string message) {
  return one_line_error(std::move(message));
}

}  // namespace

ManifestError one_line_error(std::string message) {
  // Every validator message passes through here, through text::escape_controls with its
  // line_breaks choice, before it becomes a ManifestError; values inside the message are quoted as
  // written.
  return ManifestError{text::escape_controls(message, text::Controls::line_breaks)};
}

util::Expected<std::vector<CustomStage>, ManifestError> validate_custom_stages(
    std::map<std::string, RawStageDef> stages) {
  std::vector<CustomStage> out;
  out.reserve(stages.size());
  // The map hands names over in byte order, so uppercase sorts first: of the bad names "Qa" and
  // "alpha", "Qa" is the one reported.
  for (auto& [name, def] : stages) {
    // A built-in name is reported as a collision before its shape is looked at.
    if (std::find(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end(), name) != BUILTIN_STAGES.end()) {
      return util::unexpected(error(
          fmt::format("manifest_error: custom stage '{}' collides with a built-in stage", name)));
    }
    if (!is_lower_name(name)) {
      return util::unexpected(error(fmt::format(
          "manifest_error: invalid custom stage name '{}' (expected [a-z][a-z0-9_-]*)", name)));
    }
    // The name is a map key and so is copied; the description is moved out of the map, which the
    // caller handed over by value.
    out.push_back(CustomStage{name, std::move(def.description)});
  }
  return out;
}

util::Expected<std::vector<TypeDef>, ManifestError> validate_types(
    std::map<std::string, RawTypeDef> types) {
  std::vector<TypeDef> out;
  out.reserve(types.size());
  // Same byte order as the stages: of the bad names "b" and "a", "a" is reported.
  for (auto& [name, def] : types) {
    if (!is_upper_name(name)) {
      return util::unexpected(error(fmt::format(
          "manifest_error: invalid requirement type '{}' (expected [A-Z][A-Z0-9_-]*)", name)));
    }
    out.push_back(TypeDef{name, std::move(def.description)});
  }
  return out;
}

// Reports the first stage, in list order, that `known` lacks; an empty list always passes. The
// context text names where the list sits.
std::optional<ManifestError> check_stage_list(const std::vector<std::string>& stages,
                                              std::string_view context, const StageSet& known) {
  for (const auto& stage : stages) {
    if (!known.contains(stage)) {
      return error(fmt::format("manifest_error: invalid stage '{}' in {}", stage, context));
    }
  }
  return std::nullopt;
}

std::optional<ManifestError> check_requirement_type(std::string_view type,
                                                    const std::vector<TypeDef>& types,
                                                    std::string_view id) {
  // The shape comes first: a malformed type is "invalid" even when types
  // are declared and it would also be "unknown".
  if (!is_upper_name(type)) {
    return error(fmt::format(
        "manifest_error: invalid type '{}' in requirements[{}] (expected [A-Z][A-Z0-9_-]*)", type,
        id));
  }
  // With no types declared, any well-formed type is accepted, for example "FUNC".
  if (types.empty()) return std::nullopt;
  // `types` is in name order (validate_types gives it so): a binary search
  // keeps many requirements against many types from growing quadratic.
  const auto it =
      std::lower_bound(types.begin(), types.end(), type,
                       [](const TypeDef& t, std::string_view name) { return t.name < name; });
  // lower_bound stops at the first name not less than `type`: "API" against {"ABC", "API2"} stops
  // at "API2", which differs, so "API" is unknown.
  const bool declared = it != types.end() && it->name == type;
  if (declared) return std::nullopt;
  return error(fmt::format("manifest_error: unknown type '{}' in requirements[{}]", type, id));
}

util::Expected<std::vector<Signoff>, ManifestError> validate_signoffs(
    std::vector<RawSignoff> signoffs, const std::vector<Requirement>& requirements,
    const StageSet& known) {
  const IdSet ids = declared_ids(requirements);
  std::vector<Signoff> out;
  out.reserve(signoffs.size());
  // Entries are named by index rather than by content, so two identical sign-offs are still told
  // apart. The requirement is checked first, then the stage, then the url.
  for (std::size_t index = 0; index < signoffs.size(); ++index) {
    RawSignoff& raw = signoffs[index];
    if (!ids.contains(raw.requirement)) {
      return util::unexpected(
          error(fmt::format("manifest_error: signoffs[{}] references undeclared requirement '{}'",
                            index, raw.requirement)));
    }
    if (!known.contains(raw.stage)) {
      return util::unexpected(error(
          fmt::format("manifest_error: signoffs[{}] uses invalid stage '{}'", index, raw.stage)));
    }
    // A url of blanks only, such as "  ", trims to empty and fails just like "".
    if (text::trim(raw.url).empty()) {
      return util::unexpected(
          error(fmt::format("manifest_error: signoffs[{}] has empty url", index)));
    }
    // The url is kept as written, surrounding white space included.
    out.push_back(Signoff{std::move(raw.requirement), std::move(raw.stage), std::move(raw.url)});
  }
  return out;
}

util::Expected<std::vector<Group>, ManifestError> validate_groups(
    std::vector<RawGroup> groups, const std::vector<Requirement>& requirements) {
  const IdSet ids = declared_ids(requirements);
  // The set owns copies of the names, because each raw.name is moved into `out` below, and a view
  // into it would then point at a moved-from string.
  std::set<std::string, std::less<>> seen;
  std::vector<Group> out;
  out.reserve(groups.size());
  for (auto& raw : groups) {
    if (!is_lower_name(raw.name)) {
      return util::unexpected(error(fmt::format(
          "manifest_error: invalid group name '{}' (expected [a-z][a-z0-9_-]*)", raw.name)));
    }
    // The name's shape is checked before the duplicate test, so a malformed name that appears
    // twice is reported as invalid.
    if (!seen.insert(raw.name).second) {
      return util::unexpected(
          error(fmt::format("manifest_error: duplicate group name '{}'", raw.name)));
    }
    // Members are checked in list order, and the first undeclared one ends the call; the same
    // member listed twice in one group is not rejected here.
    for (const auto& member : raw.requirements) {
      if (!ids.contains(member)) {
        return util::unexpected(
            error(fmt::format("manifest_error: group '{}' references undeclared requirement '{}'",
                              raw.name, member)));
      }
    }
    out.push_back(Group{std::move(raw.name), std::move(raw.requirements)});
  }
  return out;
}

}  // namespace manifest
