// The symbol index on arbitrary text for every grammar, beside the index of
// a whole parse of the same text; for Python, also the tree of the text with
// the scanner's reference (python_reference.h) beside the real one's. The
// first byte picks the language by file name; the rest is the file's text,
// made valid UTF-8 as the scan would have required.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "python_reference.h"
#include "symbols.hpp"
#include "syntax_tree_records.hpp"
#include "text.hpp"
#include "ts_handles.hpp"

namespace {

// The reference scanner reads a run of comment lines again at each of its
// lines, so it parses a long one in quadratic time; and two more parses
// would slow every Python input down. Runs of comment lines need no more
// than this to show a difference; the tests compare longer files.
constexpr std::size_t kMostReferenceBytes = 4 * 1024;
// Both parses are unbudgeted, so each is given as many parser steps as the
// index's work budget would at most allow. The same tokens take the same
// steps, so a parse with the real scanner that needs more than the
// reference's differs from it.
constexpr std::uint64_t kStepsPerByte = 25;
constexpr std::uint64_t kStepsPerText = 50'000;

bool out_of_steps(TSParseState* state) {
  auto& steps_left = *static_cast<std::uint64_t*>(state->payload);
  if (steps_left == 0) return true;
  --steps_left;
  return false;
}

symbols::ts::TreePtr parse_python(const TSLanguage* language, const std::string& text) {
  symbols::ts::ParserPtr parser(ts_parser_new());
  ts_parser_set_language(parser.get(), language);
  std::uint64_t steps_left = text.size() * kStepsPerByte + kStepsPerText;
  const TSInput input{const_cast<std::string*>(&text),
                      [](void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
                        const auto& whole = *static_cast<const std::string*>(payload);
                        const std::size_t start = std::min<std::size_t>(byte, whole.size());
                        *bytes_read = static_cast<std::uint32_t>(whole.size() - start);
                        return whole.data() + start;
                      },
                      TSInputEncodingUTF8, nullptr};
  return symbols::ts::TreePtr(ts_parser_parse_with_options(
      parser.get(), nullptr, input, TSParseOptions{&steps_left, out_of_steps}));
}

void compare_with_reference_scanner(const std::string& text) {
  static const TSLanguage* const reference = ledger_python_reference_language_new();
  if (text.size() > kMostReferenceBytes) return;
  const auto want = parse_python(reference, text);
  if (want == nullptr) return;
  const auto got = parse_python(tree_sitter_python(), text);
  if (got == nullptr) {
    std::fprintf(stderr, "the parse with the real scanner took more steps\n");
    std::abort();
  }
  if (const std::string difference = test_support::first_difference(want.get(), got.get());
      !difference.empty()) {
    std::fprintf(stderr, "the trees differ at %s\n", difference.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 10> kPaths{
      "a.rs",  "a.py", "a.cpp", "a.js",   "a.ts",
      "a.tsx", "a.sh", "a.ps1", "a.yaml", "CMakeLists.txt"};
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % kPaths.size()];
  const std::string text =
      text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (path == "a.py") compare_with_reference_scanner(text);
  const auto index = symbols::analyze(path, text);
  // analyze stops a parse once its tree is certain to hold an error. Parsed
  // whole, under the same budgets, a text whose tree is clean must therefore
  // have an index, and the same one.
  if (const auto language = symbols::language_for_path(path)) {
    const auto whole = symbols::parse_file(text, *language);
    if (whole.has_value() && !whole->has_error) {
      if (!index.has_value() || index->symbols != whole->symbols) std::abort();
    } else if (index.has_value()) {
      std::abort();
    }
  }
  if (index) {
    // Every question must be answerable for every line, and one past the end.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 2;
    for (std::size_t line = 1; line <= lines; ++line) {
      (void)index->attached_item(line);
      (void)index->in_header(line);
    }
  }
  return 0;
}
