/*
 * Renders the JSON report in two passes. make_doc turns the trace into a JsonDoc tree, and
 * write_doc walks that tree through a Writer that produces the indented text. The tree holds only
 * string_views and spans into the TraceReport, the shown and finding pointers and the
 * ReportFilter, so all of them must stay alive until build_json_doc returns. The three public
 * functions differ only in which findings they pass and whether they pass a filter; all of them
 * end in build_json_doc.
 */
#include "output.hpp"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "text.hpp"

namespace output {

namespace {

// The report as a tree of views into the trace, members in written order.
// Made for one rendering; nothing here outlives the TraceReport.

struct JsonSummary {
  std::uint64_t requirement_count = 0;
  std::uint64_t complete_count = 0;
  std::uint64_t incomplete_count = 0;
  std::uint64_t finding_count = 0;
  // A std::map keyed by string_view compares bytes as unsigned values, so countsByType comes out
  // in byte order of the type names; the keys view the trace's own type strings.
  std::map<std::string_view, std::uint64_t> counts_by_type;
};

struct JsonFilter {
  std::span<const std::string> groups;
  std::span<const std::string> ids;
  // Views of the caller's filter vectors, written out as they stand.
  std::span<const std::string> effective_ids;
};

struct JsonTagEvidence {
  std::string_view path;
  std::uint64_t line = 0;
};
struct JsonSignoffEvidence {
  std::string_view url;
};
using JsonEvidence = std::variant<JsonTagEvidence, JsonSignoffEvidence>;

struct JsonStage {
  bool complete = false;
  std::vector<JsonEvidence> evidence;
};

struct JsonRequirement {
  std::string_view id;
  std::optional<std::string_view> title;
  std::optional<std::string_view> type;
  std::span<const std::string> required_stages;
  // Pairs in the order the trace's stages iterate, which is the order the stages object is written
  // in.
  std::vector<std::pair<std::string_view, JsonStage>> stages;
};

struct JsonFinding {
  std::string_view code;
  std::string_view severity;
  std::optional<std::string_view> requirement_id;
  std::optional<std::string_view> stage;
  std::optional<std::string_view> criterion;
  std::optional<std::string_view> path;
  std::optional<std::uint64_t> line;
  std::optional<std::string_view> suggested_revision;
  std::string_view message;
};

struct JsonDoc {
  std::uint32_t schema_version = 1;
  JsonSummary summary;
  std::optional<JsonFilter> filter;
  std::vector<JsonRequirement> requirements;
  std::vector<JsonFinding> findings;
};

// Turns an optional text into an optional view of that same text, so the view is valid only as
// long as `s` is.
template <typename Text>
std::optional<std::string_view> view(const std::optional<Text>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// --- Building the tree -----------------------------------------------------

void count_requirement(JsonSummary& s, const trace::RequirementTrace& r) {
  ++s.requirement_count;
  if (r.is_complete()) ++s.complete_count;
  // A requirement without a type adds to no type count, so countsByType can stay empty and be left
  // out.
  if (r.type) ++s.counts_by_type[*r.type];
}

JsonRequirement make_requirement(const trace::RequirementTrace& r) {
  JsonRequirement out;
  out.id = r.id;
  out.title = view(r.title);
  out.type = view(r.type);
  out.required_stages = r.required_stages;
  out.stages.reserve(r.stages.size());
  for (const auto& [name, stage] : r.stages) {
    JsonStage js;
    js.complete = stage.complete;
    js.evidence.reserve(stage.evidence.size());
    for (const auto& e : stage.evidence) {
      // Evidence is either a tag or a sign-off; the branch keeps the trace's evidence order and
      // only changes its shape.
      if (const auto* tag = std::get_if<trace::Evidence::Tag>(&e.value)) {
        js.evidence.emplace_back(JsonTagEvidence{tag->path, tag->line});
      } else {
        js.evidence.emplace_back(
            JsonSignoffEvidence{std::get<trace::Evidence::Signoff>(e.value).url});
      }
    }
    out.stages.emplace_back(name, std::move(js));
  }
  return out;
}

JsonFinding make_finding(const trace::Finding& f) {
  JsonFinding out;
  out.code = f.code;
  out.severity = manifest::priority_name(f.severity);
  out.requirement_id = view(f.requirement_id);
  out.stage = view(f.stage);
  out.criterion = view(f.criterion);
  out.path = view(f.path);
  if (f.line) out.line = *f.line;
  out.suggested_revision = view(f.suggested_revision);
  out.message = f.message;
  return out;
}

JsonDoc make_doc(const trace::TraceReport& report,
                 const std::vector<const trace::RequirementTrace*>& shown,
                 const std::vector<const trace::Finding*>& findings, const ReportFilter* filter) {
  JsonDoc doc;
  // A filtered report counts what it shows; an unfiltered one the whole trace.
  if (filter) {
    // Only the shown requirements are counted, so the counts match the listed ones, whatever the
    // whole trace holds.
    for (const auto* r : shown) count_requirement(doc.summary, *r);
    doc.filter = JsonFilter{filter->groups, filter->ids, filter->effective_ids};
  } else {
    for (const auto& r : report.requirements) count_requirement(doc.summary, r);
  }
  // Derived rather than counted: complete_count only grows on a requirement that was also counted,
  // so this cannot wrap; for example, 5 counted with 3 complete gives 2.
  doc.summary.incomplete_count = doc.summary.requirement_count - doc.summary.complete_count;
  // The number of findings passed in, whether or not a filter is given.
  doc.summary.finding_count = findings.size();

  doc.requirements.reserve(shown.size());
  // Requirements and findings keep the caller's order.
  for (const auto* r : shown) doc.requirements.push_back(make_requirement(*r));
  doc.findings.reserve(findings.size());
  for (const auto* f : findings) doc.findings.push_back(make_finding(*f));
  return doc;
}

// --- Writing ---------------------------------------------------------------

// A pretty writer for exactly this layout. It tracks, per open container,
// whether a member has been written, so that an empty container closes on
// its own line as [] or {} and a filled one closes on a new line.
class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    // Writes the comma that separates this member from the one before, if any, then starts the
    // member on its own indented line. after_key_ then keeps the value on the key's line.
    next_member();
    quoted(k);
    out_ += ": ";
    after_key_ = true;
  }

