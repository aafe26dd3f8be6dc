// The trace: from a Manifest and a ScanResult, the evidence per requirement
// and stage, each stage's completeness, and one sorted list of findings.
// Everything in a TraceReport is a copy, or shares the scan's immutable
// texts (paths, and the identifiers and stages of findings made for tags);
// it outlives its inputs. Never fails.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "finding.hpp"
#include "manifest.hpp"
#include "scan.hpp"

namespace trace {

// A tag position or a sign-off URL. Order: every tag before every sign-off;
// tags by path (bytes) then line; sign-offs by url (bytes).
struct Evidence {
  struct Tag {
    text::SharedText path;  // shared with the scan's records of its file
    std::size_t line = 0;
    auto operator<=>(const Tag&) const = default;
  };
  struct Signoff {
    text::SharedText url;
    auto operator<=>(const Signoff&) const = default;
  };
  std::variant<Tag, Signoff> value;

  bool operator==(const Evidence&) const = default;
  std::strong_ordering operator<=>(const Evidence&) const;
};

struct StageTrace {
  bool complete = false;           // evidence is not empty
  std::vector<Evidence> evidence;  // evidence order, no duplicates
};

struct RequirementTrace {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::vector<std::string> required_stages;
  std::map<std::string, StageTrace> stages;  // one per known stage, byte order

  // Every required stage has a complete entry.
  bool is_complete() const;
};

struct TraceReport {
  std::vector<RequirementTrace> requirements;  // byte order of id
  std::vector<Finding> findings;               // finding order
  std::vector<std::string> stages;             // the stage order
  std::vector<manifest::Group> groups;         // copy of the manifest's
  std::size_t reserved = 0;                    // set to 0, not read here
};

// One requirement's evidence as gathered from tags and sign-offs, by stage
// name; lists may be unsorted and hold duplicates.
using EvidenceByStage = std::map<std::string, std::vector<Evidence>, std::less<>>;

struct Summary {
  std::size_t requirement_count = 0;
  std::size_t complete_count = 0;
  std::size_t incomplete_count = 0;
  std::size_t finding_count = 0;
};

// The manifest must be validated: a sign-off naming an undeclared requirement
// or a required stage outside the stage order is an internal error that
// stops the process.
TraceReport build_report(const manifest::Manifest& manifest, const scan::ScanResult& scan);

// One requirement's trace: a StageTrace for every stage of `stage_order`
// (evidence under other names is dropped), evidence sorted and without
// duplicates. Appends a missing_stage finding for every entry of the
// requirement's required stages, repetitions included, that has no evidence.
RequirementTrace trace_requirement(const manifest::Requirement& requirement,
                                   EvidenceByStage evidence,
                                   const std::vector<std::string>& stage_order,
                                   std::vector<Finding>& findings);

// Appends the findings and sorts all again; an empty list changes nothing.
void merge_findings(TraceReport& report, std::vector<Finding> findings);

Summary summarize(const TraceReport& report);

// Stable; by code, requirement_id, path, line, stage (absent first).
void sort_findings(std::vector<Finding>& findings);

std::string missing_stage_message(std::string_view stage);

}  // namespace trace
