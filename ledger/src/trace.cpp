#include "trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace trace {

namespace {

// Only reachable with a manifest that skipped validation; carrying on would
// produce a report that silently contradicts its own manifest.
[[noreturn]] void internal_error(std::string_view what) {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Equal evidence items are indistinguishable, so sorting first and dropping
// neighbours gives the same list as refusing duplicates on insertion, without
// the quadratic cost when one stage collects many tags.
void sort_unique(std::vector<Evidence>& evidence) {
  std::stable_sort(evidence.begin(), evidence.end());
  evidence.erase(std::unique(evidence.begin(), evidence.end()), evidence.end());
}

Finding scan_finding(std::string_view code, std::string message, text::SharedText path,
                     std::optional<std::size_t> line) {
  Finding f;
  f.code = code;
  f.message = std::move(message);
  f.path = std::move(path);
  f.line = line;
  f.severity = manifest::Priority::Must;
  return f;
}

}  // namespace

std::strong_ordering Evidence::operator<=>(const Evidence& other) const {
  // Alternative index first: every tag before every sign-off.
  return value <=> other.value;
}

bool RequirementTrace::is_complete() const {
  return std::all_of(required_stages.begin(), required_stages.end(), [&](const std::string& s) {
    const auto it = stages.find(s);
    return it != stages.end() && it->second.complete;
  });
}

std::string missing_stage_message(std::string_view stage) {
  if (stage == "doc") return "Requirement is missing documentation evidence";
  if (stage == "impl") return "Requirement is missing implementation evidence";
  if (stage == "unit") return "Requirement is missing unit test evidence";
  if (stage == "int") return "Requirement is missing integration test evidence";
  return fmt::format("Requirement is missing {} evidence", stage);
}

void sort_findings(std::vector<Finding>& findings) {
  // std::string and std::string_view compare as unsigned bytes; an empty
  // optional orders before any value.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.code, a.requirement_id, a.path, a.line, a.stage) <
           std::tie(b.code, b.requirement_id, b.path, b.line, b.stage);
  });
}

RequirementTrace trace_requirement(const manifest::Requirement& requirement,
                                   EvidenceByStage evidence,
                                   const std::vector<std::string>& stage_order,
                                   std::vector<Finding>& findings) {
  RequirementTrace out;
  out.id = requirement.id;
  out.title = requirement.title;
  out.type = requirement.type;
  out.required_stages = requirement.required_stages;

  for (const auto& stage : stage_order) {
    StageTrace st;
    if (auto it = evidence.find(stage); it != evidence.end()) {
      st.evidence = std::move(it->second);
      sort_unique(st.evidence);
    }
    st.complete = !st.evidence.empty();
    out.stages.insert_or_assign(stage, std::move(st));
  }

  for (const auto& stage : requirement.required_stages) {
    const auto it = out.stages.find(stage);
    if (it == out.stages.end()) internal_error("stage in map");
    if (it->second.complete) continue;
    Finding f;
    f.code = MISSING_STAGE;
    f.message = missing_stage_message(stage);
    f.requirement_id = requirement.id;
    f.stage = stage;
    f.severity = requirement.priority;
    findings.push_back(std::move(f));
  }
  return out;
}

TraceReport build_report(const manifest::Manifest& manifest, const scan::ScanResult& scan) {
  const auto& requirements = manifest.requirements;

  // The declared identifiers, each mapped to its slot in the evidence table.
  std::unordered_map<std::string_view, std::size_t> declared;
  declared.reserve(requirements.size());
  for (std::size_t i = 0; i < requirements.size(); ++i) declared.emplace(requirements[i].id, i);

  TraceReport report;
  report.stages = manifest::stage_order(manifest);

  std::vector<EvidenceByStage> table(requirements.size());
  std::vector<Finding> findings;

  for (const auto& tag : scan.tags) {
    const auto it = declared.find(tag.id);
    if (it == declared.end()) {
      Finding f = scan_finding(UNDECLARED_ID, "Tag references an ID not declared in the manifest",
                               tag.path, tag.line);
      f.requirement_id = tag.id;
      findings.push_back(std::move(f));
      continue;
    }
    auto& stages = table[it->second];
    auto slot = stages.find(tag.stage);
    if (slot == stages.end()) slot = stages.emplace(tag.stage, std::vector<Evidence>{}).first;
    slot->second.push_back(Evidence{Evidence::Tag{tag.path, tag.line}});
  }

  for (const auto& signoff : manifest.signoffs) {
    const auto it = declared.find(signoff.requirement);
    if (it == declared.end()) internal_error("signoff requirement declared");
    auto& stages = table[it->second];
    auto slot = stages.find(signoff.stage);
    if (slot == stages.end()) slot = stages.emplace(signoff.stage, std::vector<Evidence>{}).first;
    slot->second.push_back(Evidence{Evidence::Signoff{signoff.url}});
  }

  for (const auto& e : scan.parse_errors) {
    findings.push_back(scan_finding(PARSE_ERROR, "Tag-shaped token does not match [stage->REQ-ID]",
                                    e.path, e.line));
  }
  for (const auto& e : scan.scan_errors) {
    findings.push_back(scan_finding(SCAN_ERROR, e.message, e.path, std::nullopt));
  }

  report.requirements.reserve(requirements.size());
  for (std::size_t i = 0; i < requirements.size(); ++i) {
    report.requirements.push_back(
        trace_requirement(requirements[i], std::move(table[i]), report.stages, findings));
  }
  std::stable_sort(
      report.requirements.begin(), report.requirements.end(),
      [](const RequirementTrace& a, const RequirementTrace& b) { return a.id < b.id; });

  sort_findings(findings);
  report.findings = std::move(findings);
  report.groups = manifest.groups;
  report.reserved = 0;
  return report;
}

void merge_findings(TraceReport& report, std::vector<Finding> findings) {
  if (findings.empty()) return;
  report.findings.insert(report.findings.end(), std::make_move_iterator(findings.begin()),
                         std::make_move_iterator(findings.end()));
  sort_findings(report.findings);
}

Summary summarize(const TraceReport& report) {
  Summary s;
  s.requirement_count = report.requirements.size();
  s.complete_count = static_cast<std::size_t>(
      std::count_if(report.requirements.begin(), report.requirements.end(),
                    [](const RequirementTrace& r) { return r.is_complete(); }));
  s.incomplete_count = s.requirement_count - s.complete_count;
  s.finding_count = report.findings.size();
  return s;
}

}  // namespace trace
