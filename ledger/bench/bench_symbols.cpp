// Indexing a large real C++ header, a large generated Python file and
// deeply nested texts in every grammar, each next to tree-sitter's parse of
// the same text alone: the difference is the cost of the walk, the rules
// and the line sets. Time per run, and the peak of heap bytes in use during
// a run (see heap_peak.hpp). Also: blocks of tag lines above one item, each
// line asked for the item it attaches to. And texts on which a parse runs
// away: an error recovery, which analyze gives up on early and the parse's
// work budget cuts short, and shapes that outgrow its memory or work budget.
// And ordinary code at scale in every grammar (ordinary_shapes.hpp), each
// beside the budgets that stop a parse.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "heap_peak.hpp"
#include "ordinary_shapes.hpp"
#include "read_file.hpp"
#include "symbols.hpp"
#include "ts_handles.hpp"

namespace {

using symbols::SymbolLanguage;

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

// The most heap bytes one run had in use, over all runs, in MB.
class PeakHeap {
 public:
  void start() { bench::restart_peak(); }
  void stop() { bytes_ = std::max(bytes_, bench::peak_since_restart()); }
  void report(benchmark::State& state) const {
    state.counters["peak_MB"] = static_cast<double>(bytes_) / (1024.0 * 1024.0);
  }

 private:
  std::size_t bytes_ = 0;
};

// One index of `text` per run, made by `make_index`.
template <typename MakeIndex>
void measure_index(benchmark::State& state, const std::string& text, MakeIndex make_index) {
  std::size_t symbols_found = 0;
  PeakHeap peak;
  for (auto _ : state) {
    peak.start();
    auto index = make_index();
    symbols_found = index ? index->symbols.size() : 0;
    benchmark::DoNotOptimize(index);
    index.reset();
    peak.stop();
  }
  state.counters["symbols"] = static_cast<double>(symbols_found);
  peak.report(state);
  set_rate(state, text);
}

void index_text(benchmark::State& state, const std::string& text, SymbolLanguage lang) {
  measure_index(state, text, [&] { return symbols::parse_file(text, lang); });
}

// tree-sitter's share: the same parse without the walk.
void parse_only(benchmark::State& state, const std::string& text, SymbolLanguage lang) {
  PeakHeap peak;
  for (auto _ : state) {
    peak.start();
    symbols::ts::LanguagePtr grammar = symbols::ts::grammar(lang);
    symbols::ts::ParserPtr parser(ts_parser_new());
    ts_parser_set_language(parser.get(), grammar.get());
    symbols::ts::TreePtr tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                                     static_cast<std::uint32_t>(text.size())));
    benchmark::DoNotOptimize(tree);
    tree.reset();
    peak.stop();
  }
  peak.report(state);
  set_rate(state, text);
}

using Runner = void (*)(benchmark::State&, const std::string&, SymbolLanguage);

void cpp_header(benchmark::State& state, Runner run) {
  const auto text = platform::read_text_file(kCppHeader);
  if (!text) {
    state.SkipWithError("header not found");
    return;
  }
  run(state, *text, SymbolLanguage::Cpp);
}

void python_file(benchmark::State& state, Runner run) {
  run(state, generated_python(1000), SymbolLanguage::Python);
}

