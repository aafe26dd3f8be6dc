// The repository scan: lists the files (through git, or by walking the scan
// roots), reads each once, and collects evidence tags, malformed-tag lines
// and read failures into a ScanResult. Never fails; problems become entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_kinds.hpp"
#include "manifest.hpp"
#include "shared_text.hpp"

namespace glob {
class PatternSet;
}
namespace platform {
class RepositoryReader;
}

namespace scan {

// The tags of one file share one copy of each of their texts: its path, and
// each stage name and identifier that its tags repeat.
struct Tag {
  text::SharedText stage;
  text::SharedText id;
  // Repository-relative, '/'-separated; the tags and parse errors of one
  // file share one copy.
  text::SharedText path;
  std::size_t line = 0;
  bool operator==(const Tag&) const = default;
};

struct ParseError {
  text::SharedText path;  // as in Tag
  std::size_t line = 0;
  bool operator==(const ParseError&) const = default;
};

struct ScanError {
  std::string path;
  std::string message;
  bool operator==(const ScanError&) const = default;
};

// The tags of one file whose name is not valid UTF-8, [begin, end) of
// ScanResult::tags, and the name it was read by: its path below the root as
// the file system spells it. Such a file is reported under a lossy path that
// another file may share; this keeps the file that was scanned.
struct NativeName {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::filesystem::path path;
  bool operator==(const NativeName&) const = default;
};

// Each list in discovery order.
struct ScanResult {
  std::vector<Tag> tags;
  std::vector<ParseError> parse_errors;
  std::vector<ScanError> scan_errors;
  // One entry per file that holds tags and whose name is not its reported
  // path, in the order of its tags. A tag outside every entry was read from
  // the file its path names.
  std::vector<NativeName> native_names = {};
};

// --- File discovery -------------------------------------------------------

// How long git may take to list the files before it is killed and the scan
// walks instead: far beyond any real listing, it only ends a git that hangs
// (one that opens a FIFO the repository put where a file should be).
inline constexpr std::chrono::milliseconds GIT_TIMEOUT{60'000};

// How much git may print before it is killed and the scan walks instead:
// twice the read cap, some 2.7 million paths of the 49 bytes that paths of
// real code average. The listing and the 4 bytes the scan keeps for each
// name in it (itself at least 4 bytes long) stay within 256 MiB.
inline constexpr std::size_t GIT_MAX_LISTING = std::size_t{128} << 20;

// `max_listing` is GIT_MAX_LISTING but where a test needs a smaller one.
ScanResult scan_repository(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& roots,
                           const std::vector<std::string>& exclude, const ExtensionMap& extensions,
                           manifest::GitStrategy git, const manifest::StageSet& known_stages,
                           std::size_t max_listing = GIT_MAX_LISTING);

// `git ls-files --cached --others --exclude-standard -z` in `root`, started so
// that nothing the repository configures runs, from a git that does not lie
// in the repository; nothing when git cannot be started, fails, does not
// finish within `timeout` or prints more than `max_listing` bytes.
std::optional<std::vector<std::string>> git_list_files(
    const std::filesystem::path& root, std::chrono::milliseconds timeout = GIT_TIMEOUT,
    std::size_t max_listing = GIT_MAX_LISTING);

// The files a scan has taken for reading, by the bytes of the path each is
// opened through: two names that read alike are two files.
using SeenSet = std::set<std::string, std::less<>>;

// Where a candidate file came from. A listed path that is gone, is not a
// regular file or leads outside the repository is passed over silently; a
// walked file that fails to read is a ScanError.
enum class Source : bool { walk, listing };

void walk_root(const platform::RepositoryReader& repository, const std::filesystem::path& root,
               const std::filesystem::path& scan_root, const glob::PatternSet& excludes,
               const ExtensionMap& extensions, const manifest::StageSet& known_stages,
               SeenSet& seen, ScanResult& result);

// `path` is the file below the repository root as the file system spells it,
// `relative_path` the text reported for it.
void scan_file(const platform::RepositoryReader& repository, const std::filesystem::path& path,
               std::string relative_path, Source source, const glob::PatternSet& excludes,
               const ExtensionMap& extensions, const manifest::StageSet& known_stages,
               SeenSet& seen, ScanResult& result);

// Ordinary components joined with '/': "." -> "", "./docs/" -> "docs".
std::string slash_path(const std::filesystem::path& path);
// A scan root as the git listing spells paths below it: resolved lexically
// against the repository's canonical path, so "../<repository dir>" -> "" and
// "docs/../docs" -> "docs"; nothing when it resolves outside the repository.
std::optional<std::string> listing_root(const std::filesystem::path& canonical_root,
                                        const std::filesystem::path& scan_root);
// An empty root contains every path; otherwise "<root>/..." only.
bool under_root(std::string_view path, std::string_view normalised_root);
std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path);

// --- Comment extraction and tag grammar ----------------------------------

// A piece of one line in which tags count: [begin, end) byte offsets.
struct Fragment {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Fragment&) const = default;
};

// Open triple-quote marker of the Python rules.
enum class TripleQuote { None, Double, Single };

struct ParsedTag {
  std::string stage;
  std::string id;
  bool operator==(const ParsedTag&) const = default;
};

// Appends the text's tags and malformed-tag lines to `result` (never its
// scan_errors), all sharing one copy of `path`. Lines end at '\n'; one '\r'
// before it is dropped.
void scan_text(std::string_view text, ScanLanguage language, std::string_view path,
               const manifest::StageSet& known_stages, ScanResult& result);

// The fragment helpers replace the contents of `out` with the line's
// fragments, in order (the vector is the caller's, so it can be reused from
// line to line without allocating). The state arguments carry a block
// comment or a triple-quoted string from one line to the next; they start
// off (false, TripleQuote::None) for every file.
void comment_fragments(std::string_view line, ScanLanguage language, bool& in_block,
                       std::vector<Fragment>& out);
void c_like_comment_fragments(std::string_view line, bool& in_block, std::vector<Fragment>& out);
void python_comment_fragments(std::string_view line, TripleQuote& open, std::vector<Fragment>& out);

// Replaces the contents of `out` with the bracketed texts of `fragment`
// that look like tags, in order of position; the views point into
// `fragment`.
void tag_candidates(std::string_view fragment, std::vector<std::string_view>& out);
bool looks_like_tag(std::string_view candidate);
bool is_stage_token(std::string_view text);
std::optional<ParsedTag> parse_tag(std::string_view candidate, const manifest::StageSet& known);
bool is_requirement_id(std::string_view text);

}  // namespace scan
