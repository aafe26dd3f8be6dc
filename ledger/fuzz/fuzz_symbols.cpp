// The symbol index on arbitrary text for every grammar, beside the index of
// a whole parse of the same text. The first byte picks the language by file
// name; the rest is the file's text, made valid UTF-8 as the scan would have
// required.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "symbols.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 10> kPaths{
      "a.rs",  "a.py", "a.cpp", "a.js",   "a.ts",
      "a.tsx", "a.sh", "a.ps1", "a.yaml", "CMakeLists.txt"};
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % kPaths.size()];
  const std::string text =
      text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const auto index = symbols::analyze(path, text);
  // analyze stops a parse once its tree is certain to hold an error. Parsed
  // whole, under the same budgets, a text whose tree is clean must therefore
  // have an index, and the same one.
  if (const auto language = symbols::language_for_path(path)) {
    const auto whole = symbols::parse_file(text, *language);
    if (whole.has_value() && !whole->has_error) {
      if (!index.has_value() || index->symbols != whole->symbols) std::abort();
    } else if (index.has_value()) {
      std::abort();
    }
  }
  if (index) {
    // Every question must be answerable for every line, and one past the end.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 2;
    for (std::size_t line = 1; line <= lines; ++line) {
      (void)index->attached_item(line);
      (void)index->in_header(line);
    }
  }
  return 0;
}
