// The manifest as read, before any value is judged. Takes the text of
// lineage-ledger.toml and gives a RawManifest, or the TOML reader's complete
// error text (header line, gutter, source line, carets, reason).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"

namespace manifest {

struct RawScan {
  std::optional<std::vector<std::string>> roots;
  std::optional<std::vector<std::string>> exclude;
  std::optional<std::map<std::string, std::string>> extensions;
  std::optional<std::string> git;
  bool operator==(const RawScan&) const = default;
};

struct RawPolicy {
  std::optional<std::vector<std::string>> required_stages;
  bool operator==(const RawPolicy&) const = default;
};

struct RawPlacement {
  std::optional<std::string> enforce;
  std::optional<std::string> module_banner;
  bool operator==(const RawPlacement&) const = default;
};

struct RawRequirement {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> required_stages;
  std::optional<std::string> priority;
  bool operator==(const RawRequirement&) const = default;
};

struct RawTypeDef {
  std::optional<std::string> description;
  bool operator==(const RawTypeDef&) const = default;
};

struct RawStageDef {
  std::optional<std::string> description;
  bool operator==(const RawStageDef&) const = default;
};

struct RawGroup {
  std::string name;
  std::vector<std::string> requirements;
  bool operator==(const RawGroup&) const = default;
};

struct RawSignoff {
  std::string requirement;
  std::string stage;
  std::string url;
  bool operator==(const RawSignoff&) const = default;
};

struct RawManifest {
  std::optional<RawScan> scan;
  std::optional<RawPolicy> policy;
  std::vector<RawRequirement> requirements;
  std::map<std::string, RawTypeDef> types;    // byte order of the key
  std::map<std::string, RawStageDef> stages;  // byte order of the key
  std::vector<RawSignoff> signoffs;
  std::vector<RawGroup> groups;
  std::optional<RawPlacement> placement;
  bool operator==(const RawManifest&) const = default;
};

// A text in double quotes with quotes, backslashes and control characters
// (C0, DEL, C1) escaped, so that it stays on one line: "a\"b\n\u{1}".
std::string quote_text(std::string_view text);

// Parses TOML text into a RawManifest. The error is the reader's complete
// error text, every line ending with a line feed. Never throws.
util::Expected<RawManifest, std::string> read_raw(std::string_view text);

namespace detail {
struct Limits;
// read_raw with budgets of the caller's choosing, for tests that reach them
// with small texts.
util::Expected<RawManifest, std::string> read_raw(std::string_view text, const Limits& limits);
}  // namespace detail

}  // namespace manifest
