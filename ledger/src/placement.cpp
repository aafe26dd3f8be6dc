#include "placement.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "file_kinds.hpp"
#include "read_file.hpp"
#include "text.hpp"

namespace placement {

namespace {

// A message shows at most this many characters of an item's name. A value
// declaration's name can be as long as its file (a destructuring pattern,
// the left side of a Python assignment of many names), and every tag that
// attaches to the item repeats it in a message of its own.
constexpr std::size_t kShownNameChars = 200;

// Removes every non-overlapping occurrence of `marker`, scanning once from
// left to right; text that the removal joins into a new marker stays.
std::string remove_all(std::string_view s, std::string_view marker) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit = s.find(marker); hit != std::string_view::npos; hit = s.find(marker, pos)) {
    out.append(s.substr(pos, hit - pos));
    pos = hit + marker.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Findings that say the same thing share one copy of their message; tags in
// a row usually do (the same stage, misplaced the same way).
class Messages {
 public:
  const text::SharedText& get(const PlacementIssue& issue, const text::SharedText& stage) {
    if (!last_ || last_->issue != issue || last_->stage != stage)
      last_ = Last{issue, stage, issue_message(issue, stage, stage_class(stage))};
    return last_->message;
  }

 private:
  struct Last {
    PlacementIssue issue;
    text::SharedText stage;
    text::SharedText message;
  };
  std::optional<Last> last_;
};

// The 1-based numbers of the lines that hold prose, ascending, at most
// `limit` of them.
std::vector<std::size_t> content_lines(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> lines;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size() && lines.size() < limit) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (!line_without_prose(line)) lines.push_back(number);
    start = next;
  }
  return lines;
}

// A stretch of the scan's tags, [begin, end) in scan order, whose tags of
// declared requirements all lie in one file; tags of undeclared
// requirements, of any file, may stand between them.
struct TagRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One file: the path its tags report and the name it was read by. Two files
// whose names are not UTF-8 may report the same path.
struct TaggedFile {
  std::string_view path;
  std::string_view native;
  auto operator<=>(const TaggedFile&) const = default;
};

}  // namespace

// 1. enforce off: nothing is read, judged or counted.
// 2. Priority table from the manifest's requirements.
// 3. File table: tags of declared requirements grouped by file, files by
//    path, then by the name each was read by, both in byte order, each
//    file's tags in scan order. A file's tags stand together in the scan,
//    so the table holds runs of them, not each tag.
// 4. Per file: read once; Markdown files by whether they hold prose, other
//    files by their symbol index (analysed once; none means skipped and
//    counted); each tag's finding appended as the tag is judged, which
//    gives the order of judging all tags first.
PlacementOutcome check(const std::filesystem::path& root, const manifest::Manifest& manifest,
                       const scan::ScanResult& scan) {
  PlacementOutcome outcome;
  if (manifest.placement.enforce == EnforceSetting::Off) return outcome;

  std::unordered_map<std::string_view, manifest::Priority> priorities;
  priorities.reserve(manifest.requirements.size());
  for (const manifest::Requirement& requirement : manifest.requirements)
    priorities.emplace(requirement.id, requirement.priority);

  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned values: byte order of the paths.
  std::map<TaggedFile, std::vector<TagRun>> files;
  TagRun* open = nullptr;  // the run of the last declared tag
  TaggedFile open_file;
  auto native = scan.native_names.begin();
  for (std::size_t i = 0; i < scan.tags.size(); ++i) {
    const scan::Tag& tag = scan.tags[i];
    while (native != scan.native_names.end() && native->end <= i) ++native;
    if (!priorities.contains(tag.id)) continue;
    const bool renamed = native != scan.native_names.end() && native->begin <= i;
    const TaggedFile file{
        tag.path, renamed ? std::string_view(native->path.native()) : std::string_view(tag.path)};
    if (open && file == open_file) {
      open->end = i + 1;
    } else {
      open = &files[file].emplace_back(TagRun{i, i + 1});
      open_file = file;
    }
  }

  const ModuleBannerSetting banner = manifest.placement.module_banner;
  // The tag paths come from the scan, but the check re-reads the files
  // itself, confined to the repository: a path that leads out, whatever its
  // spelling, and anything that is no longer a regular file are not read.
  const platform::RepositoryReader repository(root);
  const text::SharedText criterion("tag-placement");
  Messages messages;
  for (const auto& [file, runs] : files) {
    // A file whose name is not UTF-8 is reported under a lossy path; the
    // file that was scanned is the one judged.
    const std::string_view path = file.path;
    const auto text = repository.read(std::filesystem::path(file.native));
    if (!text) continue;

    // A Markdown tag asks only whether the file holds prose, so its first
    // content line stands for all of them.
    std::vector<std::size_t> content;
    std::optional<symbols::FileSymbols> index;
    const bool markdown = is_markdown_file(path, manifest);
    if (markdown) {
      content = content_lines(*text, 1);
    } else {
      index = symbols::analyze(path, *text);
      if (!index) {
        ++outcome.skipped_files;
        continue;
      }
    }

    for (const TagRun& run : runs) {
      for (std::size_t i = run.begin; i < run.end; ++i) {
        const scan::Tag& tag = scan.tags[i];
        const auto priority = priorities.find(tag.id);
        if (priority == priorities.end()) continue;
        const std::optional<PlacementIssue> issue =
            markdown ? markdown_issue(content, tag) : code_issue(*index, tag, banner);
        if (!issue) continue;
        trace::Finding& finding = outcome.findings.emplace_back();
        finding.code = trace::MISPLACED_TAG;
        finding.message = messages.get(*issue, tag.stage);
        finding.requirement_id = tag.id;
        finding.stage = tag.stage;
        finding.path = tag.path;
        finding.line = tag.line;
        finding.criterion = criterion;
        finding.severity = priority->second;
      }
    }
  }
  return outcome;
}

