// The placement check: judges where each tag of a declared requirement sits
// (in code against the item its line attaches to, in Markdown by stage class
// and the presence of prose) and gives misplaced_tag findings plus the count
// of code files that could not be analysed. Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finding.hpp"
#include "manifest.hpp"
#include "placement_settings.hpp"
#include "scan.hpp"
#include "symbols.hpp"

namespace placement {

struct PlacementOutcome {
  // All misplaced_tag; by path (bytes), then by the name the file was read
  // by, then in scan order.
  std::vector<trace::Finding> findings;
  // Files other than Markdown that hold tags of declared requirements, could
  // be read, and got no symbol index (no grammar, or a syntax error).
  std::size_t skipped_files = 0;
};

// What kind of evidence a stage needs: "impl" a declaration, "unit" and
// "int" a test holder, every other stage (doc, custom) documentation.
enum class StageClass : std::uint8_t { Documentation, Declaration, Test };

struct PlacementIssue {
  enum class Kind : std::uint8_t {
    NotAttached,
    ModuleBanner,
    WrongItem,
    MarkdownCodeStage,
    MarkdownNoContent,
  };
  Kind kind = Kind::NotAttached;
  // WrongItem only: the item as its message shows it, a name of more than
  // 200 characters cut to 200 and an ellipsis.
  std::optional<symbols::Item> item;
  bool operator==(const PlacementIssue&) const = default;
};

// Judges every tag of a declared requirement. `root` is the repository root
// given to manifest::load; each tagged file is read once, beneath root, at the
// tag's path (or at the name the scan recorded for it in native_names):
// paths that are absolute or resolve outside the root are never read. Files
// that cannot be read are passed over without a finding. Both inputs are
// only read. With enforce Off nothing is read at all.
PlacementOutcome check(const std::filesystem::path& root, const manifest::Manifest& manifest,
                       const scan::ScanResult& scan);

StageClass stage_class(std::string_view stage);
std::string_view class_description(StageClass stage_class);
// Only Test refuses an item, and only a ValueDeclaration.
bool item_fits(StageClass stage_class, symbols::ItemKind kind);
// Nothing when the tag is well placed in the code file indexed by `index`.
std::optional<PlacementIssue> code_issue(const symbols::FileSymbols& index, const scan::Tag& tag,
                                         ModuleBannerSetting module_banner);
// "md", "markdown" (any case), or a custom extension of the markdown family.
bool is_markdown_file(std::string_view path, const manifest::Manifest& manifest);
// 1-based numbers of the lines that hold prose, ascending.
std::vector<std::size_t> markdown_content_lines(std::string_view text);
// True when nothing but bracketed text, HTML comment markers and white space
// stands on the line.
bool line_without_prose(std::string_view line);
std::optional<PlacementIssue> markdown_issue(const std::vector<std::size_t>& content_lines,
                                             const scan::Tag& tag);
std::string issue_message(const PlacementIssue& issue, std::string_view stage,
                          StageClass stage_class);

}  // namespace placement