  void value(std::string_view s) {
    before_value();
    quoted(s);
  }
  void value(std::uint64_t n) {
    before_value();
    // The largest uint64 has 20 decimal digits, so 24 bytes always hold it and to_chars cannot
    // fail here.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, res.ptr);
  }
  void value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }

  // Shorthands for a member with a scalar value.
  void member(std::string_view k, std::string_view s) {
    key(k);
    value(s);
  }
  void member(std::string_view k, std::uint64_t n) {
    key(k);
    value(n);
  }
  void flag_member(std::string_view k, bool b) {
    key(k);
    value(b);
  }
  void string_array(std::string_view k, std::span<const std::string> items) {
    key(k);
    begin_array();
    for (const auto& s : items) value(std::string_view(s));
    end_array();
  }

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket) {
    before_value();
    out_ += bracket;
    filled_.push_back(false);
  }
  void close(char bracket) {
    // The flag is popped before the newline, so the closing bracket is indented one level less
    // than the members and lines up with the line that opened it. An empty container writes no
    // newline and closes as [] or {}.
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) new_line();
    out_ += bracket;
  }
  // A value after a key stays on the key's line; an array element or the
  // root starts its own line, except the root, which starts the text.
  void before_value() {
    // A value right after a key takes no separator. An array element gets a comma and a newline.
    // The root, with no container open, gets neither.
    if (after_key_) {
      after_key_ = false;
    } else if (!filled_.empty()) {
      next_member();
    }
  }
  void next_member() {
    // The flag marks the container as filled, which is what later makes close() put its bracket on
    // a new line.
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    new_line();
  }
  void new_line() {
    out_ += '\n';
    // Two spaces per open container: a member of the root object is indented 2, a member of an
    // object inside it 4.
    out_.append(2 * filled_.size(), ' ');
  }

  void quoted(std::string_view s) {
    // Scan paths are decoded lossily before they get here; this keeps any
    // other text from putting ill-formed UTF-8 into the report.
    std::string repaired;
    // The repair runs before escaping, so the escape loop only ever sees well-formed UTF-8.
    if (!text::is_valid_utf8(s)) {
      repaired = text::lossy_utf8(s);
      s = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Bytes from 0x20 up, other than the quote and the backslash, are copied as whole runs
      // rather than one by one; non-ASCII bytes all pass here unchanged.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s, run, i - run);
      run = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
      }
    }
    // Copies the plain run left after the last escaped byte, or the whole string if nothing needed
    // escaping.
    out_.append(s, run, s.size() - run);
    out_ += '"';
  }

  std::string out_;
  std::vector<bool> filled_;  // one per open container
  bool after_key_ = false;
};

