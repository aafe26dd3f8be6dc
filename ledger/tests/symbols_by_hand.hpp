// Symbol indexes built by hand for the tests of the questions asked of an
// index: each name is appended to the index's text, and the index is
// finished, ready to answer.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "symbols.hpp"

namespace test_support {

struct HandSymbol {
  std::string_view name;
  std::size_t start_line = 0;
  std::size_t end_line = 0;
  symbols::ItemKind kind = symbols::ItemKind::Function;
};

inline symbols::FileSymbols by_hand(const std::vector<HandSymbol>& items,
                                    const std::set<std::size_t>& annotation_lines,
                                    const std::set<std::size_t>& blank_lines,
                                    std::optional<std::size_t> first_code_line = std::nullopt) {
  symbols::FileSymbols index;
  for (const HandSymbol& item : items) {
    index.symbols.push_back(symbols::Symbol{
        {index.text.size(), item.name.size()}, item.start_line, item.end_line, item.kind});
    index.text += item.name;
  }
  for (const std::size_t line : annotation_lines) index.annotation_lines.insert(line);
  for (const std::size_t line : blank_lines) index.blank_lines.insert(line);
  index.first_code_line = first_code_line;
  index.finish();
  return index;
}

}  // namespace test_support
