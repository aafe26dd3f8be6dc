// Comment extraction and the tag grammar on arbitrary text of every kind.
// The first byte picks the kind; the rest is the file's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file_kinds.hpp"
#include "manifest.hpp"
#include "scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto language = static_cast<scan::ScanLanguage>(data[0] % 9);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const manifest::StageSet known{"doc", "impl", "unit", "int", "qc"};
  scan::ScanResult result;
  scan::scan_text(text, language, "fuzz/input", known, result);
  for (const auto& tag : result.tags) {
    if (!known.contains(tag.stage) || !scan::is_requirement_id(tag.id)) __builtin_trap();
  }
  return 0;
}
