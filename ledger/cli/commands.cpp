#include "commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "manifest.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "scan.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace cli {
namespace {

// The pipeline after a successful load: scan, placement, trace, merge. The
// placement check and the trace only read the scan and give the same report
// in either order; with the check first, its peak (one file's text and
// syntax tree) does not meet the trace's evidence, and the scan is gone
// before the findings are merged and the report is written.
trace::TraceReport trace_repository(const std::filesystem::path& root,
                                    const manifest::Manifest& manifest) {
  placement::PlacementOutcome placed;
  trace::TraceReport report;
  {
    scan::ScanResult scanned =
        scan::scan_repository(root, manifest.roots, manifest.exclude, manifest.extensions,
                              manifest.git, manifest::known_stages(manifest));
    placed = placement::check(root, manifest, scanned);
    report = trace::build_report(manifest, scanned);
  }
  trace::merge_findings(report, std::move(placed.findings));
  return report;
}

// Whether tab and line feed are escaped too.
enum class LineBreaks : bool { escape, keep };

// Paths, identifiers, titles and messages (manifest errors quote manifest
// values) come from the repository and may hold control characters. Escaped,
// they cannot drive the terminal: C0 controls and DEL as \x1b, C1 controls
// (U+0080 to U+009F, which terminals may obey as well) as \u{9b}, carriage
// return, which would let a text write over the line before it, as \r. With
// LineBreaks::escape, tab and line feed become \t and \n, so each record
// stays on its own line; with LineBreaks::keep they pass, as a multi-line
// message needs (the manifest's own values come in it with their line
// breaks escaped already). Every other byte stays as it is.
std::string printable(std::string_view value, LineBreaks breaks = LineBreaks::escape) {
  return text::escape_controls(
      value, breaks == LineBreaks::keep ? text::Controls::all_but_layout : text::Controls::all);
}

CommandResult manifest_failure(const manifest::ManifestError& error) {
  return {Outcome::manifest_error, "", printable(error.message, LineBreaks::keep) + "\n"};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += printable(name);
  }
  return out;
}

std::vector<const trace::RequirementTrace*> all_requirements(const trace::TraceReport& report) {
  std::vector<const trace::RequirementTrace*> shown;
  shown.reserve(report.requirements.size());
  for (const auto& requirement : report.requirements) shown.push_back(&requirement);
  return shown;
}

bool has_evidence(const trace::RequirementTrace& requirement, const std::string& stage) {
  const auto found = requirement.stages.find(stage);
  return found != requirement.stages.end() && found->second.complete;
}

bool is_required(const trace::RequirementTrace& requirement, const std::string& stage) {
  return std::find(requirement.required_stages.begin(), requirement.required_stages.end(), stage) !=
         requirement.required_stages.end();
}

// "<code> [<severity>] <path>:<line> <requirement> <stage>: <message>", with
// the parts the finding lacks left out.
std::string finding_line(const trace::Finding& finding) {
  std::string line =
      fmt::format("{} [{}]", finding.code, manifest::priority_name(finding.severity));
  if (finding.path) {
    line += ' ';
    line += printable(*finding.path);
    if (finding.line) line += fmt::format(":{}", *finding.line);
  }
  if (finding.requirement_id) {
    line += ' ';
    line += printable(*finding.requirement_id);
  }
  if (finding.stage) {
    line += ' ';
    line += printable(*finding.stage);
  }
  line += ": ";
  line += printable(finding.message);
  line += '\n';
  return line;
}

std::string evidence_line(const trace::Evidence& evidence) {
  if (const auto* tag = std::get_if<trace::Evidence::Tag>(&evidence.value)) {
    return fmt::format("    {}:{}\n", printable(tag->path), tag->line);
  }
  return fmt::format("    {}\n", printable(std::get<trace::Evidence::Signoff>(evidence.value).url));
}

std::string stage_block(const trace::RequirementTrace& requirement, const std::string& stage) {
  const auto found = requirement.stages.find(stage);
  const bool complete = found != requirement.stages.end() && found->second.complete;
  std::string block;
  if (complete) {
    block = fmt::format("  [OK] {}\n", printable(stage));
  } else if (is_required(requirement, stage)) {
    block = fmt::format("  [MISSING] {} (required)\n", printable(stage));
  } else {
    block = fmt::format("  [--] {} (not required)\n", printable(stage));
  }
  if (found != requirement.stages.end()) {
    for (const auto& evidence : found->second.evidence) block += evidence_line(evidence);
  }
  return block;
}

