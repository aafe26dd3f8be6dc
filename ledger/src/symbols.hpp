// The syntax symbol index of one code file: parses the text with its
// tree-sitter grammar and records its items (functions, types, modules,
// blocks, value declarations, statements) with line ranges, plus its
// annotation and blank lines. A file with any syntax error gets no index.
// The index owns plain copies; no tree-sitter handle outlives analyze().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace symbols {

enum class SymbolLanguage : std::uint8_t {
  Rust,
  Python,
  Cpp,
  JavaScript,
  TypeScript,
  Tsx,
  Bash,
  PowerShell,
  Yaml,
  CMake,
};

enum class ItemKind : std::uint8_t { Function, TypeModuleBlock, ValueDeclaration, Statement };

// "function", "type, module, or block", "value declaration", "statement".
std::string_view label(ItemKind kind);

struct Symbol {
  std::string name;
  std::size_t start_line = 0;  // 1-based
  std::size_t end_line = 0;    // 1-based, inclusive
  ItemKind kind = ItemKind::Function;
  bool opens_scope = false;
  bool operator==(const Symbol&) const = default;
};

struct Item {
  std::string name;
  ItemKind kind = ItemKind::Function;
  std::size_t line = 0;
  bool operator==(const Item&) const = default;
};

struct FileSymbols {
  std::vector<Symbol> symbols;  // walk order: parents first, siblings in source order
  std::set<std::size_t> annotation_lines;
  std::set<std::size_t> blank_lines;
  std::optional<std::size_t> first_code_line;
  bool has_error = false;

  // The item a 1-based line attaches to: the innermost enclosing symbol or
  // the next one below, separated only by blank and annotation lines.
  std::optional<Item> attached_item(std::size_t line) const;
  // True when the line lies before the first line of code.
  bool in_header(std::size_t line) const;
};

// By the file name of a '/'-separated repository path; custom extensions of
// the manifest are never consulted.
std::optional<SymbolLanguage> language_for_path(std::string_view path);

// The index, or nothing when the path has no symbol language, the text does
// not parse, or the tree holds any syntax error.
std::optional<FileSymbols> analyze(std::string_view path, std::string_view text);

// The index of `text` whether or not the tree has errors (has_error tells).
std::optional<FileSymbols> parse_file(std::string_view text, SymbolLanguage language);

}  // namespace symbols
