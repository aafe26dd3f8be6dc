// The Markdown prose rules on arbitrary (valid UTF-8) text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "placement.hpp"
#include "text.hpp"

// Arbitrary bytes are made valid UTF-8 first, the only kind of text these rules get here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto lines = placement::markdown_content_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Content line numbers must rise strictly, so a repeat such as 3 after 3 traps.
    if (lines[i - 1] >= lines[i]) __builtin_trap();
  }
  (void)placement::line_without_prose(text);
  return 0;
}
