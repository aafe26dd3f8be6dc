// Parsing a code file into its symbol index: the parse with its budget,
// the blank lines, the walk of the tree, and the first line of code.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "parse_memory.hpp"
#include "symbol_rules.hpp"
#include "symbols.hpp"
#include "text.hpp"
#include "ts_handles.hpp"

namespace symbols {

namespace {

// A parse is cancelled, and gives no tree, once it outgrows its budget of
// memory or of work; the file then gets no index, like one that does not
// parse. Both are counted, never timed or asked of the system, so that the
// same file gets the same answer on every machine and under any load.
//
// Memory: the bytes tree-sitter holds for the parse (parse_memory.hpp),
// whatever the file's size. Its stack and tree take some 20 bytes per byte
// of ordinary code, but 650 per line of a run of comments and over 1 KB per
// byte of nested templates. Over the 38,000 files with a grammar in a corpus
// of real projects (C++, Rust, Python, JavaScript, TypeScript, shell, YAML;
// 385 MB), the most any file needed was 192 MB, 92% of the budget (a 9 MB
// JavaScript bundle). The budget leaves room, within 512 MB for the whole
// run, for what the allocator adds to each block, for the file's text and
// for the index.
//
// Work: the parser asks the progress callback before each step, and reads
// the text in small pieces. A step may relink any number of nodes (each
// reduction re-pushes the comments that trail it) and a scanner may look
// ahead over any length of text (JavaScript's, through the comments before
// a possible semicolon, at each of them), so the work of a parse is counted
// as its steps, the blocks tree-sitter allocates, and the pieces it reads:
// a unit for each block allocated or reallocated, two for each step and
// each 32-byte piece. Real code needs at most 8 units per byte beyond
// 100,000 (1.6 per byte for that bundle, 14.5 million in all); the budget
// allows 50 per byte, and 100,000 for any file, up to 100 million for a
// file of any size. A unit costs at
// most some 0.4 µs in a Release build (error recovery that runs away,
// nested templates, a scanner's look-ahead), so no file within the 64 MiB
// read cap parses for more than about 40 s on one core.
constexpr std::size_t kMemoryBudget = std::size_t{200} << 20;
constexpr std::uint32_t kReadBytes = 32;
constexpr std::uint64_t kWorkPerStep = 2;
constexpr std::uint64_t kWorkPerRead = 2;
constexpr std::uint64_t kWorkPerByte = 50;
constexpr std::uint64_t kWorkPerFile = 100'000;
constexpr std::uint64_t kMostWork = 100'000'000;

// What becomes of a parse whose tree is certain to hold a syntax error.
enum class OnError : bool { index, give_up };

class ParseLimits {
 public:
  ParseLimits(std::string_view text, const ParseMemory& memory, OnError on_error)
      : text_(text),
        memory_(memory),
        work_budget_(std::min(kMostWork, text.size() * kWorkPerByte + kWorkPerFile)),
        on_error_(on_error) {}

  std::string_view text() const { return text_; }
  OnError on_error() const { return on_error_; }
  std::uint64_t work_budget() const { return work_budget_; }
  void count_step() { ++steps_; }
  void count_read() { ++reads_; }
  std::uint64_t work() const {
    return memory_.allocations() + steps_ * kWorkPerStep + reads_ * kWorkPerRead;
  }
  bool exceeded() const { return memory_.peak() > kMemoryBudget || work() > work_budget_; }

 private:
  std::string_view text_;
  const ParseMemory& memory_;
  std::uint64_t work_budget_;
  std::uint64_t steps_ = 0;
  std::uint64_t reads_ = 0;
  OnError on_error_;
};

// Our build of the tree-sitter core reports has_error once every way the
// parse may still go holds an error (cmake/patches/tree-sitter-parser.patch).
// A caller with no use for such a tree stops there: the rest of the parse,
// often a long error recovery, could not change the answer.
bool stop_parse(TSParseState* state) {
  auto& limits = *static_cast<ParseLimits*>(state->payload);
  if (limits.on_error() == OnError::give_up && state->has_error) return true;
  limits.count_step();
  return limits.exceeded();
}

const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  auto& limits = *static_cast<ParseLimits*>(payload);
  const std::string_view text = limits.text();
  if (byte >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  limits.count_read();
  *bytes_read = static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - byte, kReadBytes));
  return text.data() + byte;
}

