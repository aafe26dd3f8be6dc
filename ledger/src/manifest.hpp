// The validated manifest: what loading lineage-ledger.toml gives the rest of
// the pipeline. Takes a repository root and gives a Manifest or exactly one
// ManifestError; after loading, the Manifest is only read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "file_kinds.hpp"
#include "placement_settings.hpp"

namespace manifest {

inline constexpr std::string_view MANIFEST_FILE_NAME = "lineage-ledger.toml";
inline constexpr std::array<std::string_view, 4> BUILTIN_STAGES{"doc", "impl", "unit", "int"};
inline constexpr std::array<std::string_view, 3> DEFAULT_REQUIRED_STAGES{"doc", "impl", "unit"};

enum class Priority : std::uint8_t { Could = 0, Should = 1, Must = 2 };
enum class GitStrategy : std::uint8_t { Auto = 0, Off = 1 };

// One message, always beginning "manifest_error: ".
struct ManifestError {
  std::string message;
  // ManifestError("<message as an escaped string literal>")
  std::string debug() const;
  bool operator==(const ManifestError&) const = default;
};

struct CustomStage {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const CustomStage&) const = default;
};

struct TypeDef {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const TypeDef&) const = default;
};

struct Requirement {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::vector<std::string> required_stages;
  Priority priority = Priority::Must;
  bool operator==(const Requirement&) const = default;
};

struct Signoff {
  std::string requirement;
  std::string stage;
  std::string url;
  bool operator==(const Signoff&) const = default;
};

struct Group {
  std::string name;
  std::vector<std::string> requirements;
  bool operator==(const Group&) const = default;
};

// Known stage names, queried for membership only.
using StageSet = std::set<std::string, std::less<>>;

struct Manifest {
  std::vector<std::filesystem::path> roots;  // relative, as written
  std::vector<std::string> exclude;          // glob pattern texts, as written
  scan::ExtensionMap extensions;
  GitStrategy git = GitStrategy::Auto;
  placement::PlacementSettings placement;
  std::vector<Requirement> requirements;  // file order
  std::vector<TypeDef> types;             // byte order of name
  std::vector<CustomStage> stages;        // byte order of name
  std::vector<Signoff> signoffs;          // file order
  std::vector<Group> groups;              // file order
};

// Reads <root>/lineage-ledger.toml and validates it in a fixed order; the
// first problem found is the error. Never throws.
util::Expected<Manifest, ManifestError> load(const std::filesystem::path& root);

// The built-in stages plus the given custom stage names.
StageSet known_stage_set(const std::vector<CustomStage>& custom);
StageSet known_stages(const Manifest& manifest);
// "doc", "impl", "unit", "int", then the custom stages in byte order.
std::vector<std::string> stage_order(const Manifest& manifest);

std::optional<Priority> parse_priority(std::string_view word);
std::string_view priority_name(Priority priority);

// [a-z][a-z0-9_-]* and [A-Z][A-Z0-9_-]*, ASCII only.
bool is_lower_name(std::string_view name);
bool is_upper_name(std::string_view name);

}  // namespace manifest