StageClass stage_class(std::string_view stage) {
  if (stage == "impl") return StageClass::Declaration;
  if (stage == "unit" || stage == "int") return StageClass::Test;
  return StageClass::Documentation;
}

std::string_view class_description(StageClass stage_class) {
  switch (stage_class) {
    case StageClass::Documentation:
      return "a documented item or documentation context";
    case StageClass::Declaration:
      return "a function, type, or value declaration";
    case StageClass::Test:
      return "a function, type, module, or block that can hold a test";
  }
  return {};
}

bool item_fits(StageClass stage_class, symbols::ItemKind kind) {
  // A test needs something that can hold it; a bare constant cannot.
  return stage_class != StageClass::Test || kind != symbols::ItemKind::ValueDeclaration;
}

std::optional<PlacementIssue> code_issue(const symbols::FileSymbols& index, const scan::Tag& tag,
                                         ModuleBannerSetting module_banner) {
  const StageClass cls = stage_class(tag.stage);
  // The item's name is spelled only for the message, and only as far as the
  // message shows it.
  if (const std::optional<std::size_t> attached = index.attached_symbol(tag.line)) {
    if (item_fits(cls, index.symbols[*attached].kind)) return std::nullopt;
    return PlacementIssue{PlacementIssue::Kind::WrongItem, index.item(*attached, kShownNameChars)};
  }
  // The banner rule only applies to tags that attach to nothing: a header tag
  // directly above the first item is judged by that item instead.
  if (!index.in_header(tag.line)) return PlacementIssue{PlacementIssue::Kind::NotAttached, {}};
  if (cls == StageClass::Documentation || module_banner == ModuleBannerSetting::Accept)
    return std::nullopt;
  return PlacementIssue{PlacementIssue::Kind::ModuleBanner, {}};
}

bool is_markdown_file(std::string_view path, const manifest::Manifest& manifest) {
  // Judged by extension alone: a custom extension of the markdown family makes
  // even a file the scan read as CMake ("CMakeLists.txt" with .txt mapped) a
  // Markdown file here.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto ext = scan::file_extension(name);
  if (!ext) return false;
  const std::string lower = text::ascii_lower(*ext);
  if (lower == "md" || lower == "markdown") return true;
  const auto it = manifest.extensions.find(lower);
  return it != manifest.extensions.end() && it->second == scan::ScanLanguage::Markdown;
}

std::vector<std::size_t> markdown_content_lines(std::string_view text) {
  return content_lines(text, std::numeric_limits<std::size_t>::max());
}

bool line_without_prose(std::string_view line) {
  // Bracket characters are ASCII, so a byte walk never splits a character.
  std::string kept;
  std::size_t depth = 0;
  for (const char c : line) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  const std::string stripped = remove_all(remove_all(kept, "<!--"), "-->");
  return text::trim(stripped).empty();
}

std::optional<PlacementIssue> markdown_issue(const std::vector<std::size_t>& content_lines,
                                             const scan::Tag& tag) {
  if (stage_class(tag.stage) != StageClass::Documentation)
    return PlacementIssue{PlacementIssue::Kind::MarkdownCodeStage, {}};
  // One prose line anywhere in the file is enough context for a doc tag.
  if (content_lines.empty()) return PlacementIssue{PlacementIssue::Kind::MarkdownNoContent, {}};
  return std::nullopt;
}

std::string issue_message(const PlacementIssue& issue, std::string_view stage,
                          StageClass stage_class) {
  const std::string_view description = class_description(stage_class);
  switch (issue.kind) {
    case PlacementIssue::Kind::NotAttached:
      return fmt::format(
          "{} tag is not attached to an evidence item: {} must start on this line or directly "
          "below it, separated only by blank, comment, or attribute lines",
          stage, description);
    case PlacementIssue::Kind::ModuleBanner:
      return fmt::format(
          "{} tag sits in the file's comment header, attached to no item; a module banner is not "
          "{} evidence (allow it with [placement].module_banner = \"accept\")",
          stage, stage);
    case PlacementIssue::Kind::WrongItem: {
      const symbols::Item item = issue.item.value_or(symbols::Item{});
      return fmt::format(
          "{} tag attaches to `{}` at line {}, which is a {}; {} evidence must be {}", stage,
          item.name, item.line, symbols::label(item.kind), stage, description);
    }
    case PlacementIssue::Kind::MarkdownCodeStage:
      return fmt::format(
          "{} tag is in a Markdown file, which carries no code items; only doc and custom-stage "
          "evidence lives in prose",
          stage);
    case PlacementIssue::Kind::MarkdownNoContent:
      return fmt::format("{} tag has no documentation content around it", stage);
  }
  return {};
}

}  // namespace placement
