// File discovery: which files a scan reads, and in which order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "glob.hpp"
#include "process.hpp"
#include "read_file.hpp"
#include "scan.hpp"
#include "text.hpp"
#include "walk.hpp"

namespace scan {

namespace {

namespace fs = std::filesystem;

std::string component_text(const fs::path& component) {
  return text::lossy_utf8(component.native());
}

bool excluded(const glob::PatternSet& excludes, std::string_view relative_path) {
  return excludes.matches(relative_path);
}

// Components that name something: no empty names (a trailing separator)
// and no "." (which names nothing new).
std::vector<fs::path> named_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& c : path) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

// The named components of `path` below `base`, or all of them when it does
// not start with `base`.
std::vector<fs::path> relative_components(const fs::path& base, const fs::path& path) {
  const auto base_parts = named_components(base);
  auto parts = named_components(path);
  if (base_parts.size() <= parts.size() &&
      std::equal(base_parts.begin(), base_parts.end(), parts.begin())) {
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()));
  }
  return parts;
}

// A walked file's path below the root as the file system spells it: what the
// read opens, whatever its reported text looks like.
fs::path native_relative_path(const fs::path& base, const fs::path& path) {
  fs::path out;
  for (const auto& part : relative_components(base, path)) out /= part;
  return out;
}

}  // namespace

std::string slash_path(const fs::path& path) {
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

std::optional<std::string> listing_root(const fs::path& canonical_root, const fs::path& scan_root) {
  const fs::path resolved = (canonical_root / scan_root).lexically_normal();
  const fs::path below = resolved.lexically_relative(canonical_root);
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  return slash_path(below);
}

std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  const auto parts = relative_components(base, path);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    // A root directory outside the base writes as the empty name, so the
    // joined text keeps its leading '/'.
    if (parts[i] != parts[i].root_directory()) out += component_text(parts[i]);
  }
  return out;
}

namespace {

// git's standard output: the listed paths as git spells them, each ended by
// a NUL byte, not quoted (-z) and not necessarily UTF-8. `canonical_root` is
// the repository's real path: a git in it is the repository's own program.
std::optional<std::string> git_listing(const fs::path& root, const fs::path& canonical_root,
                                       std::chrono::milliseconds timeout, std::size_t max_listing) {
  platform::Command command;
  command.program = "git";
  // Directories of a project on PATH are common (node_modules/.bin, a
  // virtualenv's bin): a git committed there is not the user's.
  command.refuse_under = canonical_root;
  // Nothing the repository configures may run. A command-line -c outranks
  // every configuration file, and the environment outranks them all.
  // - core.fsmonitor=false: reading the index would run the repository's
  //   fsmonitor hook command (or start the fsmonitor daemon).
  // - GIT_ALLOW_PROTOCOL empty: every transport is refused before it
  //   connects, whatever protocol.*.allow the repository sets. In a partial
  //   clone the listing can need a missing object (to expand a sparse index)
  //   and fetch it lazily, which would run a configured upload-pack, ssh
  //   command, proxy, credential helper, remote helper or ext:: command.
  // - GIT_NO_LAZY_FETCH=1: git from 2.45 on does not even start that fetch.
  // ls-files runs no hook and writes no index, so no hook can run either.
  command.args = {"-c",       "core.fsmonitor=false", "-C", root.native(), "ls-files", "--cached",
                  "--others", "--exclude-standard",   "-z"};
  command.env = {{"GIT_ALLOW_PROTOCOL", ""}, {"GIT_NO_LAZY_FETCH", "1"}};
  command.stdin_mode = platform::Input::Null;
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Discard;
  command.timeout = timeout;
  // A crafted index makes even a real git print without end.
  command.max_output = max_listing;
  // No terminal to read: an include.path of /dev/tty in the repository's
  // configuration fails at once instead of waiting for the user's input.
  // And whatever git leaves running ends with it.
  command.own_session = true;
  auto run = platform::run_process(command);
  if (!run || !run->success()) return std::nullopt;
  return std::move(run->stdout_text);
}

// Calls `take` with each non-empty piece of the listing, in order.
template <typename Take>
void for_each_listed(std::string_view listing, Take take) {
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    if (end > start) take(listing.substr(start, end - start));
    start = end + 1;
  }
}

