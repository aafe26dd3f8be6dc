// Glob compile and match: the input is a pattern, a NUL byte, and a path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? input : input.substr(nul + 1);
  if (const auto compiled = glob::Pattern::compile(pattern)) {
    (void)compiled->matches(path);
    // Every valid pattern matches itself when it holds no special character.
    if (pattern.find_first_of("*?[") == std::string_view::npos && !compiled->matches(pattern)) {
      __builtin_trap();
    }
  }
  return 0;
}
