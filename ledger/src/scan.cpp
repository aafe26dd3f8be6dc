// File discovery: which files a scan reads, and in which order.
#include <sys/stat.h>

#include <algorithm>

#include "glob.hpp"
#include "process.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "text.hpp"
#include "walk.hpp"

namespace scan {

namespace {

std::string component_text(const std::filesystem::path& component) {
  return text::lossy_utf8(component.native());
}

bool excluded(const std::vector<glob::Pattern>& excludes, std::string_view relative_path) {
  return std::any_of(excludes.begin(), excludes.end(),
                     [&](const glob::Pattern& p) { return p.matches(relative_path); });
}

// Components that name something: no empty names (a trailing separator)
// and no "." (which names nothing new).
std::vector<std::filesystem::path> named_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : path) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string slash_path(const std::filesystem::path& path) {
  std::string out;
  for (const auto& c : path) {
    if (c.empty() || c == "." || c == ".." || c == path.root_name() || c == path.root_directory()) {
      continue;
    }
    if (!out.empty()) out += '/';
    out += component_text(c);
  }
  return out;
}

bool under_root(std::string_view path, std::string_view normalised_root) {
  if (normalised_root.empty()) return true;
  return path.size() > normalised_root.size() && path.starts_with(normalised_root) &&
         path[normalised_root.size()] == '/';
}

std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path) {
  const auto base_parts = named_components(base);
  const auto parts = named_components(path);
  std::size_t skip = 0;
  if (base_parts.size() <= parts.size() &&
      std::equal(base_parts.begin(), base_parts.end(), parts.begin())) {
    skip = base_parts.size();
  }
  std::string out;
  for (std::size_t i = skip; i < parts.size(); ++i) {
    if (i > skip) out += '/';
    // A root directory outside the base writes as the empty name, so the
    // joined text keeps its leading '/'.
    if (parts[i] != parts[i].root_directory()) out += component_text(parts[i]);
  }
  return out;
}

std::optional<std::vector<std::string>> git_list_files(const std::filesystem::path& root) {
  platform::Command command;
  command.program = "git";
  command.args = {"-C",       root.native(),        "ls-files", "--cached",
                  "--others", "--exclude-standard", "-z"};
  command.stdin_mode = platform::Input::Null;
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Discard;
  const auto run = platform::run_process(command);
  if (!run || !run->success()) return std::nullopt;

  std::vector<std::string> paths;
  const std::string_view out = run->stdout_text;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    if (end > start) paths.push_back(text::lossy_utf8(out.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

void scan_file(const std::filesystem::path& full_path, std::string relative_path,
               const std::vector<glob::Pattern>& excludes, const ExtensionMap& extensions,
               const manifest::StageSet& known_stages, SeenSet& seen, ScanResult& result) {
  const auto language = language_for_path(full_path, extensions);
  if (!language) return;
  if (excluded(excludes, relative_path)) return;
  const auto [it, fresh] = seen.insert(std::move(relative_path));
  if (!fresh) return;
  // A file that fails to read stays in the seen set: it is reported once.
  const auto text = platform::read_text_file(full_path);
  if (!text) {
    result.scan_errors.push_back({*it, text.error()});
    return;
  }
  scan_text(*text, *language, *it, known_stages, result);
}

void walk_root(const std::filesystem::path& root, const std::filesystem::path& scan_root,
               const std::vector<glob::Pattern>& excludes, const ExtensionMap& extensions,
               const manifest::StageSet& known_stages, SeenSet& seen, ScanResult& result) {
  platform::Walker walker(root / scan_root);
  while (auto entry = walker.next()) {
    if (entry->error) {
      std::string path = entry->error_path ? relative_slash_path(root, *entry->error_path)
                                           : component_text(scan_root);
      result.scan_errors.push_back({std::move(path), std::move(*entry->error)});
      continue;
    }
    switch (entry->type) {
      case platform::EntryType::Directory: {
        // Pruned here rather than filtered later, so an excluded tree is
        // never read. The start of the root "." has the empty path.
        const std::string rel = relative_slash_path(root, entry->path);
        if (!rel.empty() && excluded(excludes, rel)) walker.skip_current_dir();
        break;
      }
      case platform::EntryType::File:
        scan_file(entry->path, relative_slash_path(root, entry->path), excludes, extensions,
                  known_stages, seen, result);
        break;
      case platform::EntryType::Symlink:
      case platform::EntryType::Other:
        break;
    }
  }
}

ScanResult scan_repository(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& roots,
                           const std::vector<std::string>& exclude, const ExtensionMap& extensions,
                           manifest::GitStrategy git, const manifest::StageSet& known_stages) {
  // 1. Compile the exclude texts once; one that does not compile is dropped.
  std::vector<glob::Pattern> excludes;
  for (const std::string& text : exclude) {
    if (auto pattern = glob::Pattern::compile(text)) excludes.push_back(std::move(*pattern));
  }
  ScanResult result;
  SeenSet seen;

  // 2. Ask git unless it is turned off.
  std::optional<std::vector<std::string>> listing;
  if (git != manifest::GitStrategy::Off) listing = git_list_files(root);

  // 3. Without a listing, walk every root in manifest order.
  if (!listing) {
    for (const auto& scan_root : roots) {
      walk_root(root, scan_root, excludes, extensions, known_stages, seen, result);
    }
    return result;
  }

  // 4. With a listing, even an empty one, read the listed regular files
  //    (links followed) that lie under some root, in listing order.
  std::vector<std::string> normalised;
  normalised.reserve(roots.size());
  for (const auto& scan_root : roots) normalised.push_back(slash_path(scan_root));
  for (std::string& listed : *listing) {
    const bool wanted = std::any_of(normalised.begin(), normalised.end(),
                                    [&](const std::string& r) { return under_root(listed, r); });
    if (!wanted) continue;
    std::filesystem::path full = root / listed;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    scan_file(full, std::move(listed), excludes, extensions, known_stages, seen, result);
  }
  return result;
}

}  // namespace scan
