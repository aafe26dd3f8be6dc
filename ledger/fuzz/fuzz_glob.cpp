// Glob compile and match: the input is one or more patterns, each followed
// by a NUL byte, and then a path. Each pattern must compile exactly when the
// plain reference matcher's does and accept exactly what it accepts; the set
// of all of them must match when any of them does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/glob_reference.hpp"
#include "glob.hpp"

constexpr std::size_t kReferenceWork = 1u << 22;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> patterns;
  for (std::size_t nul; (nul = input.find('\0')) != std::string_view::npos;) {
    patterns.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  const std::string_view path = input;
  if (patterns.empty()) patterns.emplace_back(path);
  bool any = false;
  for (const std::string& pattern : patterns) {
    const auto compiled = glob::Pattern::compile(pattern);
    const auto reference = glob_reference::Pattern::compile(pattern);
    if (compiled.has_value() != reference.has_value()) __builtin_trap();
    if (!compiled) continue;
    const bool matches = compiled->matches(path);
    // The reference costs the product of the two lengths.
    if (pattern.size() * path.size() <= kReferenceWork && matches != reference->matches(path)) {
      __builtin_trap();
    }
    any = any || matches;
    // Every valid pattern matches itself when it holds no special character.
    if (pattern.find_first_of("*?[") == std::string::npos && !compiled->matches(pattern)) {
      __builtin_trap();
    }
  }
  if (glob::PatternSet::compile(patterns).matches(path) != any) __builtin_trap();
  return 0;
}
