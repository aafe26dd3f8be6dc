// Symbol indexes built by hand for the tests of the questions asked of an
// index: each name is appended to a text that the index borrows, and the
// index is finished, ready to answer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "symbols.hpp"

namespace test_support {

struct HandSymbol {
  std::string_view name;
  std::size_t start_line = 0;
  std::size_t end_line = 0;
  symbols::ItemKind kind = symbols::ItemKind::Function;
};

// An index with the text of its names; copies share that text. Read through
// it like a pointer: a FileSymbols copied out of a temporary one would
// borrow a text that is gone.
struct HandIndex {
  std::shared_ptr<const std::string> names;
  symbols::FileSymbols index;

  const symbols::FileSymbols& operator*() const { return index; }
  const symbols::FileSymbols* operator->() const { return &index; }
};

inline HandIndex by_hand(const std::vector<HandSymbol>& items,
                         const std::set<std::size_t>& annotation_lines,
                         const std::set<std::size_t>& blank_lines,
                         std::optional<std::size_t> first_code_line = std::nullopt) {
  std::string names;
  symbols::FileSymbols index;
  for (const HandSymbol& item : items) {
    index.symbols.push_back(symbols::Symbol{
        {names.size(), item.name.size()}, item.start_line, item.end_line, item.kind});
    names += item.name;
  }
  for (const std::size_t line : annotation_lines) index.annotation_lines.insert(line);
  for (const std::size_t line : blank_lines) index.blank_lines.insert(line);
  index.first_code_line = first_code_line;
  index.finish();
  HandIndex hand{std::make_shared<const std::string>(std::move(names)), std::move(index)};
  hand.index.text = *hand.names;
  return hand;
}

}  // namespace test_support
