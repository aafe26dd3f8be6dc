// The symbol index's records and questions: which grammar a path takes,
// which item a tag's line attaches to, and the node operations the
// per-language rules are written with.
#include "symbols.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>
#include <numeric>
#include <queue>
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

constexpr std::size_t kWordLines = 64;
constexpr std::uint64_t kAllLines = ~std::uint64_t{0};

// Spells a name from its pieces, in order, up to a number of characters;
// where more would follow, it stops and ends with an ellipsis.
class NameWriter {
 public:
  explicit NameWriter(std::size_t max_chars) : chars_left_(max_chars) {}

  void add(std::string_view piece) {
    if (cut_) return;
    std::size_t end = 0;
    for (; end < piece.size() && chars_left_ > 0; --chars_left_) text::decode_at(piece, end);
    spelled_ += piece.substr(0, end);
    if (end < piece.size()) {
      spelled_ += "\u2026";
      cut_ = true;
    }
  }
  std::string take() { return std::move(spelled_); }

 private:
  std::string spelled_;
  std::size_t chars_left_;
  bool cut_ = false;
};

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

// 1. Starts: the symbols by start line, stably, so that the first of each
//    line is the one recorded first.
// 2. Enclosing: a sweep over the lines where a symbol starts or the line
//    after one ends. The symbols that enclose a line change only there. A
//    heap ordered by (start line, position) holds the symbols begun so
//    far; one that has ended is dropped when it surfaces at the top, so its
//    top is the greatest start, and of equal starts the one recorded last.
// 3. Gaps: for each word of blank and annotation lines, the next word that
//    holds a line of code.
void FileSymbols::finish() {
  std::vector<std::size_t> by_start(symbols.size());
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::ranges::stable_sort(by_start, {}, [this](std::size_t i) { return symbols[i].start_line; });

  starts_.clear();
  for (std::size_t i : by_start) {
    if (starts_.empty() || starts_.back().line != symbols[i].start_line) {
      starts_.push_back({symbols[i].start_line, i});
    }
  }

  const auto encloses_some_line = [this](std::size_t i) {
    return symbols[i].start_line <= symbols[i].end_line;
  };
  std::vector<std::size_t> changes;
  changes.reserve(2 * symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (!encloses_some_line(i)) continue;
    changes.push_back(symbols[i].start_line);
    // A symbol that ends on the last representable line never stops.
    if (symbols[i].end_line < std::numeric_limits<std::size_t>::max()) {
      changes.push_back(symbols[i].end_line + 1);
    }
  }
  std::ranges::sort(changes);
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());

  const auto starts_earlier = [this](std::size_t a, std::size_t b) {
    return std::pair(symbols[a].start_line, a) < std::pair(symbols[b].start_line, b);
  };
  std::vector<std::size_t> heap;
  heap.reserve(symbols.size());
  std::priority_queue begun(starts_earlier, std::move(heap));
  enclosing_.clear();
  auto next = by_start.begin();
  for (const std::size_t line : changes) {
    for (; next != by_start.end() && symbols[*next].start_line <= line; ++next) {
      if (encloses_some_line(*next)) begun.push(*next);
    }
    while (!begun.empty() && symbols[begun.top()].end_line < line) begun.pop();
    const std::size_t innermost = begun.empty() ? kNoSymbol : begun.top();
    if (enclosing_.empty() || enclosing_.back().symbol != innermost) {
      enclosing_.push_back({line, innermost});
    }
  }

  const std::size_t words = std::max(annotation_lines.words().size(), blank_lines.words().size());
  next_code_word_.assign(words + 1, words);
  for (std::size_t w = words; w-- > 0;) {
    next_code_word_[w] = blank_or_annotation_word(w) == kAllLines ? next_code_word_[w + 1] : w;
  }
}

void LineSet::insert(std::size_t first, std::size_t last) {
  if (first > last) return;
  const std::size_t first_word = first / kWordLines;
  const std::size_t last_word = last / kWordLines;
  if (words_.size() <= last_word) words_.resize(last_word + 1);
  // The lines of the range in a word, from its first line on or up to its
  // last one.
  const auto from = [](std::size_t line) { return kAllLines << (line % kWordLines); };
  const auto through = [](std::size_t line) {
    return kAllLines >> (kWordLines - 1 - line % kWordLines);
  };
  if (first_word == last_word) {
    words_[first_word] |= from(first) & through(last);
    return;
  }
  words_[first_word] |= from(first);
  std::fill(words_.begin() + static_cast<std::ptrdiff_t>(first_word) + 1,
            words_.begin() + static_cast<std::ptrdiff_t>(last_word), kAllLines);
  words_[last_word] |= through(last);
}

bool LineSet::contains(std::size_t line) const {
  const std::size_t word = line / kWordLines;
  return word < words_.size() && (words_[word] >> (line % kWordLines) & 1) != 0;
}

std::vector<LineSet::Run> LineSet::runs() const {
  std::vector<Run> runs;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
      const std::size_t line = w * kWordLines + static_cast<std::size_t>(std::countr_zero(bits));
      if (!runs.empty() && runs.back().last + 1 == line) {
        runs.back().last = line;
      } else {
        runs.push_back({line, line});
      }
    }
  }
  return runs;
}

