// Parsing a code file into its symbol index: the parse with its budget,
// the blank lines, the walk of the tree, and the first line of code.
#include <cstdint>
#include <limits>
#include <string_view>

#include "symbol_rules.hpp"
#include "symbols.hpp"
#include "text.hpp"
#include "ts_handles.hpp"

namespace symbols {

namespace {

// tree-sitter's error recovery can take time quadratic in the text: a Bash
// file of nested function heads, then text of other languages, then closing
// braces, takes seconds at 18 KB and over 10 s at 35 KB. The parser reports
// progress about once per 100 of its operations; a parse that reports more
// often than its budget allows is cancelled and gives no tree, so the file
// gets no index, like one that does not parse. Reports are counted, never
// timed, so that the same file gets the same answer on every machine and
// under any load.
//
// The budget allows some 50 operations per byte, and 100,000 for any file.
// Over the 37,000 files with a grammar in a corpus of real projects (C++,
// Rust, Python, JavaScript, TypeScript, shell, YAML; 385 MB), the most any
// file needed was 3.6 per byte, and no file under 4 KB needed more than
// 7,400; valid texts built to be dense (nested PowerShell subexpressions)
// need up to 14. Recovery runs some four times slower per operation than
// an ordinary parse: a text of the kind above, cancelled, costs about 90 µs
// per byte in a Release build.
constexpr std::uint64_t kBytesPerReport = 2;
constexpr std::uint64_t kReportsPerFile = 1'000;

// What becomes of a parse whose tree is certain to hold a syntax error.
enum class OnError : bool { index, give_up };

struct ParseLimits {
  std::uint64_t reports_left;
  OnError on_error;
};

// Our build of the tree-sitter core reports has_error once every way the
// parse may still go holds an error (cmake/patches/tree-sitter-parser.patch).
// A caller with no use for such a tree stops there: the rest of the parse,
// often a long error recovery, could not change the answer.
bool stop_parse(TSParseState* state) {
  auto& limits = *static_cast<ParseLimits*>(state->payload);
  if (limits.on_error == OnError::give_up && state->has_error) return true;
  if (limits.reports_left == 0) return true;
  --limits.reports_left;
  return false;
}

const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const std::string_view text = *static_cast<const std::string_view*>(payload);
  if (byte >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text.size() - byte);
  return text.data() + byte;
}

// The tree of the whole text, or nothing when the parser gives none,
// exceeds the budget, or (OnError::give_up) is sure to end in an error. The
// text must fit tree-sitter's 32-bit offsets.
ts::TreePtr parse_within_budget(TSParser* parser, std::string_view text, OnError on_error) {
  ParseLimits limits{text.size() / kBytesPerReport + kReportsPerFile, on_error};
  const TSInput input{&text, read_text, TSInputEncodingUTF8, nullptr};
  return ts::TreePtr(
      ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&limits, stop_parse}));
}

// Lines are the pieces between line feeds; a final line feed starts none.
std::size_t collect_blank_lines(std::string_view text, FileSymbols& index) {
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    ++line;
    if (text::trim(text.substr(start, end - start)).empty()) {
      index.blank_lines.insert(index.blank_lines.end(), line);
    }
    start = end + 1;
  }
  return line;
}

// The index of the text, or nothing when there is no tree, or when the tree
// holds a syntax error and `on_error` gives up on it (before the walk).
std::optional<FileSymbols> index_file(std::string_view text, SymbolLanguage language,
                                      OnError on_error) {
  const RuleTable* table = rule_table_for(language);
  ts::LanguagePtr grammar = ts::grammar(language);
  if (table == nullptr || grammar == nullptr) return std::nullopt;
  // tree-sitter measures text in 32-bit byte offsets.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  ts::ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar.get())) return std::nullopt;
  const ts::TreePtr tree = parse_within_budget(parser.get(), text, on_error);
  if (tree == nullptr) return std::nullopt;

  const TSNode root = ts_tree_root_node(tree.get());
  const bool has_error = ts_node_has_error(root);
  if (has_error && on_error == OnError::give_up) return std::nullopt;

  FileSymbols index;
  index.has_error = has_error;
  index.text = text;
  index.separator = table->separator;
  const std::size_t line_count = collect_blank_lines(text, index);

  const RuleIndex rules(grammar.get(), *table);
  std::vector<std::size_t> scope_stack;
  walk(root, SourceText(text), rules, scope_stack, index);

  for (std::size_t line = 1; line <= line_count; ++line) {
    if (!index.blank_lines.contains(line) && !index.annotation_lines.contains(line)) {
      index.first_code_line = line;
      break;
    }
  }
  index.finish();
  return index;
}

}  // namespace

std::optional<FileSymbols> parse_file(std::string_view text, SymbolLanguage language) {
  return index_file(text, language, OnError::index);
}

std::optional<FileSymbols> analyze(std::string_view path, std::string_view text) {
  const auto language = language_for_path(path);
  if (!language) return std::nullopt;
  return index_file(text, *language, OnError::give_up);
}

}  // namespace symbols
