// Indexing a large real C++ header and a large generated Python file, next
// to tree-sitter's parse of the same text alone: the difference is the cost
// of the walk, the rules and the line sets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "read_file.hpp"
#include "symbols.hpp"
#include "ts_handles.hpp"

namespace {

// A project dependency, so present wherever the project builds. It holds
// constructs the C++ grammar misreads, so analyze() would refuse it; the
// index is built regardless, which is the work being measured.
constexpr const char* kCppHeader = "/usr/include/nlohmann/json.hpp";

std::string generated_python(int classes) {
  std::string text = "import os\n\n";
  for (int c = 0; c < classes; ++c) {
    text += fmt::format(
        "# Class {0} comment.\n"
        "@dataclass\n"
        "class Model{0}(Base):\n"
        "    value = {0}\n"
        "\n"
        "    def get(self, key):\n"
        "        # [impl->REQ-A-{0:03}]\n"
        "        if key in self.items:\n"
        "            return self.items[key]\n"
        "        return None\n"
        "\n"
        "    @staticmethod\n"
        "    def build(a, b):\n"
        "        total = a + b\n"
        "        return Model{0}(total)\n"
        "\n"
        "CONSTANT_{0} = Model{0}.build(1, 2)\n"
        "if CONSTANT_{0}:\n"
        "    print(CONSTANT_{0})\n"
        "\n",
        c);
  }
  return text;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void set_rate(benchmark::State& state, const std::string& text) {
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(line_count(text)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void index_text(benchmark::State& state, const std::string& text, symbols::SymbolLanguage lang) {
  std::size_t symbols_found = 0;
  for (auto _ : state) {
    auto index = symbols::parse_file(text, lang);
    symbols_found = index ? index->symbols.size() : 0;
    benchmark::DoNotOptimize(index);
  }
  state.counters["symbols"] = static_cast<double>(symbols_found);
  set_rate(state, text);
}

// tree-sitter's share: the same parse without the walk.
void parse_only(benchmark::State& state, const std::string& text, symbols::SymbolLanguage lang) {
  for (auto _ : state) {
    symbols::ts::LanguagePtr grammar = symbols::ts::grammar(lang);
    symbols::ts::ParserPtr parser(ts_parser_new());
    ts_parser_set_language(parser.get(), grammar.get());
    symbols::ts::TreePtr tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                                     static_cast<std::uint32_t>(text.size())));
    benchmark::DoNotOptimize(tree);
  }
  set_rate(state, text);
}

using Runner = void (*)(benchmark::State&, const std::string&, symbols::SymbolLanguage);

void cpp_header(benchmark::State& state, Runner run) {
  const auto text = platform::read_text_file(kCppHeader);
  if (!text) {
    state.SkipWithError("header not found");
    return;
  }
  run(state, *text, symbols::SymbolLanguage::Cpp);
}

void python_file(benchmark::State& state, Runner run) {
  run(state, generated_python(1000), symbols::SymbolLanguage::Python);
}

BENCHMARK_CAPTURE(cpp_header, index, index_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpp_header, parse_only, parse_only)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(python_file, index, index_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(python_file, parse_only, parse_only)->Unit(benchmark::kMillisecond);

}  // namespace