// The offsets of the listing's pieces that a scan takes, bounded as the
// listing is, so that they fit in 32 bits.
static_assert(GIT_MAX_LISTING < (std::size_t{1} << 32));

// Fills with NUL bytes, which the listing's readers pass over, each piece of
// `listing` at `offsets` that a piece before it there repeats byte for byte:
// a name listed twice is read once, where it is first listed. `offsets` are
// the starts of pieces, ascending, and come back so. Sorting them takes 4
// bytes a piece, where a set of the names would take some 80.
void blank_repeats(std::string& listing, std::vector<std::uint32_t>& offsets) {
  // Each piece ends at a NUL byte: its own, or the one after the string.
  const char* const base = listing.c_str();
  std::sort(offsets.begin(), offsets.end(), [base](std::uint32_t a, std::uint32_t b) {
    const int order = std::strcmp(base + a, base + b);
    return order != 0 ? order < 0 : a < b;
  });
  std::size_t first = 0;  // where the run of equal pieces begins
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (std::strcmp(base + offsets[first], base + offsets[i]) != 0) {
      first = i;
      continue;
    }
    char* const repeat = listing.data() + offsets[i];
    std::fill_n(repeat, std::strlen(repeat), '\0');
  }
  std::sort(offsets.begin(), offsets.end());
}

}  // namespace

std::optional<std::vector<std::string>> git_list_files(const fs::path& root,
                                                       std::chrono::milliseconds timeout,
                                                       std::size_t max_listing) {
  // git -C cannot enter a root that has no real path either.
  const platform::RepositoryReader repository(root);
  if (repository.canonical_root().empty()) return std::nullopt;
  const auto listing = git_listing(root, repository.canonical_root(), timeout, max_listing);
  if (!listing) return std::nullopt;
  std::vector<std::string> paths;
  for_each_listed(*listing,
                  [&](std::string_view listed) { paths.push_back(text::lossy_utf8(listed)); });
  return paths;
}

namespace {

// Reads one candidate file of kind `language` and scans its text; whether it
// was read before is settled by the caller.
void read_candidate(const platform::RepositoryReader& repository, const fs::path& path,
                    std::string relative_path, ScanLanguage language, Source source,
                    const manifest::StageSet& known_stages, ScanResult& result) {
  auto text = repository.read(path);
  if (!text) {
    // The listing names deleted files, directories and links of every kind;
    // those that are gone, not regular or lead out are not files to scan. A
    // walk yields only regular files, so there any failure is reported.
    using Kind = platform::ReadError::Kind;
    const Kind kind = text.error().kind;
    if (source == Source::listing &&
        (kind == Kind::not_found || kind == Kind::not_regular || kind == Kind::outside)) {
      return;
    }
    result.scan_errors.push_back({std::move(relative_path), std::move(text.error().message)});
    return;
  }
  const std::size_t first_tag = result.tags.size();
  scan_text(*text, language, relative_path, known_stages, result);
  if (path.native() != relative_path && result.tags.size() > first_tag) {
    result.native_names.push_back({first_tag, result.tags.size(), path});
  }
}

}  // namespace

void scan_file(const platform::RepositoryReader& repository, const fs::path& path,
               std::string relative_path, Source source, const glob::PatternSet& excludes,
               const ExtensionMap& extensions, const manifest::StageSet& known_stages,
               SeenSet& seen, ScanResult& result) {
  const auto language = language_for_path(path, extensions);
  if (!language) return;
  if (excluded(excludes, relative_path)) return;
  // A file that fails to read stays in the seen set: it is reported once.
  if (!seen.insert(path.native()).second) return;
  read_candidate(repository, path, std::move(relative_path), *language, source, known_stages,
                 result);
}

