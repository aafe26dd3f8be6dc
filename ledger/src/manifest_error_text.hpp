// The reader's error text. Takes the manifest text and a failure (what it
// points at, as toml++ positions, and the reason); gives the complete text:
// the position, a gutter, the source line, carets under the pointed text and
// the reason, every line ending with a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace manifest::detail {

// A failure: where it points (a half-open range of toml++ positions, columns
// in code points), the reason, and the dotted path of keys that led there for
// the rare case where no position is known.
struct Failure {
  toml::source_region where;
  std::string reason;
  std::string path;
};

// The toml++ position (line, column in code points) of a byte offset. Only
// used to report a failure, so the linear count does not matter.
toml::source_position position_of(std::string_view text, std::size_t offset);

// The byte offset reached from `pos` by stepping over `count` code points.
std::size_t skip_chars(std::string_view line, std::size_t pos, std::size_t count);

// The complete error text for `f` in the manifest text `source`.
std::string render(std::string_view source, const Failure& f);

}  // namespace manifest::detail
