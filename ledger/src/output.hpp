// The JSON report, schemaVersion 1: the TraceReport written as pretty JSON
// (two-space indentation, ": " after keys, [] and {} when empty, absent
// members left out, never null, no final newline). The layout is fixed by
// the writer in output.cpp, where it is described member by member.
#pragma once

#include <string>
#include <vector>

#include "trace.hpp"

namespace output {

struct ReportFilter {
  std::vector<std::string> groups;
  std::vector<std::string> ids;
  std::vector<std::string> effective_ids;
};

// Every finding of the report, no filter.
std::string report_json(const trace::TraceReport& report,
                        const std::vector<const trace::RequirementTrace*>& shown);

std::string report_json_selected(const trace::TraceReport& report,
                                 const std::vector<const trace::RequirementTrace*>& shown,
                                 const std::vector<const trace::Finding*>& findings);

std::string build_json_doc(const trace::TraceReport& report,
                           const std::vector<const trace::RequirementTrace*>& shown,
                           const std::vector<const trace::Finding*>& findings,
                           const ReportFilter* filter);

}  // namespace output
