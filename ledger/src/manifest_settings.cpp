// Scan and placement settings validation: roots, excludes, custom
// extensions, the git strategy and the placement table. Setting words match
// exactly, letter case included; offending values are quoted as written.
#include <cstddef>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "glob.hpp"
#include "manifest_validate.hpp"
#include "read_file.hpp"
#include "text.hpp"

namespace manifest {
namespace {

namespace fs = std::filesystem;

ManifestError error(std::string message) {
  return one_line_error(std::move(message));
}

// POSIX rule: only a leading '/' makes a path absolute.
bool is_absolute_text(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// Setting words, matched exactly: letter case counts, blanks are not trimmed.
template <class E>
struct SettingWord {
  std::string_view word;
  E value;
};

constexpr SettingWord<GitStrategy> kGitWords[] = {
    {"auto", GitStrategy::Auto},
    {"off", GitStrategy::Off},
};
constexpr SettingWord<placement::EnforceSetting> kEnforceWords[] = {
    {"on", placement::EnforceSetting::On},
    {"off", placement::EnforceSetting::Off},
};
constexpr SettingWord<placement::ModuleBannerSetting> kModuleBannerWords[] = {
    {"reject", placement::ModuleBannerSetting::Reject},
    {"accept", placement::ModuleBannerSetting::Accept},
};

template <class E, std::size_t N>
std::optional<E> find_word(const SettingWord<E> (&words)[N], std::string_view text) {
  for (const auto& w : words) {
    if (w.word == text) return w.value;
  }
  return std::nullopt;
}

}  // namespace

util::Expected<std::vector<fs::path>, ManifestError> validate_scan_roots(
    const fs::path& repo_root, std::optional<std::vector<std::string>> roots) {
  std::vector<std::string> texts = roots ? std::move(*roots) : std::vector<std::string>{"."};

  // The repository root is resolved even when there are no roots to check.
  std::error_code ec;
  const fs::path canonical_repo = fs::canonical(repo_root, ec);
  if (ec) {
    return util::unexpected(error(fmt::format("manifest_error: cannot resolve repo root ({})",
                                              platform::os_error_text(ec.value()))));
  }

  std::vector<fs::path> out;
  out.reserve(texts.size());
  for (auto& root : texts) {
    if (is_absolute_text(root)) {
      return util::unexpected(
          error(fmt::format("manifest_error: scan root '{}' must not be absolute", root)));
    }
    // Every link is resolved, so a link pointing outside is caught here too.
    // A NUL byte would cut the path short in the system call and let a
    // different path be checked than the one stored, so it never resolves.
    const bool has_nul = root.find('\0') != std::string::npos;
    const fs::path canonical_root = has_nul ? fs::path() : fs::canonical(repo_root / root, ec);
    if (has_nul || ec) {
      return util::unexpected(error(
          fmt::format("manifest_error: scan root '{}' is unreadable or does not exist", root)));
    }
    if (!platform::path_contains(canonical_repo, canonical_root)) {
      return util::unexpected(
          error(fmt::format("manifest_error: scan root '{}' escapes the repository root", root)));
    }
    out.emplace_back(std::move(root));
  }
  return out;
}

util::Expected<std::vector<std::string>, ManifestError> validate_scan_excludes(
    std::optional<std::vector<std::string>> exclude) {
  std::vector<std::string> texts = exclude ? std::move(*exclude) : std::vector<std::string>{};
  for (const auto& pattern : texts) {
    if (is_absolute_text(pattern)) {
      return util::unexpected(
          error(fmt::format("manifest_error: scan exclude '{}' must not be absolute", pattern)));
    }
    // Only the verdict is kept; the scanner compiles the texts itself.
    if (!glob::Pattern::compile(pattern)) {
      return util::unexpected(error(
          fmt::format("manifest_error: scan exclude '{}' is not a valid glob pattern", pattern)));
    }
  }
  return texts;
}

util::Expected<scan::ExtensionMap, ManifestError> validate_scan_extensions(
    std::optional<std::map<std::string, std::string>> extensions) {
  scan::ExtensionMap out;
  if (!extensions) return out;
  for (const auto& [key, family] : *extensions) {
    if (key.empty() || key.front() != '.') {
      return util::unexpected(error(fmt::format(
          "manifest_error: scan extension '{}' must start with '.' (like \".kt\")", key)));
    }
    const std::string_view rest = std::string_view(key).substr(1);
    if (rest.empty() || rest.find('.') != std::string_view::npos) {
      return util::unexpected(error(fmt::format(
          "manifest_error: scan extension '{}' must name a single extension (like \".kt\")", key)));
    }
    std::string lower = text::ascii_lower(rest);
    // The built-in test comes before the family test, on the lowercased text.
    if (scan::is_builtin_extension(lower)) {
      return util::unexpected(error(fmt::format(
          "manifest_error: scan extension '{}' collides with a built-in extension", key)));
    }
    const auto language = scan::language_for_family(family);
    if (!language) {
      return util::unexpected(error(fmt::format(
          "manifest_error: scan extension '{}' uses unknown family '{}' (expected one of {})", key,
          family, fmt::join(FAMILY_NAMES, ", "))));
    }
    // Keys arrive in byte order, so of two keys differing only in case the
    // later one is reported.
    if (!out.emplace(std::move(lower), *language).second) {
      return util::unexpected(error(fmt::format(
          "manifest_error: scan extension '{}' is declared more than once (extensions are "
          "case-insensitive)",
          key)));
    }
  }
  return out;
}

util::Expected<GitStrategy, ManifestError> parse_git_strategy(std::optional<std::string> git) {
  if (!git) return GitStrategy::Auto;
  if (const auto strategy = find_word(kGitWords, *git)) return *strategy;
  return util::unexpected(error(fmt::format(
      "manifest_error: scan git '{}' is not a valid strategy (expected auto or off)", *git)));
}

ManifestError placement_setting_error(std::string_view key, std::string_view value,
                                      std::string_view choices) {
  return error(fmt::format("manifest_error: placement {} '{}' is not a valid setting (expected {})",
                           key, value, choices));
}

util::Expected<placement::PlacementSettings, ManifestError> parse_placement(
    std::optional<RawPlacement> raw) {
  placement::PlacementSettings settings = placement::default_settings();
  if (!raw) return settings;
  // A bad enforce word ends the parse before module_banner is looked at.
  if (raw->enforce) {
    const auto enforce = find_word(kEnforceWords, *raw->enforce);
    if (!enforce) {
      return util::unexpected(placement_setting_error("enforce", *raw->enforce, "on or off"));
    }
    settings.enforce = *enforce;
  }
  if (raw->module_banner) {
    const auto banner = find_word(kModuleBannerWords, *raw->module_banner);
    if (!banner) {
      return util::unexpected(
          placement_setting_error("module_banner", *raw->module_banner, "reject or accept"));
    }
    settings.module_banner = *banner;
  }
  return settings;
}

}  // namespace manifest