std::uint64_t FileSymbols::blank_or_annotation_word(std::size_t word) const {
  const auto word_of = [word](const LineSet& set) {
    return word < set.words().size() ? set.words()[word] : 0;
  };
  return word_of(blank_lines) | word_of(annotation_lines);
}

// The rest of the line's word, or else the next word with such a line,
// which the table gives at once.
std::size_t FileSymbols::next_code_line(std::size_t line) const {
  const std::size_t words = next_code_word_.empty() ? 0 : next_code_word_.size() - 1;
  std::size_t word = line / kWordLines;
  if (word >= words) return line;
  std::uint64_t code = ~blank_or_annotation_word(word) & (kAllLines << (line % kWordLines));
  if (code == 0) {
    word = next_code_word_[word + 1];
    if (word >= words) return word * kWordLines;
    code = ~blank_or_annotation_word(word);
  }
  return word * kWordLines + static_cast<std::size_t>(std::countr_zero(code));
}

bool FileSymbols::only_blank_or_annotation(std::size_t first, std::size_t last) const {
  return first > last || next_code_line(first) > last;
}

// 1. Enclosing candidate: of the symbols whose lines hold `line`, the one
//    that starts last; of equal starts, the one recorded last.
// 2. Following candidate: of the symbols that start below `line`, the one
//    that starts first; of equal starts, the one recorded first. It counts
//    only when every line between is blank or an annotation line.
// 3. With both: the enclosing one when the following one starts after it
//    ends; else the following one, unless that is a value declaration and
//    the enclosing one is not.
std::optional<std::size_t> FileSymbols::attached_symbol(std::size_t line) const {
  std::size_t enclosing = kNoSymbol;
  if (const auto e = std::ranges::upper_bound(enclosing_, line, {}, &Enclosing::from_line);
      e != enclosing_.begin()) {
    enclosing = std::prev(e)->symbol;
  }
  // The following candidate starts after `line`, so line + 1 fits.
  std::size_t following = kNoSymbol;
  if (const auto f = std::ranges::upper_bound(starts_, line, {}, &Start::line);
      f != starts_.end() && only_blank_or_annotation(line + 1, f->line - 1)) {
    following = f->symbol;
  }

  if (following == kNoSymbol) {
    if (enclosing == kNoSymbol) return std::nullopt;
    return enclosing;
  }
  if (enclosing == kNoSymbol) return following;
  const Symbol& outer = symbols[enclosing];
  const Symbol& next = symbols[following];
  if (next.start_line > outer.end_line) return enclosing;
  if (next.kind != ItemKind::ValueDeclaration || outer.kind == ItemKind::ValueDeclaration) {
    return following;
  }
  return enclosing;
}

std::optional<Item> FileSymbols::attached_item(std::size_t line) const {
  if (const auto position = attached_symbol(line)) return item(*position);
  return std::nullopt;
}

Item FileSymbols::item(std::size_t position, std::size_t max_chars) const {
  const Symbol& s = symbols[position];
  return Item{name(position, max_chars), s.kind, s.start_line};
}

std::string_view FileSymbols::own_text(const Symbol& symbol) const {
  if (symbol.name.begin > text.size()) return {};
  return std::string_view(text).substr(symbol.name.begin, symbol.name.size);
}

std::string FileSymbols::name(std::size_t position, std::size_t max_chars) const {
  const Symbol& s = symbols[position];
  NameWriter spelled(max_chars);
  switch (s.form) {
    case NameForm::plain:
      spelled.add(own_text(s));
      break;
    case NameForm::cut:
      spelled.add(own_text(s));
      spelled.add("\u2026");
      break;
    case NameForm::impl_block:
      spelled.add("impl ");
      spelled.add(own_text(s));
      break;
    case NameForm::qualified: {
      // Only links to earlier symbols are followed, so the climb ends.
      std::vector<std::string_view> entries{own_text(s)};
      for (std::size_t below = position, up = s.scope; up < below;
           below = up, up = symbols[up].scope) {
        entries.push_back(own_text(symbols[up]));
      }
      for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry != entries.rbegin()) spelled.add(separator);
        spelled.add(*entry);
      }
      break;
    }
  }
  return spelled.take();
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

TextRange SourceText::range_of(std::string_view part) const {
  if (part.empty()) return {};
  return {static_cast<std::size_t>(part.data() - bytes_.data()), part.size()};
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
Snippet snippet_of(std::string_view node_text) {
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
    if (chars >= kSnippetChars) return {node_text.substr(begin, cut - begin), true};
    end = pos;
  }
  return {node_text.substr(begin, end - begin), false};
}

Snippet snippet(TSNode node, const SourceText& text) {
  return snippet_of(node_text(node, text));
}

void push_symbol(FileSymbols& index, TextRange name, NameForm form, LineRange lines,
                 ItemKind kind) {
  index.symbols.push_back(Symbol{name, lines.start, lines.end, kind, false, form});
}

void mark_annotation(TSNode node, FileSymbols& index) {
  const LineRange lines = node_lines(node);
  index.annotation_lines.insert(lines.start, lines.end);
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