namespace {

// A walked path's name components below the repository root as the file
// system spells them, joined with '/': paths with the same key are reported
// alike, and their relative text is the same.
std::string walk_key(const fs::path& root, const fs::path& path) {
  std::string key;
  for (const auto& part : relative_components(root, path)) {
    if (!key.empty()) key += '/';
    key += part.native();
  }
  return key;
}

bool key_under(std::string_view key, std::string_view base) {
  return base.empty() || key == base ||
         (key.size() > base.size() && key.starts_with(base) && key[base.size()] == '/');
}

// What the walks of one scan have gone through, so that no tree is walked
// twice: a root, or a directory met in a walk, that an earlier walk went
// through under the same key would read no file again (each is in the seen
// set already) and would meet only the walk errors met there before. Those
// are repeated from the record, spelled with the path of the walk that
// skips the tree, so the result is the same as if it had been walked.
//
// A key stands for a tree only where the two walks enter it alike. A
// directory met in a walk is a real one: the walker does not enter links.
// A start is entered even when it is a link, so a start counts for a later
// start spelled with the same key, and for a directory met later only when
// it was a real directory itself. A start written with a trailing "/" or
// "." resolves a link at its end (and is then pruned like any directory), so
// it is kept apart from the same key without one.
class WalkRecord {
 public:
  struct Mark {
    std::size_t walk = 0;
    std::size_t first_error = 0;  // where the errors met from the key on begin
    bool directory = false;       // reached as a real directory
  };

  // The earlier walk that went through the start with `key`; otherwise none,
  // and a new walk from that start begins.
  std::optional<Mark> begin(const std::string& key, bool through) {
    std::string start_key = key;
    if (through) start_key += '\0';  // no name holds a NUL byte
    if (const auto it = reached_.find(start_key); it != reached_.end()) return it->second;
    if (const auto it = reached_.find(key);
        through && it != reached_.end() && it->second.directory) {
      return it->second;
    }
    // An element keeps its address while others are added to the map.
    start_ = &reached_.try_emplace(std::move(start_key), Mark{walk_ends_.size(), errors_.size()})
                  .first->second;
    start_through_ = through;
    return std::nullopt;
  }

  // The start of the current walk turned out a real directory.
  void start_is_directory() {
    if (!start_through_) start_->directory = true;
  }

  // The earlier walk that went through the directory with `key`, met now;
  // otherwise none, and this walk goes through it.
  std::optional<Mark> enter(std::string key) {
    const std::size_t walk = walk_ends_.size();
    const auto [it, fresh] = reached_.try_emplace(std::move(key), Mark{walk, errors_.size(), true});
    if (!fresh && it->second.directory && it->second.walk < walk) return it->second;
    return std::nullopt;
  }

  void error(std::string key, std::optional<std::string> reason, std::string message) {
    errors_.push_back({std::move(key), std::move(reason), std::move(message)});
  }

  void end_walk() {
    walk_ends_.push_back(errors_.size());
    start_ = nullptr;
  }

  // Appends the errors that the walk of `mark` met at or below `key`, as a
  // walk of `key` from `path` (under the scan root `scan_root`) meets them.
  void replay(const Mark& mark, const std::string& key, const fs::path& path, const fs::path& root,
              const fs::path& scan_root, ScanResult& result) {
    for (std::size_t i = mark.first_error; i < walk_ends_[mark.walk]; ++i) {
      if (!key_under(errors_[i].key, key)) break;  // the rest lies outside the tree
      const RecordedError e = errors_[i];          // a copy: recording it again may move the vector
      fs::path at = path;
      std::string_view below = std::string_view(e.key).substr(key.size());
      while (!below.empty()) {
        if (below.front() == '/') below.remove_prefix(1);
        const std::size_t slash = below.find('/');
        at /= std::string(below.substr(0, slash));
        below.remove_prefix(slash == std::string_view::npos ? below.size() : slash);
      }
      ScanError replayed{component_text(scan_root), e.message};
      if (e.reason) {
        replayed.path = relative_slash_path(root, at);
        replayed.message = fmt::format("IO error for operation on {}: {}", at.native(), *e.reason);
      }
      if (start_ != nullptr) error(e.key, e.reason, replayed.message);
      result.scan_errors.push_back(std::move(replayed));
    }
  }