// The tree of the whole text, or nothing when the parser gives none, the
// parse outgrows its limits (before they are checked again, too), or
// (OnError::give_up) it is sure to end in an error. The text must fit
// tree-sitter's 32-bit offsets; the parser must be fresh or have finished
// its last parse, since a cancelled one would resume it.
ts::TreePtr parse_within_budget(TSParser* parser, ParseLimits& limits) {
  const TSInput input{&limits, read_text, TSInputEncodingUTF8, nullptr};
  ts::TreePtr tree(
      ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&limits, stop_parse}));
  if (limits.exceeded()) return nullptr;
  return tree;
}

// Lines are the pieces between line feeds; a final line feed starts none.
std::size_t collect_blank_lines(std::string_view text, FileSymbols& index) {
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    ++line;
    if (text::trim(text.substr(start, end - start)).empty()) {
      index.blank_lines.insert(line);
    }
    start = end + 1;
  }
  return line;
}

// The smallest line from 1 through `line_count` that is neither blank nor an
// annotation line; the index must be finished.
std::optional<std::size_t> first_code_line(const FileSymbols& index, std::size_t line_count) {
  const std::size_t line = index.next_code_line(1);
  if (line > line_count) return std::nullopt;
  return line;
}

// The index of the text, or nothing when there is no tree of all of it, or
// when the tree holds a syntax error and `on_error` gives up on it (before
// the walk).
std::optional<FileSymbols> index_file(std::string_view text, SymbolLanguage language,
                                      OnError on_error, ParseCost* cost = nullptr) {
  const RuleTable* table = rule_table_for(language);
  ts::LanguagePtr grammar = ts::grammar(language);
  if (table == nullptr || grammar == nullptr) return std::nullopt;
  // tree-sitter measures text in 32-bit byte offsets.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  // Declared first, so that it is still open when the tree and the parser
  // give their memory back.
  const ParseMemory memory;
  ts::ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar.get())) return std::nullopt;
  ParseLimits limits(text, memory, on_error);
  ts::TreePtr tree = parse_within_budget(parser.get(), limits);
  if (cost != nullptr) {
    *cost = ParseCost{false, limits.work(), limits.work_budget(), memory.peak(), kMemoryBudget};
  }
  if (tree == nullptr) return std::nullopt;

  // A scanner may take a NUL byte for the end of the input (YAML's does)
  // and give a clean tree of the text before it; the lines after it would
  // then attach to nothing.
  const TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_end_byte(root) < text.size()) return std::nullopt;
  const bool has_error = ts_node_has_error(root);
  if (has_error && on_error == OnError::give_up) return std::nullopt;

  // Beside the caller's text, which it borrows, the index holds a few bits
  // per line, and for each symbol its record and its entries in the tables
  // that finish() builds, 90 to 150 bytes; each symbol is a node of the
  // tree, which has cost the parse's memory budget more (280 bytes a symbol
  // at the densest, a C++ file of #define lines). The parse's own memory
  // goes back as soon as the index no longer needs it: the parser's now,
  // the tree's once walked, before those tables are built.
  parser.reset();
  FileSymbols index;
  index.has_error = has_error;
  index.text = text;
  index.separator = table->separator;
  const std::size_t line_count = collect_blank_lines(text, index);

  const RuleIndex rules(grammar.get(), *table);
  std::vector<std::size_t> scope_stack;
  walk(root, SourceText(text), rules, scope_stack, index);
  tree.reset();

  index.finish();
  index.first_code_line = first_code_line(index, line_count);
  return index;
}

}  // namespace

std::optional<FileSymbols> parse_file(std::string_view text, SymbolLanguage language) {
  return index_file(text, language, OnError::index);
}

ParseCost parse_cost(std::string_view text, SymbolLanguage language) {
  ParseCost cost;
  cost.indexed = index_file(text, language, OnError::give_up, &cost).has_value();
  return cost;
}

std::optional<FileSymbols> analyze(std::string_view path, std::string_view text) {
  const auto language = language_for_path(path);
  if (!language) return std::nullopt;
  return index_file(text, *language, OnError::give_up);
}

}  // namespace symbols
