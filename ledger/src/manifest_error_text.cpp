#include "manifest_error_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "manifest_outline.hpp"
#include "text.hpp"

namespace manifest::detail {
namespace {

// Line `number` (from 1) without its line break; a carriage return right
// before the line feed belongs to the break; a byte-order mark is not part of
// line 1.
std::string_view source_line(std::string_view text, std::size_t number) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

toml::source_position position_of(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t lf = before.rfind('\n');
  std::string_view prefix = lf == std::string_view::npos ? before : before.substr(lf + 1);
  if (lf == std::string_view::npos && prefix.starts_with(kByteOrderMark)) {
    prefix.remove_prefix(kByteOrderMark.size());
  }
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  std::size_t column = 1;
  for (std::size_t pos = 0; pos < prefix.size(); ++column) text::decode_at(prefix, pos);
  return {static_cast<toml::source_index>(line), static_cast<toml::source_index>(column)};
}

std::size_t skip_chars(std::string_view line, std::size_t pos, std::size_t count) {
  for (; count > 0 && pos < line.size(); --count) text::decode_at(line, pos);
  return std::min(pos, line.size());
}

// Every line of the text stays one line on a terminal: a reason or a path
// may quote the manifest, so line breaks in them are escaped; the source
// line is shown with all its control characters escaped, as the command line
// shows them, and the carets line up under it as shown.
std::string render(std::string_view source, const Failure& f) {
  const auto one_line = [](std::string_view s) {
    return text::escape_controls(s, text::Controls::line_breaks);
  };
  const auto& begin = f.where.begin;
  if (!begin) {
    std::string out = one_line(f.reason) + "\n";
    if (!f.path.empty()) out += fmt::format("in `{}`\n", one_line(f.path));
    return out;
  }
  const std::string_view line = source_line(source, begin.line);
  const std::size_t first = skip_chars(line, 0, begin.column - 1);
  // The pointed text on this line: up to the region's end, or to the end of
  // the line when the region goes on below it.
  std::size_t last = first;
  if (f.where.end.line > begin.line) {
    last = line.size();
  } else if (f.where.end.line == begin.line && f.where.end.column > begin.column) {
    last = skip_chars(line, first, f.where.end.column - begin.column);
  }
  // A bare position points at the one character found there.
  if (last <= first && first < line.size()) last = skip_chars(line, first, 1);
  // Bytes that are not UTF-8 are shown as replacement characters.
  const auto shown = [](std::string_view s) {
    return text::escape_controls(text::lossy_utf8(s), text::Controls::all_but_tab);
  };
  const std::size_t column = text::char_count(text::lossy_utf8(line.substr(0, first))) + 1;
  const std::size_t indent = text::char_count(shown(line.substr(0, first))) + 1;
  const std::size_t carets = std::max<std::size_t>(
      1, text::escape_controls(line.substr(first, last - first), text::Controls::all_but_tab).size());
  const std::string number = std::to_string(begin.line);
  const std::string gutter(number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", number,
                     column, gutter, number, shown(line), gutter, std::string(indent, ' '),
                     std::string(carets, '^'), one_line(f.reason));
}

}  // namespace manifest::detail
