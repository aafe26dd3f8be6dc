// The symbol index's records and questions: which grammar a path takes,
// which item a tag's line attaches to, and the node operations the
// per-language rules are written with.
#include "symbols.hpp"

#include <fmt/format.h>

#include <utility>

#include "file_kinds.hpp"
#include "symbol_nodes.hpp"
#include "text.hpp"
#include "ts_handles.hpp"

namespace symbols {

namespace {

struct ExtensionLanguage {
  std::string_view extension;
  SymbolLanguage language;
};

// Separate from the scan's file kinds: TypeScript and TSX need their own
// grammars, and shell scripts split into Bash and PowerShell.
constexpr ExtensionLanguage kExtensions[] = {
    {"rs", SymbolLanguage::Rust},         {"py", SymbolLanguage::Python},
    {"c", SymbolLanguage::Cpp},           {"cc", SymbolLanguage::Cpp},
    {"cpp", SymbolLanguage::Cpp},         {"cxx", SymbolLanguage::Cpp},
    {"c++", SymbolLanguage::Cpp},         {"h", SymbolLanguage::Cpp},
    {"hh", SymbolLanguage::Cpp},          {"hpp", SymbolLanguage::Cpp},
    {"hxx", SymbolLanguage::Cpp},         {"h++", SymbolLanguage::Cpp},
    {"js", SymbolLanguage::JavaScript},   {"jsx", SymbolLanguage::JavaScript},
    {"mjs", SymbolLanguage::JavaScript},  {"cjs", SymbolLanguage::JavaScript},
    {"ts", SymbolLanguage::TypeScript},   {"mts", SymbolLanguage::TypeScript},
    {"cts", SymbolLanguage::TypeScript},  {"tsx", SymbolLanguage::Tsx},
    {"sh", SymbolLanguage::Bash},         {"bash", SymbolLanguage::Bash},
    {"ps1", SymbolLanguage::PowerShell},  {"psm1", SymbolLanguage::PowerShell},
    {"psd1", SymbolLanguage::PowerShell}, {"yml", SymbolLanguage::Yaml},
    {"yaml", SymbolLanguage::Yaml},       {"cmake", SymbolLanguage::CMake},
};

constexpr std::size_t kSnippetChars = 40;

}  // namespace

std::string_view label(ItemKind kind) {
  switch (kind) {
    case ItemKind::Function:
      return "function";
    case ItemKind::TypeModuleBlock:
      return "type, module, or block";
    case ItemKind::ValueDeclaration:
      return "value declaration";
    case ItemKind::Statement:
      return "statement";
  }
  return "";
}

std::optional<SymbolLanguage> language_for_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file_name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file_name == "CMakeLists.txt") return SymbolLanguage::CMake;

  const auto dotted = scan::file_extension(file_name);
  if (!dotted) return std::nullopt;
  const std::string extension = text::ascii_lower(*dotted);
  for (const auto& row : kExtensions) {
    if (row.extension == extension) return row.language;
  }
  return std::nullopt;
}

