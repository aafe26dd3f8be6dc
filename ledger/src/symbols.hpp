// The syntax symbol index of one code file: parses the text with its
// tree-sitter grammar and records its items (functions, types, modules,
// blocks, value declarations, statements) with line ranges, plus its
// annotation and blank lines. A file with any syntax error gets no index.
// The index owns plain copies of what it records, except the file's text:
// it borrows that (its names are pieces of it), so the text must outlive
// it. No tree-sitter handle outlives analyze().
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// A piece of the file's text: `size` bytes from byte `begin`.
struct TextRange {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool operator==(const TextRange&) const = default;
};

// How a symbol's name is spelled from its own text. Names are kept as
// pieces of the file's text and spelled out only when shown: a nested
// item's qualified name repeats every enclosing name, and a name cut from
// the source may hold the items nested in it, so spelled copies would cost
// memory quadratic in the nesting depth.
enum class NameForm : std::uint8_t {
  plain,       // the text as it is
  cut,         // the text, then an ellipsis: a snippet cut at 40 characters
  qualified,   // the scope's entries, outermost first, each followed by the
               // separator, then the text
  impl_block,  // "impl " then the text, not qualified
};

// No symbol: an empty scope stack, nothing enclosing a line.
inline constexpr std::size_t kNoSymbol = static_cast<std::size_t>(-1);
// No bound on the characters of a spelled name.
inline constexpr std::size_t kWholeName = static_cast<std::size_t>(-1);

struct Symbol {
  TextRange name;              // its own part of the name, in FileSymbols::text
  std::size_t start_line = 0;  // 1-based
  std::size_t end_line = 0;    // 1-based, inclusive
  ItemKind kind = ItemKind::Function;
  // Recording it pushed its own text on the scope stack, so that the names
  // of qualified items inside it carry that text as an entry.
  bool opens_scope = false;
  NameForm form = NameForm::plain;
  // For a symbol that opens a scope, the stack beneath its own entry: the
  // earlier symbol that pushed the innermost entry, whose own `scope` leads
  // to the next one out; kNoSymbol when that part of the stack was empty.
  std::size_t scope = kNoSymbol;
  bool operator==(const Symbol&) const = default;
};

// A set of line numbers, one bit per line from line 0 up to the greatest
// line it holds: an eighth of a byte per line of its text, however its lines
// alternate with others. Meant for the lines of a text; a line number in the
// billions costs its share of memory like any other.
class LineSet {
 public:
  struct Run {
    std::size_t first;
    std::size_t last;  // inclusive
    bool operator==(const Run&) const = default;
  };

  // Adds the lines from `first` through `last`; none when first > last.
  // Linear in the 64-line words the range spans, in any order.
  void insert(std::size_t first, std::size_t last);
  void insert(std::size_t line) { insert(line, line); }
  bool contains(std::size_t line) const;
  bool empty() const { return words_.empty(); }
  // Its maximal runs of consecutive lines, ascending; linear in its words.
  std::vector<Run> runs() const;
  // Bit `line % 64` of word `line / 64` tells whether the set holds `line`;
  // the words end with the last that holds a line.
  std::span<const std::uint64_t> words() const { return words_; }
  bool operator==(const LineSet&) const = default;

 private:
  std::vector<std::uint64_t> words_;
};

struct Item {
  std::string name;
  ItemKind kind = ItemKind::Function;
  std::size_t line = 0;
  bool operator==(const Item&) const = default;
};

// The index of one file. Its fields are filled by parse_file (or by hand);
// finish() then prepares the tables that attached_item and next_code_line
// read, so that each question costs O(log n) however many tags and items the
// file holds. Changing a field afterwards needs another finish().
class FileSymbols {
 public:
  std::vector<Symbol> symbols;  // walk order: parents first, siblings in source order
  LineSet annotation_lines;
  LineSet blank_lines;
  std::optional<std::size_t> first_code_line;
  bool has_error = false;
  // What the symbols' names are pieces of: the text given to analyze() or
  // parse_file(), borrowed, not copied, so it must outlive the index. Only
  // names are read from it.
  std::string_view text;
  std::string_view separator;  // joins the entries of qualified names; static text

  void finish();

  // The item a 1-based line attaches to: the innermost enclosing symbol or
  // the next one below, separated only by blank and annotation lines.
  // attached_symbol gives its position in `symbols`; attached_item also
  // spells its name, whose length is unbounded, so ask for it only where
  // the name is shown.
  std::optional<std::size_t> attached_symbol(std::size_t line) const;
  std::optional<Item> attached_item(std::size_t line) const;
  // The symbol at `position` as an Item, its name spelled as by name().
  Item item(std::size_t position, std::size_t max_chars = kWholeName) const;
  // The spelled name of the symbol at `position`. One of more than
  // `max_chars` characters (Unicode scalar values) is cut to its first
  // `max_chars`, followed by an ellipsis (U+2026); the rest is not spelled.
  std::string name(std::size_t position, std::size_t max_chars = kWholeName) const;
  // True when the line lies before the first line of code.
  bool in_header(std::size_t line) const;
  // The first line from `line` on that is neither blank nor an annotation
  // line (past the last of those, every line is); constant time.
  std::size_t next_code_line(std::size_t line) const;

 private:
  // From a line on, up to the next entry's line, the enclosing candidate.
  struct Enclosing {
    std::size_t from_line;
    std::size_t symbol;  // or kNoSymbol
  };
  // The first recorded of the symbols that start on a line.
  struct Start {
    std::size_t line;
    std::size_t symbol;
  };
  std::string_view own_text(const Symbol& symbol) const;
  bool only_blank_or_annotation(std::size_t first, std::size_t last) const;
  std::uint64_t blank_or_annotation_word(std::size_t word) const;

  std::vector<Enclosing> enclosing_;  // by from_line
  std::vector<Start> starts_;         // by line
  // For each 64-line word of the blank and annotation lines, and one past
  // the last, the first word from there on that holds a line that is
  // neither: a gap of such lines is crossed in one step, however long.
  std::vector<std::size_t> next_code_word_;
};

// By the file name of a '/'-separated repository path; custom extensions of
// the manifest are never consulted.
std::optional<SymbolLanguage> language_for_path(std::string_view path);

// The index, or nothing when the path has no symbol language, the text does
// not parse, or the tree holds any syntax error. The index borrows `text`.
std::optional<FileSymbols> analyze(std::string_view path, std::string_view text);

// The index of `text` whether or not the tree has errors (has_error tells).
// The index borrows `text`.
std::optional<FileSymbols> parse_file(std::string_view text, SymbolLanguage language);

// An index of a temporary string would outlive the text it borrows.
template <std::same_as<std::string> Temporary>
std::optional<FileSymbols> analyze(std::string_view path, Temporary&& text) = delete;
template <std::same_as<std::string> Temporary>
std::optional<FileSymbols> parse_file(Temporary&& text, SymbolLanguage language) = delete;

// What analyze() spends on a text against the budgets that stop its parse:
// the parse's work and the most memory it held, each beside its budget, and
// whether the text got its index. Counted like the budgets, so the same on
// every machine: for the benchmarks and tests that keep real code far from
// the budgets.
struct ParseCost {
  bool indexed = false;
  std::uint64_t work = 0;
  std::uint64_t work_budget = 0;
  std::size_t memory_peak = 0;
  std::size_t memory_budget = 0;
};
ParseCost parse_cost(std::string_view text, SymbolLanguage language);

}  // namespace symbols