// "<id>  required: <stages>  complete" or "...  missing: <stages>".
std::string list_line(const trace::RequirementTrace& requirement) {
  std::vector<std::string> missing;
  for (const auto& stage : requirement.required_stages) {
    if (!has_evidence(requirement, stage)) missing.push_back(stage);
  }
  const std::string required =
      requirement.required_stages.empty() ? "(none)" : joined(requirement.required_stages);
  const std::string state = missing.empty() ? "complete" : "missing: " + joined(missing);
  return fmt::format("{}  required: {}  {}\n", printable(requirement.id), required, state);
}

}  // namespace

CommandResult run_check(const std::filesystem::path& root, Format format) {
  auto loaded = manifest::load(root);
  if (!loaded) return manifest_failure(loaded.error());
  const trace::TraceReport report = trace_repository(root, *loaded);

  CommandResult result;
  result.outcome = report.findings.empty() ? Outcome::ok : Outcome::incomplete;
  if (format == Format::json) {
    result.out = output::report_json(report, all_requirements(report)) + "\n";
    return result;
  }
  for (const auto& finding : report.findings) result.out += finding_line(finding);
  const trace::Summary summary = trace::summarize(report);
  result.out += fmt::format("requirements: {}, complete: {}, incomplete: {}, findings: {}\n",
                            summary.requirement_count, summary.complete_count,
                            summary.incomplete_count, summary.finding_count);
  return result;
}

CommandResult run_trace(const std::filesystem::path& root, std::string_view id) {
  auto loaded = manifest::load(root);
  if (!loaded) return manifest_failure(loaded.error());
  const auto undeclared = [&] {
    return CommandResult{Outcome::undeclared_id, "",
                         fmt::format("lineage-ledger: requirement '{}' is not declared in {}\n",
                                     printable(id), manifest::MANIFEST_FILE_NAME)};
  };
  // Refused before the scan: an undeclared identifier has nothing to trace.
  const auto& declared = loaded->requirements;
  if (std::none_of(declared.begin(), declared.end(),
                   [&](const manifest::Requirement& r) { return r.id == id; })) {
    return undeclared();
  }
  const trace::TraceReport report = trace_repository(root, *loaded);
  const auto found = std::find_if(report.requirements.begin(), report.requirements.end(),
                                  [&](const trace::RequirementTrace& r) { return r.id == id; });
  if (found == report.requirements.end()) return undeclared();

  CommandResult result;
  result.outcome = found->is_complete() ? Outcome::ok : Outcome::incomplete;
  result.out = printable(found->id);
  if (found->title) result.out += ": " + printable(*found->title);
  result.out += '\n';
  for (const auto& stage : report.stages) result.out += stage_block(*found, stage);
  return result;
}

CommandResult run_list(const std::filesystem::path& root, Format format,
                       const std::optional<std::string>& missing_stage) {
  auto loaded = manifest::load(root);
  if (!loaded) return manifest_failure(loaded.error());
  // Refused before the scan, naming the stages that would have been accepted.
  if (missing_stage && !manifest::known_stages(*loaded).contains(*missing_stage)) {
    return {Outcome::usage_error, "",
            fmt::format("lineage-ledger: unknown stage '{}' for --missing (known stages: {})\n",
                        printable(*missing_stage), joined(manifest::stage_order(*loaded)))};
  }
  const trace::TraceReport report = trace_repository(root, *loaded);

  std::vector<const trace::RequirementTrace*> shown;
  for (const auto& requirement : report.requirements) {
    if (!missing_stage ||
        (is_required(requirement, *missing_stage) && !has_evidence(requirement, *missing_stage))) {
      shown.push_back(&requirement);
    }
  }
  CommandResult result;
  if (format == Format::json) {
    result.out = output::report_json(report, shown) + "\n";
  } else {
    for (const auto* requirement : shown) result.out += list_line(*requirement);
  }
  return result;
}

std::string printable_argument(std::string_view arg) {
  return printable(arg);
}

}  // namespace cli