std::optional<Item> FileSymbols::attached_item(std::size_t line) const {
  const Symbol* enclosing = nullptr;
  const Symbol* following = nullptr;
  for (const Symbol& s : symbols) {
    // `>=` keeps the last recorded of equal starts; `<` the first.
    if (s.start_line <= line && line <= s.end_line &&
        (enclosing == nullptr || s.start_line >= enclosing->start_line)) {
      enclosing = &s;
    }
    if (s.start_line > line && (following == nullptr || s.start_line < following->start_line)) {
      following = &s;
    }
  }
  if (following != nullptr) {
    for (std::size_t gap = line + 1; gap < following->start_line; ++gap) {
      if (!blank_lines.contains(gap) && !annotation_lines.contains(gap)) {
        following = nullptr;
        break;
      }
    }
  }

  const Symbol* chosen = enclosing != nullptr ? enclosing : following;
  if (enclosing != nullptr && following != nullptr &&
      following->start_line <= enclosing->end_line) {
    if (following->kind != ItemKind::ValueDeclaration ||
        enclosing->kind == ItemKind::ValueDeclaration) {
      chosen = following;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return Item{chosen->name, chosen->kind, chosen->start_line};
}

bool FileSymbols::in_header(std::size_t line) const {
  return !first_code_line || line < *first_code_line;
}

SourceText::SourceText(std::string_view bytes)
    : bytes_(bytes), all_valid_(text::is_valid_utf8(bytes)) {}

std::string_view SourceText::slice(std::size_t start, std::size_t end) const {
  if (start > end || end > bytes_.size()) return {};
  const std::string_view part = bytes_.substr(start, end - start);
  if (!all_valid_) return text::is_valid_utf8(part) ? part : std::string_view{};
  const auto is_continuation = [this](std::size_t i) {
    return i < bytes_.size() && (static_cast<unsigned char>(bytes_[i]) & 0xC0) == 0x80;
  };
  return is_continuation(start) || is_continuation(end) ? std::string_view{} : part;
}

std::string_view node_text(TSNode node, const SourceText& text) {
  return text.slice(ts_node_start_byte(node), ts_node_end_byte(node));
}

LineRange node_lines(TSNode node) {
  return {std::size_t{ts_node_start_point(node).row} + 1,
          std::size_t{ts_node_end_point(node).row} + 1};
}

std::optional<std::string_view> field_text(TSNode node, TSFieldId field, const SourceText& text) {
  if (field == 0) return std::nullopt;
  const TSNode child = ts_node_child_by_field_id(node, field);
  if (ts_node_is_null(child)) return std::nullopt;
  return node_text(child, text);
}

std::optional<NameAndLines> name_and_lines(TSNode node, TSFieldId name_field,
                                           const SourceText& text) {
  const auto name = field_text(node, name_field, text);
  if (!name) return std::nullopt;
  return NameAndLines{*name, node_lines(node)};
}

std::optional<TSNode> child_of_kind(TSNode node, TSSymbol kind) {
  ts::Cursor cursor(node);
  for (bool more = cursor.first_child(); more; more = cursor.next_sibling()) {
    const TSNode child = cursor.node();
    if (ts_node_is_named(child) && ts_node_symbol(child) == kind) return child;
  }
  return std::nullopt;
}

// Reads no further into the first line than it must: past the 40th character
// only up to the next non-space one, which decides the cut. Nested nodes
// that share one long line (minified or generated code) would otherwise
// each read the whole rest of it. A carriage return before the line feed is
// white space, so trimming drops it with the rest.
std::string snippet_of(std::string_view node_text) {
  const auto at_line_end = [node_text](std::size_t pos) {
    return pos >= node_text.size() || node_text[pos] == '\n';
  };
  std::size_t pos = 0;
  while (!at_line_end(pos)) {
    std::size_t next = pos;
    if (!text::is_whitespace(text::decode_at(node_text, next))) break;
    pos = next;
  }
  const std::size_t begin = pos;
  std::size_t end = begin;  // just after the last non-space character
  std::size_t cut = begin;  // just after the 40th character
  for (std::size_t chars = 0; !at_line_end(pos); ++chars) {
    if (chars == kSnippetChars) cut = pos;
    if (text::is_whitespace(text::decode_at(node_text, pos))) continue;
    if (chars >= kSnippetChars) {
      return fmt::format("{}\u2026", node_text.substr(begin, cut - begin));
    }
    end = pos;
  }
  return std::string(node_text.substr(begin, end - begin));
}

std::string snippet(TSNode node, const SourceText& text) {
  return snippet_of(node_text(node, text));
}

void push_symbol(FileSymbols& index, std::string name, LineRange lines, ItemKind kind) {
  index.symbols.push_back(Symbol{std::move(name), lines.start, lines.end, kind, false});
}

void mark_annotation(TSNode node, FileSymbols& index) {
  const LineRange lines = node_lines(node);
  for (std::size_t line = lines.start; line <= lines.end; ++line) {
    index.annotation_lines.insert(index.annotation_lines.end(), line);
  }
}

namespace ts {

namespace {

struct GrammarEntry {
  SymbolLanguage language;
  const TSLanguage* (*entry)();
};

// CMake has no entry: its grammar is not built into this program.
constexpr GrammarEntry kGrammars[] = {
    {SymbolLanguage::Rust, tree_sitter_rust},
    {SymbolLanguage::Python, tree_sitter_python},
    {SymbolLanguage::Cpp, tree_sitter_cpp},
    {SymbolLanguage::JavaScript, tree_sitter_javascript},
    {SymbolLanguage::TypeScript, tree_sitter_typescript},
    {SymbolLanguage::Tsx, tree_sitter_tsx},
    {SymbolLanguage::Bash, tree_sitter_bash},
    {SymbolLanguage::PowerShell, tree_sitter_powershell},
    {SymbolLanguage::Yaml, tree_sitter_yaml},
};

}  // namespace

LanguagePtr grammar(SymbolLanguage language) {
  for (const GrammarEntry& g : kGrammars) {
    if (g.language == language) return LanguagePtr(g.entry());
  }
  return nullptr;
}

}  // namespace ts

}  // namespace symbols
