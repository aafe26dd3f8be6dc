// The manifest loader. The order of the steps below decides which problem a
// manifest with several problems reports, so it is fixed:
//   1. read <root>/lineage-ledger.toml as UTF-8 text (a regular file inside
//      the root, at most 64 MiB);
//   2. parse it into the raw records;
//   3. custom stages, then declared types, then the known stage set;
//   4. the policy's required stages (default doc, impl, unit, unchecked);
//   5. scan settings: roots, excludes, extensions, git;
//   6. requirements in file order; per requirement: duplicate id, its own
//      stage list, priority, type;
//   7. sign-offs, then groups, then the placement table.
// The first problem ends loading; nothing partial is returned.
#include <exception>
#include <set>
#include <string>

#include <fmt/format.h>

#include "manifest.hpp"
#include "manifest_raw.hpp"
#include "manifest_validate.hpp"
#include "read_file.hpp"

namespace manifest {
namespace {

ManifestError error(std::string message) {
  return ManifestError{std::move(message)};
}

util::Expected<Manifest, ManifestError> load_checked(const std::filesystem::path& root) {
  // Read confined to the root: a manifest that is a link out of the
  // repository, a FIFO, a device or too large is refused before any of it is
  // read, so no error can show its content.
  const auto text = platform::RepositoryReader(root).read(MANIFEST_FILE_NAME);
  if (!text) {
    return util::unexpected(error(fmt::format("manifest_error: cannot read {} ({})",
                                              MANIFEST_FILE_NAME, text.error().message)));
  }
  auto parsed = read_raw(*text);
  if (!parsed) {
    return util::unexpected(error(
        fmt::format("manifest_error: cannot parse {} ({})", MANIFEST_FILE_NAME, parsed.error())));
  }
  RawManifest& raw = *parsed;

  auto stages = validate_custom_stages(std::move(raw.stages));
  if (!stages) return util::unexpected(std::move(stages).error());
  auto types = validate_types(std::move(raw.types));
  if (!types) return util::unexpected(std::move(types).error());
  const StageSet known = known_stage_set(*stages);

  std::vector<std::string> policy_stages(DEFAULT_REQUIRED_STAGES.begin(),
                                         DEFAULT_REQUIRED_STAGES.end());
  if (raw.policy && raw.policy->required_stages) {
    if (auto e = check_stage_list(*raw.policy->required_stages, "policy.required_stages", known)) {
      return util::unexpected(std::move(*e));
    }
    policy_stages = std::move(*raw.policy->required_stages);
  }

  RawScan scan = raw.scan ? std::move(*raw.scan) : RawScan{};
  auto roots = validate_scan_roots(root, std::move(scan.roots));
  if (!roots) return util::unexpected(std::move(roots).error());
  auto exclude = validate_scan_excludes(std::move(scan.exclude));
  if (!exclude) return util::unexpected(std::move(exclude).error());
  auto extensions = validate_scan_extensions(std::move(scan.extensions));
  if (!extensions) return util::unexpected(std::move(extensions).error());
  auto git = parse_git_strategy(std::move(scan.git));
  if (!git) return util::unexpected(std::move(git).error());

  std::vector<Requirement> requirements;
  requirements.reserve(raw.requirements.size());
  std::set<std::string, std::less<>> ids;
  for (auto& r : raw.requirements) {
    if (!ids.insert(r.id).second) {
      return util::unexpected(
          one_line_error(fmt::format("manifest_error: duplicate requirement id '{}'", r.id)));
    }
    std::vector<std::string> required;
    if (r.required_stages) {
      const std::string context = fmt::format("requirements[{}].required_stages", r.id);
      if (auto e = check_stage_list(*r.required_stages, context, known)) {
        return util::unexpected(std::move(*e));
      }
      required = std::move(*r.required_stages);
    } else {
      required = policy_stages;
    }
    Priority priority = Priority::Must;
    if (r.priority) {
      const auto parsed_priority = parse_priority(*r.priority);
      if (!parsed_priority) {
        return util::unexpected(one_line_error(fmt::format(
            "manifest_error: invalid priority '{}' in requirements[{}] (expected must, should, "
            "or could)",
            *r.priority, r.id)));
      }
      priority = *parsed_priority;
    }
    if (r.type) {
      if (auto e = check_requirement_type(*r.type, *types, r.id)) return util::unexpected(*e);
    }
    requirements.push_back(Requirement{std::move(r.id), std::move(r.title), std::move(r.type),
                                       std::move(required), priority});
  }

  auto signoffs = validate_signoffs(std::move(raw.signoffs), requirements, known);
  if (!signoffs) return util::unexpected(std::move(signoffs).error());
  auto groups = validate_groups(std::move(raw.groups), requirements);
  if (!groups) return util::unexpected(std::move(groups).error());
  auto placement = parse_placement(std::move(raw.placement));
  if (!placement) return util::unexpected(std::move(placement).error());

  Manifest m;
  m.roots = std::move(*roots);
  m.exclude = std::move(*exclude);
  m.extensions = std::move(*extensions);
  m.git = *git;
  m.placement = *placement;
  m.requirements = std::move(requirements);
  m.types = std::move(*types);
  m.stages = std::move(*stages);
  m.signoffs = std::move(*signoffs);
  m.groups = std::move(*groups);
  return m;
}

}  // namespace

util::Expected<Manifest, ManifestError> load(const std::filesystem::path& root) {
  // Errors are values everywhere below; the only thing left that can throw
  // is running out of memory, which must not escape the library either.
  try {
    return load_checked(root);
  } catch (const std::exception& e) {
    return util::unexpected(
        error(fmt::format("manifest_error: cannot read {} ({})", MANIFEST_FILE_NAME, e.what())));
  }
}

}  // namespace manifest
