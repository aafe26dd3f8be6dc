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
  std::vector<trace::Finding> findings;  // by path (byte order), then scan order
  std::size_t skipped_files = 0;
};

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
  std::optional<symbols::Item> item;  // WrongItem only
  bool operator==(const PlacementIssue&) const = default;
};

PlacementOutcome check(const std::filesystem::path& root, const manifest::Manifest& manifest,
                       const scan::ScanResult& scan);

StageClass stage_class(std::string_view stage);
std::string_view class_description(StageClass stage_class);
bool item_fits(StageClass stage_class, symbols::ItemKind kind);
std::optional<PlacementIssue> code_issue(const symbols::FileSymbols& index, const scan::Tag& tag,
                                         ModuleBannerSetting module_banner);
bool is_markdown_file(std::string_view path, const manifest::Manifest& manifest);
std::vector<std::size_t> markdown_content_lines(std::string_view text);
bool line_without_prose(std::string_view line);
std::optional<PlacementIssue> markdown_issue(const std::vector<std::size_t>& content_lines,
                                             const scan::Tag& tag);
std::string issue_message(const PlacementIssue& issue, std::string_view stage,
                          StageClass stage_class);

}  // namespace placement