 private:
  struct RecordedError {
    std::string key;
    // The system's reason when the message names the failing path, which a
    // replay spells anew; otherwise the message is repeated as it is.
    std::optional<std::string> reason;
    std::string message;
  };

  std::unordered_map<std::string, Mark> reached_;
  std::vector<RecordedError> errors_;
  std::vector<std::size_t> walk_ends_;  // error count at the end of each walk
  // The start of the walk under way, if one is.
  Mark* start_ = nullptr;
  bool start_through_ = false;
};

// The tag list grew by doubling; the stages after the scan hold it for the
// rest of the run, so it gives back its spare room.
ScanResult finished(ScanResult result) {
  result.tags.shrink_to_fit();
  return result;
}

// The listing's roots, asked for every listed path: whether the path is a
// root or lies under one. Each path is hashed once, prefix by prefix, so the
// cost is its length, whatever the number of roots.
class ListingRootSet {
 public:
  explicit ListingRootSet(std::vector<std::string> roots) {
    for (std::string& r : roots) {
      if (r.empty()) everything_ = true;
      const std::uint64_t h = hash(r);
      by_hash_.emplace(h, std::move(r));
    }
  }

  bool holds(std::string_view path) const {
    if (everything_) return true;
    std::uint64_t h = kHashStart;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '/' && is_root(h, path.substr(0, i))) return true;
      h = step(h, path[i]);
    }
    return is_root(h, path);
  }

 private:
  // Extends a prefix's hash by one byte.
  static constexpr std::uint64_t kHashStart = text::kFnvSeed;
  static constexpr std::uint64_t step(std::uint64_t h, char c) {
    return text::fnv_step(h, static_cast<unsigned char>(c));
  }
  static std::uint64_t hash(std::string_view text) {
    std::uint64_t h = kHashStart;
    for (char c : text) h = step(h, c);
    return h;
  }
  bool is_root(std::uint64_t h, std::string_view prefix) const {
    const auto [first, last] = by_hash_.equal_range(h);
    return std::any_of(first, last, [&](const auto& entry) { return entry.second == prefix; });
  }

  bool everything_ = false;  // an empty root holds every path
  std::unordered_multimap<std::uint64_t, std::string> by_hash_;
};

void walk_recorded(const platform::RepositoryReader& repository, const fs::path& root,
                   const fs::path& scan_root, const glob::PatternSet& excludes,
                   const ExtensionMap& extensions, const manifest::StageSet& known_stages,
                   SeenSet& seen, ScanResult& result, WalkRecord& record) {
  const fs::path start = root / scan_root;
  const std::string key = walk_key(root, start);
  const bool through = !scan_root.has_filename() || scan_root.filename() == ".";
  if (const auto mark = record.begin(key, through)) {
    record.replay(*mark, key, start, root, scan_root, result);
    return;
  }
  platform::Walker walker(start);
  bool at_start = true;
  while (auto entry = walker.next()) {
    const bool is_start = std::exchange(at_start, false);
    if (entry->error) {
      std::string path = component_text(scan_root);
      std::string error_key = key;
      std::optional<std::string> reason;
      if (entry->error_path) {
        path = relative_slash_path(root, *entry->error_path);
        error_key = walk_key(root, *entry->error_path);
        const std::string named =
            fmt::format("IO error for operation on {}: ", entry->error_path->native());
        if (entry->error->starts_with(named)) reason = entry->error->substr(named.size());
      }
      record.error(std::move(error_key), std::move(reason), *entry->error);
      result.scan_errors.push_back({std::move(path), std::move(*entry->error)});
      continue;
    }
    switch (entry->type) {
      case platform::EntryType::Directory: {
        // Pruned here rather than filtered later, so an excluded tree is
        // never read. The start of the root "." has the empty path.
        const std::string rel = relative_slash_path(root, entry->path);
        if (!rel.empty() && excluded(excludes, rel)) {
          walker.skip_current_dir();
        } else if (is_start) {
          record.start_is_directory();
        } else if (std::string dir_key = walk_key(root, entry->path);
                   const auto mark = record.enter(dir_key)) {
          walker.skip_current_dir();
          record.replay(*mark, dir_key, entry->path, root, scan_root, result);
        }
        break;
      }
      case platform::EntryType::File:
        scan_file(repository, native_relative_path(root, entry->path),
                  relative_slash_path(root, entry->path), Source::walk, excludes, extensions,
                  known_stages, seen, result);
        break;
      case platform::EntryType::Symlink:
      case platform::EntryType::Other:
        break;
    }
  }
  record.end_walk();
}

}  // namespace

