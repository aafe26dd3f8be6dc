// The validators that turn raw manifest records into validated ones, each
// stopping at its first problem with one ManifestError. Called by
// manifest::load in its fixed order; exposed for tests.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "manifest.hpp"
#include "manifest_raw.hpp"

namespace manifest {

inline constexpr std::array<std::string_view, 5> FAMILY_NAMES{"c_like", "hash", "python",
                                                              "markdown", "tla"};

// A ManifestError of one line. Its template holds no line break, so any in
// the message came from a manifest value and is escaped (\r, \n): a value
// must neither end the line nor, by a carriage return, write over it on a
// terminal.
ManifestError one_line_error(std::string message);

// Stage, type, sign-off and group validation.
util::Expected<std::vector<CustomStage>, ManifestError> validate_custom_stages(
    std::map<std::string, RawStageDef> stages);
util::Expected<std::vector<TypeDef>, ManifestError> validate_types(
    std::map<std::string, RawTypeDef> types);
std::optional<ManifestError> check_stage_list(const std::vector<std::string>& stages,
                                              std::string_view context, const StageSet& known);
// `types` must be in byte order of name, as validate_types returns them.
std::optional<ManifestError> check_requirement_type(std::string_view type,
                                                    const std::vector<TypeDef>& types,
                                                    std::string_view id);
util::Expected<std::vector<Signoff>, ManifestError> validate_signoffs(
    std::vector<RawSignoff> signoffs, const std::vector<Requirement>& requirements,
    const StageSet& known);
util::Expected<std::vector<Group>, ManifestError> validate_groups(
    std::vector<RawGroup> groups, const std::vector<Requirement>& requirements);

// Scan and placement settings validation.
util::Expected<std::vector<std::filesystem::path>, ManifestError> validate_scan_roots(
    const std::filesystem::path& repo_root, std::optional<std::vector<std::string>> roots);
util::Expected<std::vector<std::string>, ManifestError> validate_scan_excludes(
    std::optional<std::vector<std::string>> exclude);
util::Expected<scan::ExtensionMap, ManifestError> validate_scan_extensions(
    std::optional<std::map<std::string, std::string>> extensions);
util::Expected<GitStrategy, ManifestError> parse_git_strategy(std::optional<std::string> git);
util::Expected<placement::PlacementSettings, ManifestError> parse_placement(
    std::optional<RawPlacement> placement);
ManifestError placement_setting_error(std::string_view key, std::string_view value,
                                      std::string_view choices);

}  // namespace manifest