void write_summary(Writer& w, const JsonSummary& s) {
  w.key("summary");
  w.begin_object();
  w.member("requirementCount", s.requirement_count);
  w.member("completeCount", s.complete_count);
  w.member("incompleteCount", s.incomplete_count);
  w.member("findingCount", s.finding_count);
  // countsByType is left out entirely rather than written as {}.
  if (!s.counts_by_type.empty()) {
    w.key("countsByType");
    w.begin_object();
    for (const auto& [type, count] : s.counts_by_type) w.member(type, count);
    w.end_object();
  }
  w.end_object();
}

void write_filter(Writer& w, const JsonFilter& f) {
  w.key("filter");
  w.begin_object();
  w.string_array("groups", f.groups);
  w.string_array("ids", f.ids);
  w.string_array("effectiveIds", f.effective_ids);
  w.end_object();
}

void write_requirement(Writer& w, const JsonRequirement& r) {
  w.begin_object();
  w.member("id", r.id);
  if (r.title) w.member("title", *r.title);
  if (r.type) w.member("type", *r.type);
  w.string_array("requiredStages", r.required_stages);
  w.key("stages");
  w.begin_object();
  // Each stage name becomes a key of the stages object, in the order make_requirement stored them.
  for (const auto& [name, stage] : r.stages) {
    w.key(name);
    w.begin_object();
    w.flag_member("complete", stage.complete);
    w.key("evidence");
    w.begin_array();
    for (const auto& e : stage.evidence) {
      w.begin_object();
      if (const auto* tag = std::get_if<JsonTagEvidence>(&e)) {
        w.member("path", tag->path);
        w.member("line", tag->line);
      } else {
        // Anything that is not a tag is a sign-off; each shows only its url.
        w.member("url", std::get<JsonSignoffEvidence>(e).url);
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.end_object();
}

void write_finding(Writer& w, const JsonFinding& f) {
  w.begin_object();
  w.member("code", f.code);
  w.member("severity", f.severity);
  if (f.requirement_id) w.member("requirementId", *f.requirement_id);
  if (f.stage) w.member("stage", *f.stage);
  if (f.criterion) w.member("criterion", *f.criterion);
  if (f.path) w.member("path", *f.path);
  if (f.line) w.member("line", *f.line);
  if (f.suggested_revision) w.member("suggestedRevision", *f.suggested_revision);
  w.member("message", f.message);
  w.end_object();
}

std::string write_doc(const JsonDoc& doc) {
  Writer w;
  w.begin_object();
  // Widening to uint64 picks the number overload; a uint32 argument would convert equally well to
  // bool or uint64, making the call ambiguous.
  w.member("schemaVersion", std::uint64_t{doc.schema_version});
  write_summary(w, doc.summary);
  // The filter member is written only when a filter was given, which keeps the written order:
  // summary, then filter, then requirements.
  if (doc.filter) write_filter(w, *doc.filter);
  w.key("requirements");
  w.begin_array();
  for (const auto& r : doc.requirements) write_requirement(w, r);
  w.end_array();
  w.key("findings");
  w.begin_array();
  for (const auto& f : doc.findings) write_finding(w, f);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

std::string build_json_doc(const trace::TraceReport& report,
                           const std::vector<const trace::RequirementTrace*>& shown,
                           const std::vector<const trace::Finding*>& findings,
                           const ReportFilter* filter) {
  // Builds the whole view tree first, then writes it.
  return write_doc(make_doc(report, shown, findings, filter));
}

std::string report_json_selected(const trace::TraceReport& report,
                                 const std::vector<const trace::RequirementTrace*>& shown,
                                 const std::vector<const trace::Finding*>& findings) {
  // No filter, so the summary counts the whole trace, not just the shown requirements.
  return build_json_doc(report, shown, findings, nullptr);
}

std::string report_json(const trace::TraceReport& report,
                        const std::vector<const trace::RequirementTrace*>& shown) {
  // Every finding of the report, by address, in the report's order; the vector lives until the
  // text is returned, which is as long as the tree needs it.
  std::vector<const trace::Finding*> all;
  all.reserve(report.findings.size());
  for (const auto& f : report.findings) all.push_back(&f);
  return report_json_selected(report, shown, all);
}

}  // namespace output