void walk_root(const platform::RepositoryReader& repository, const fs::path& root,
               const fs::path& scan_root, const glob::PatternSet& excludes,
               const ExtensionMap& extensions, const manifest::StageSet& known_stages,
               SeenSet& seen, ScanResult& result) {
  WalkRecord record;
  walk_recorded(repository, root, scan_root, excludes, extensions, known_stages, seen, result,
                record);
}

ScanResult scan_repository(const fs::path& root, const std::vector<fs::path>& roots,
                           const std::vector<std::string>& exclude, const ExtensionMap& extensions,
                           manifest::GitStrategy git, const manifest::StageSet& known_stages,
                           std::size_t max_listing) {
  // 1. Compile the exclude texts once; one that does not compile is dropped.
  const glob::PatternSet excludes = glob::PatternSet::compile(exclude);
  ScanResult result;
  const platform::RepositoryReader repository(root);

  // 2. Ask git unless it is turned off; a root without a real path cannot
  //    be listed (git -C could not enter it either).
  const fs::path& canonical = repository.canonical_root();
  std::optional<std::string> listing;
  if (git != manifest::GitStrategy::Off && !canonical.empty()) {
    listing = git_listing(root, canonical, GIT_TIMEOUT, max_listing);
  }

  // 3. Without a listing, walk every root in manifest order; a tree that an
  //    earlier root's walk went through is not walked again.
  if (!listing) {
    SeenSet seen;
    WalkRecord record;
    for (const auto& scan_root : roots) {
      walk_recorded(repository, root, scan_root, excludes, extensions, known_stages, seen, result,
                    record);
    }
    return finished(std::move(result));
  }

  // 4. With a listing, even an empty one, read the listed regular files that
  //    lie under some root or are a root that names a file, in listing
  //    order, each name once; a listed link only when it leads to a file
  //    inside the repository. git spells paths from the repository root
  //    down, so each root is compared in that form, after its ".." are
  //    resolved: "../<repository dir>" is the root itself.
  std::vector<std::string> listing_roots;
  listing_roots.reserve(roots.size());
  for (const auto& scan_root : roots) {
    if (auto resolved = listing_root(canonical, scan_root)) {
      listing_roots.push_back(std::move(*resolved));
    }
  }
  const ListingRootSet wanted(std::move(listing_roots));
  // The roots come from the manifest and are UTF-8, so the listed bytes are
  // compared as git gives them: a name that is not UTF-8 matches no root by
  // its lossy spelling.
  std::vector<std::uint32_t> candidates;
  for_each_listed(*listing, [&](std::string_view listed) {
    if (!wanted.holds(listed) || !language_for_path(fs::path(listed), extensions)) return;
    candidates.push_back(static_cast<std::uint32_t>(listed.data() - listing->data()));
  });
  blank_repeats(*listing, candidates);
  // A name is read by its bytes and reported under their lossy text, which
  // another name may share.
  for (const std::uint32_t at : candidates) {
    const std::string_view listed(listing->c_str() + at);
    if (listed.empty()) continue;  // a repeat
    std::string relative_path = text::lossy_utf8(listed);
    if (excluded(excludes, relative_path)) continue;
    const fs::path path(listed);
    read_candidate(repository, path, std::move(relative_path), *language_for_path(path, extensions),
                   Source::listing, known_stages, result);
  }
  return finished(std::move(result));
}

}  // namespace scan