BENCHMARK_CAPTURE(cpp_header, index, index_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpp_header, parse_only, parse_only)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(python_file, index, index_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(python_file, parse_only, parse_only)->Unit(benchmark::kMillisecond);

// One level of nesting per line. Where a grammar has a construct that
// opens a scope, that one, so that every level's name is qualified by all
// those around it. Python and YAML nest brackets instead: their scanners
// keep indentation levels in tree-sitter's fixed state buffer, so
// definitions or block mappings nested more than some hundreds deep get no
// index at all.
struct Nesting {
  std::string_view name;
  SymbolLanguage language;
  std::string_view head, open, close, tail;
};

constexpr Nesting kNestings[] = {
    {"Rust/functions", SymbolLanguage::Rust, "", "fn a() {\n", "}\n", ""},
    {"Python/brackets", SymbolLanguage::Python, "x = ", "[\n", "]\n", ""},
    {"Cpp/namespaces", SymbolLanguage::Cpp, "", "namespace a {\n", "}\n", ""},
    {"JavaScript/functions", SymbolLanguage::JavaScript, "", "function a() {\n", "}\n", ""},
    {"TypeScript/functions", SymbolLanguage::TypeScript, "", "function a() {\n", "}\n", ""},
    {"Tsx/functions", SymbolLanguage::Tsx, "", "function a() {\n", "}\n", ""},
    {"Bash/functions", SymbolLanguage::Bash, "", "a() {\n", "}\n", ""},
    {"PowerShell/functions", SymbolLanguage::PowerShell, "", "function a {\n", "}\n", ""},
    {"Yaml/flow_sequences", SymbolLanguage::Yaml, "k:\n", " [\n", " ]\n", ""},
    // Shapes whose rules look upwards or along a line: a declaration asks
    // whether it sits in a compound statement, a macro call for its module,
    // a statement on one shared line for its snippet, a decorator nested in
    // decorated members marks lines an outer one has marked.
    {"Cpp/blocks_with_declarations", SymbolLanguage::Cpp, "void f() {\n", "{ int a;\n", "}\n",
     "}\n"},
    {"Rust/blocks_with_macros", SymbolLanguage::Rust, "fn f() {\n", "{ m!();\n", "}\n", "}\n"},
    {"Bash/ifs_on_one_line", SymbolLanguage::Bash, "", "if a; then ", "fi; ", "\n"},
    {"TypeScript/decorated_classes", SymbolLanguage::TypeScript, "class A {\n", "@d(class {\n",
     "m() {} })\n", "n() {}\n}\n"},
};

constexpr std::size_t kDepths[] = {1'000, 10'000, 100'000};

std::string nested_text(const Nesting& n, std::size_t depth) {
  std::string text(n.head);
  text.reserve(text.size() + depth * (n.open.size() + n.close.size()) + n.tail.size());
  for (std::size_t i = 0; i < depth; ++i) text += n.open;
  for (std::size_t i = 0; i < depth; ++i) text += n.close;
  text += n.tail;
  return text;
}

// Tag lines above one item: the placement check's work for a file that is
// mostly tags, each asked for the item it attaches to.
struct TagBlock {
  std::string_view name;
  SymbolLanguage language;
  std::string_view tag_line, item;
};

constexpr TagBlock kTagBlocks[] = {
    {"Rust", SymbolLanguage::Rust, "// [impl->REQ-A-001]\n", "fn f() {}\n"},
    {"Python", SymbolLanguage::Python, "# [impl->REQ-A-001]\n", "def f():\n    pass\n"},
    {"Cpp", SymbolLanguage::Cpp, "// [impl->REQ-A-001]\n", "int f() { return 0; }\n"},
    {"JavaScript", SymbolLanguage::JavaScript, "// [impl->REQ-A-001]\n", "function f() {}\n"},
    {"TypeScript", SymbolLanguage::TypeScript, "// [impl->REQ-A-001]\n", "function f() {}\n"},
    {"Tsx", SymbolLanguage::Tsx, "// [impl->REQ-A-001]\n", "function f() {}\n"},
    {"Bash", SymbolLanguage::Bash, "# [impl->REQ-A-001]\n", "f() { :; }\n"},
    {"PowerShell", SymbolLanguage::PowerShell, "# [impl->REQ-A-001]\n", "function f { }\n"},
    {"Yaml", SymbolLanguage::Yaml, "# [doc->REQ-A-001]\n", "key: value\n"},
};

constexpr std::size_t kTagLines[] = {10'000, 100'000};

// Time per run: the index, then one question per tag line; questions_ms
// is the questions' share.
void tag_block(benchmark::State& state, const TagBlock& block, std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += block.tag_line;
  text += block.item;
  std::chrono::duration<double, std::milli> asking{0};
  PeakHeap peak;
  for (auto _ : state) {
    peak.start();
    const auto index = symbols::parse_file(text, block.language);
    if (!index || index->has_error) {
      state.SkipWithError("the text does not parse");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t attached = 0;
    for (std::size_t line = 1; line <= lines; ++line) {
      if (const auto item = index->attached_item(line)) attached += item->line == lines + 1;
    }
    asking += std::chrono::steady_clock::now() - start;
    if (attached != lines) {
      state.SkipWithError("a tag line did not attach to the item below the block");
      return;
    }
    peak.stop();
  }
  state.counters["questions_ms"] =
      benchmark::Counter(asking.count(), benchmark::Counter::kAvgIterations);
  peak.report(state);
}

// tree-sitter's error recovery on a Bash text of nested function heads,
// then text of other languages, then closing braces: unchecked, its work
// grows with the square of the depth. analyze stops the parse once the tree
// is certain to hold an error, long before the end, so it costs no more per
// byte than a plain parse (nesting/Bash/functions/*/parse_only) and gives no
// index (symbols 0). parse_file, which indexes trees with errors too, parses
// on until the work budget cuts it off: in proportion to the text, up to the
// most any file is granted, which the deepest text (2.2 MB) reaches.
std::string recovering_bash(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "f() {\n";
  for (std::size_t i = 0; i < depth; ++i) text += "a(){mod m{fn ";
  return text + std::string(3 * depth, '}');
}

constexpr std::size_t kRecoveryDepths[] = {200, 800, 3'200, 25'600, 102'400};

// Shapes on which a parse once took minutes or gigabytes: long runs of
// comments, nested templates, long PowerShell scripts. Each outgrows the parse's budget of memory
// or of work, so analyze gives no index (symbols 0), in time and memory that the budgets bound,
// whatever the text's length.
struct Runaway {
  std::string_view name, path;
  std::string_view head, unit;
  std::size_t count;
  std::string_view middle, closing_unit, tail;
};

constexpr Runaway kRunaways[] = {
    {"Rust/2M_comment_lines", "a.rs", "fn a() {}\n", "//\n", 2'000'000, "", "", ""},
    {"Rust/16M_comment_lines", "a.rs", "fn a() {}\n", "//\n", 16'000'000, "", "", ""},
    {"Cpp/256k_nested_templates", "a.cpp", "", "A<", 256'000, "int", " >", " x;\n"},
    {"PowerShell/400k_lines", "a.ps1", "", "$a=1\n", 400'000, "", "", ""},
    {"PowerShell/800k_lines", "a.ps1", "", "$a=1\n", 800'000, "", "", ""},
    {"PowerShell/one_10MB_line", "a.ps1", "", "$a=1;", 2'000'000, "", "", "\n"},
};

std::string runaway_text(const Runaway& r) {
  std::string text(r.head);
  text.reserve(r.head.size() + r.count * (r.unit.size() + r.closing_unit.size()) + r.middle.size() +
               r.tail.size());
  for (std::size_t i = 0; i < r.count; ++i) text += r.unit;
  text += r.middle;
  for (std::size_t i = 0; i < r.count && !r.closing_unit.empty(); ++i) text += r.closing_unit;
  return text + std::string(r.tail);
}

// What analyze() spends on an ordinary shape, against the budgets that stop
// its parse: indexed (1 or 0), work units per byte, work and peak parse
// memory as percentages of their budgets. Each must stay indexed within a
// fifth of both budgets, 20%. Time per run is parse_cost's, the whole of
// analyze's work.
void ordinary_shape(benchmark::State& state, const std::string& text, SymbolLanguage language) {
  symbols::ParseCost cost;
  for (auto _ : state) {
    cost = symbols::parse_cost(text, language);
    benchmark::DoNotOptimize(cost);
  }
  const auto percent = [](double part, double whole) { return 100.0 * part / whole; };
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["indexed"] = cost.indexed ? 1 : 0;
  state.counters["units/byte"] = static_cast<double>(cost.work) / static_cast<double>(text.size());
  state.counters["work%"] =
      percent(static_cast<double>(cost.work), static_cast<double>(cost.work_budget));
  state.counters["memory%"] =
      percent(static_cast<double>(cost.memory_peak), static_cast<double>(cost.memory_budget));
  if (!cost.indexed) {
    state.SetLabel("NO INDEX");
  } else if (cost.work * 5 > cost.work_budget || cost.memory_peak * 5 > cost.memory_budget) {
    state.SetLabel("OVER A FIFTH");
  }
}

const bool kRegistered = [] {
  for (const ordinary_shapes::Shape& shape : ordinary_shapes::shapes()) {
    for (const SymbolLanguage language : shape.languages) {
      benchmark::RegisterBenchmark(
          fmt::format("ordinary/{}/{}", ordinary_shapes::language_name(language), shape.name)
              .c_str(),
          [&shape, language](benchmark::State& state) {
            ordinary_shape(state, ordinary_shapes::shape_text(shape), language);
          })
          ->Unit(benchmark::kMillisecond);
    }
  }

  for (const Runaway& r : kRunaways) {
    benchmark::RegisterBenchmark(fmt::format("runaway/{}/analyze", r.name).c_str(),
                                 [&r](benchmark::State& state) {
                                   const std::string text = runaway_text(r);
                                   measure_index(state, text,
                                                 [&] { return symbols::analyze(r.path, text); });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }

  for (const std::size_t depth : kRecoveryDepths) {
    benchmark::RegisterBenchmark(fmt::format("recovery/Bash/{}/analyze", depth).c_str(),
                                 [depth](benchmark::State& state) {
                                   const std::string text = recovering_bash(depth);
                                   measure_index(state, text,
                                                 [&] { return symbols::analyze("r.sh", text); });
                                 })
        ->Unit(benchmark::kMillisecond);
    auto* whole = benchmark::RegisterBenchmark(
        fmt::format("recovery/Bash/{}/parse_file", depth).c_str(),
        [depth](benchmark::State& state) {
          index_text(state, recovering_bash(depth), SymbolLanguage::Bash);
        });
    whole->Unit(benchmark::kMillisecond);
    // Seconds a run: once is enough.
    if (depth > 3'200) whole->Iterations(1);
  }

  for (const Nesting& n : kNestings) {
    for (const std::size_t depth : kDepths) {
      const auto run = [&n, depth](benchmark::State& state, Runner runner) {
        const std::string text = nested_text(n, depth);
        if (const auto index = symbols::parse_file(text, n.language); !index || index->has_error) {
          state.SkipWithError("the text does not parse");
          return;
        }
        runner(state, text, n.language);
      };
      benchmark::RegisterBenchmark(fmt::format("nesting/{}/{}/index", n.name, depth).c_str(), run,
                                   index_text)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(fmt::format("nesting/{}/{}/parse_only", n.name, depth).c_str(),
                                   run, parse_only)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const TagBlock& block : kTagBlocks) {
    for (const std::size_t lines : kTagLines) {
      benchmark::RegisterBenchmark(fmt::format("tag_block/{}/{}", block.name, lines).c_str(),
                                   tag_block, block, lines)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
