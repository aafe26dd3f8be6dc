// The JSON report, schemaVersion 1: takes a TraceReport and the requirements
// and findings to show, gives the report as pretty JSON text. Never fails.
//
// Members, in written order (? = left out when absent, never null):
//   schemaVersion (1), summary, filter? (only with a ReportFilter),
//   requirements [], findings []
//   summary:     requirementCount, completeCount, incompleteCount,
//                findingCount, countsByType? (type name -> count, byte order;
//                left out when no counted requirement has a type)
//   filter:      groups [], ids [], effectiveIds []
//   requirement: id, title?, type?, requiredStages [], stages {name: stage}
//                (every stage of the trace, byte order of the names)
//   stage:       complete, evidence [] ({path, line} or {url})
//   finding:     code, severity, requirementId?, stage?, criterion?, path?,
//                line?, suggestedRevision?, message
//
// Layout: two-space indentation per level, each member or element on its own
// line, "key": value with one space after the colon, [] and {} for empty
// containers, no newline after the final closing brace. Strings escape '"',
// '\\', \b \f \n \r \t and the other controls below U+0020 as \u00xx
// (lower-case hex); '/', DEL and non-ASCII are written as they are, and an
// ill-formed UTF-8 sequence as U+FFFD. Numbers are unsigned decimal.
#pragma once

#include <string>
#include <vector>

#include "trace.hpp"

namespace output {

// A caller's description of how it chose the shown requirements; copied into
// the report unchanged, never checked against what is shown.
struct ReportFilter {
  std::vector<std::string> groups;
  std::vector<std::string> ids;
  std::vector<std::string> effective_ids;
};

// Every finding of the report, in its order; no filter. The summary's
// requirement counts cover the whole report whichever requirements are shown.
// `shown` points into `report`, in the order to list.
std::string report_json(const trace::TraceReport& report,
                        const std::vector<const trace::RequirementTrace*>& shown);

// The given findings of the report, in the given order; no filter.
std::string report_json_selected(const trace::TraceReport& report,
                                 const std::vector<const trace::RequirementTrace*>& shown,
                                 const std::vector<const trace::Finding*>& findings);

// With a filter, the summary's requirement counts cover the shown
// requirements only and the filter is written; without one, as above.
// "findingCount" is always the number of findings given.
std::string build_json_doc(const trace::TraceReport& report,
                           const std::vector<const trace::RequirementTrace*>& shown,
                           const std::vector<const trace::Finding*>& findings,
                           const ReportFilter* filter);

}  // namespace output
