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
// the quadratic cost when one stage collects many tags. For the same reason
// an unstable sort gives what a stable one would, without a buffer as large
// as the list; the tags of one file come in line order, so the list is often
// sorted already.
void sort_unique(std::vector<Evidence>& evidence) {
  if (!std::is_sorted(evidence.begin(), evidence.end()))
    std::sort(evidence.begin(), evidence.end());
  evidence.erase(std::unique(evidence.begin(), evidence.end()), evidence.end());
}

// The evidence list of each (requirement, stage) pair, found through the
// requirement's slot. Consecutive tags usually name the same pair, so the
// last one found is tried first.
template <typename List>
class StageLists {
 public:
  using Table = std::vector<std::map<std::string, List, std::less<>>>;
  explicit StageLists(Table& table) : table_(table) {}

  List& at(std::size_t slot, std::string_view stage) {
    if (last_ && slot == last_slot_ && stage == last_stage_) return *last_;
    auto& stages = table_[slot];
    auto it = stages.find(stage);
    if (it == stages.end()) it = stages.emplace(std::string(stage), List{}).first;
    last_ = &it->second;
    last_slot_ = slot;
    last_stage_ = it->first;
    return *last_;
  }

 private:
  Table& table_;
  List* last_ = nullptr;  // map nodes stay where they are
  std::size_t last_slot_ = 0;
  std::string_view last_stage_;
};

Finding scan_finding(std::string_view code, text::SharedText message, text::SharedText path,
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

  // The requirement slot of each tag, or none when its id is undeclared;
  // consecutive tags usually name the same id.
  std::size_t last_slot = 0;
  const scan::Tag* last_tag = nullptr;
  const auto slot_of = [&](const scan::Tag& tag) -> std::optional<std::size_t> {
    if (last_tag && tag.id == last_tag->id) return last_slot;
    const auto it = declared.find(tag.id);
    if (it == declared.end()) return std::nullopt;
    last_tag = &tag;
    last_slot = it->second;
    return last_slot;
  };

  // Every list is sized before it is filled, so that a stage of millions of
  // tags holds no room to spare: first the items of each list are counted.
  std::vector<EvidenceByStage> table(requirements.size());
  std::size_t undeclared = 0;
  {
    std::vector<std::map<std::string, std::size_t, std::less<>>> sizes(requirements.size());
    StageLists<std::size_t> counts(sizes);
    for (const auto& tag : scan.tags) {
      if (const auto slot = slot_of(tag)) {
        ++counts.at(*slot, tag.stage);
      } else {
        ++undeclared;
      }
    }
    for (const auto& signoff : manifest.signoffs) {
      const auto it = declared.find(signoff.requirement);
      if (it == declared.end()) internal_error("signoff requirement declared");
      ++counts.at(it->second, signoff.stage);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      for (const auto& [stage, size] : sizes[i]) table[i][stage].reserve(size);
    }
  }

  // Sized for the findings of the scan; missing_stage findings, usually
  // few, are not known before the traces are built.
  std::vector<Finding> findings;
  findings.reserve(undeclared + scan.parse_errors.size() + scan.scan_errors.size());

  // One copy of each fixed message for all the findings that give it.
  const text::SharedText undeclared_message("Tag references an ID not declared in the manifest");
  const text::SharedText parse_message("Tag-shaped token does not match [stage->REQ-ID]");

  StageLists<std::vector<Evidence>> lists(table);
  for (const auto& tag : scan.tags) {
    const auto slot = slot_of(tag);
    if (!slot) {
      Finding f = scan_finding(UNDECLARED_ID, undeclared_message, tag.path, tag.line);
      f.requirement_id = tag.id;
      findings.push_back(std::move(f));
      continue;
    }
    lists.at(*slot, tag.stage).push_back(Evidence{Evidence::Tag{tag.path, tag.line}});
  }

  for (const auto& signoff : manifest.signoffs) {
    const auto it = declared.find(signoff.requirement);
    if (it == declared.end()) internal_error("signoff requirement declared");
    lists.at(it->second, signoff.stage).push_back(Evidence{Evidence::Signoff{signoff.url}});
  }

  for (const auto& e : scan.parse_errors) {
    findings.push_back(scan_finding(PARSE_ERROR, parse_message, e.path, e.line));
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
  if (report.findings.empty()) {
    report.findings = std::move(findings);  // no second list of them all
  } else {
    report.findings.reserve(report.findings.size() + findings.size());
    report.findings.insert(report.findings.end(), std::make_move_iterator(findings.begin()),
                           std::make_move_iterator(findings.end()));
  }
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
