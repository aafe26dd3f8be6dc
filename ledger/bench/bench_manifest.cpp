// Reading manifests of the shapes that make toml++ search its lists of
// tables, at 2, 4 and 16 MiB: each makes tables in its first half and reopens
// them in its second, where the search budget refuses it, so time and memory
// grow with the text alone, as they do for an ordinary manifest of
// requirements. Then the shapes that make toml++ allocate the most, up to the
// read cap, which the node limit refuses, so that memory stops growing with
// the text. Then the costliest texts of each shape that the budgets still let
// through; large manifests whose requirements carry metadata, written in each
// of TOML's forms; the outline alone on texts that it stops reading early;
// and the check of every requirement's type against many declared types.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <vector>

#include "heap_peak.hpp"
#include "manifest_outline.hpp"
#include "manifest_raw.hpp"
#include "manifest_validate.hpp"

namespace {

// `first` for n = 0 to count - 1, then `second` for the same numbers in
// reverse, so that the second half reopens what the first made, the last
// made first.
std::string there_and_back(std::size_t count, std::string_view first, std::string_view second) {
  std::string text;
  for (std::size_t n = 0; n < count; ++n) text += fmt::format(fmt::runtime(first), n);
  for (std::size_t n = count; n-- > 0;) text += fmt::format(fmt::runtime(second), n);
  return text;
}

// How many lines of `line` fill half of `bytes`.
std::size_t half_of(std::size_t bytes, std::string_view line) {
  std::size_t n = 0;
  for (std::size_t size = 0; size < bytes / 2; ++n)
    size += fmt::formatted_size(fmt::runtime(line), n);
  return n;
}

std::string repeated(std::size_t bytes, std::string_view block) {
  std::string text;
  for (std::size_t n = 0; text.size() < bytes; ++n) text += fmt::format(fmt::runtime(block), n);
  return text;
}

std::string dotted_keys(std::size_t bytes) {
  return there_and_back(half_of(bytes, "k{}.x = 1\n"), "k{}.x = 1\n", "k{}.y = 1\n");
}
std::string implicit_tables(std::size_t bytes) {
  return there_and_back(half_of(bytes, "[t.k{}.x]\n"), "[t.k{}.x]\n", "[t.k{}]\n");
}
std::string arrays_of_tables(std::size_t bytes) {
  return there_and_back(half_of(bytes, "[[k{}]]\n"), "[[k{}]]\n", "[[k{}]]\n");
}
// `block` as often as it fits in `bytes`, between `first` and `last`.
std::string filled(std::size_t bytes, std::string_view first, std::string_view block,
                   std::string_view last) {
  std::string text(first);
  text.reserve(bytes);
  while (text.size() + block.size() + last.size() <= bytes) text += block;
  return text += last;
}

// Arrays of tables, each with an implicit table and a table below it: seven
// nodes in a dozen bytes, the most memory per byte of text.
std::string tables_made(std::size_t bytes) {
  return repeated(bytes, "[[k{}.x.y]]\n");
}
// Empty inline tables in an array: the most memory per node.
std::string inline_tables(std::size_t bytes) {
  return filled(bytes, "x = [", "{},", "]\n");
}
// Integers in an array: the most nodes per byte.
std::string integers(std::size_t bytes) {
  return filled(bytes, "x = [", "1,", "]\n");
}
std::string requirements(std::size_t bytes) {
  return repeated(bytes,
                  "[[requirements]]\nid = \"REQ-A-{0:06}\"\ntitle = \"Requirement number {0}\"\n"
                  "required_stages = [\"doc\", \"impl\", \"unit\"]\n");
}

void read(benchmark::State& state, const std::string& text, bool want_read) {
  std::size_t peak = 0;
  for (auto _ : state) {
    bench::restart_peak();
    const auto read = manifest::read_raw(text);
    peak = bench::peak_since_restart();
    if (read.has_value() != want_read) {
      state.SkipWithError(want_read ? read.error().c_str() : "read without error");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}

// The text's size in MiB, and whether it is read (1) or refused (0).
template <std::string (*Make)(std::size_t)>
void BM_ReadManifest(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)) << 20);
  read(state, text, state.range(1) != 0);
}
BENCHMARK(BM_ReadManifest<dotted_keys>)
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<implicit_tables>)
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<arrays_of_tables>)
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<requirements>)
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<tables_made>)
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<inline_tables>)->Args({64, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest<integers>)->Args({64, 0})->Unit(benchmark::kMillisecond);

// The largest texts of each shape above that the budget lets through: each
// reopening searches its list up to the table it reopens. Then texts that
// make a thousand, or 513, arrays of tables and reopen the last one made for
// as long as the budget lasts, each time searching the whole list: with 513,
// the reopenings reach the node limit too, the costliest text that the two
// let through. Then requirements whose dotted `meta` table each later key
// reopens.
std::string dotted_keys_at_budget() {
  return there_and_back(46'340, "k{}.x = 1\n", "k{}.y = 1\n");
}
std::string implicit_tables_at_budget() {
  return there_and_back(46'339, "[t.k{}.x]\n", "[t.k{}]\n");
}
std::string arrays_of_tables_at_budget() {
  return there_and_back(46'340, "[[k{}]]\n", "[[k{}]]\n");
}
// `arrays` arrays of tables, then the last reopened as often as the budget allows.
template <std::size_t arrays>
std::string last_array_reopened_at_budget() {
  std::string text;
  for (std::size_t n = 0; n < arrays; ++n) text += fmt::format("[[k{}]]\n", n);
  const std::string last = fmt::format("[[k{}]]\n", arrays - 1);
  for (std::size_t n = 0; n < (std::size_t{1} << 30) / arrays; ++n) text += last;
  return text;
}

// `count` requirements with three keys of metadata, written as `form` says.
std::string requirements_with_meta(std::size_t count, std::string_view form) {
  std::string text;
  for (std::size_t n = 0; n < count; ++n) {
    text += fmt::format("[[requirements]]\nid = \"REQ-META-{:05}\"\ntitle = \"Requirement {}\"\n",
                        n, n);
    text += fmt::format(fmt::runtime(form), n);
  }
  return text;
}
constexpr std::string_view kDottedMeta =
    "meta.owner = \"owner-{0}\"\nmeta.area = \"area\"\nmeta.team = \"team\"\n";
constexpr std::string_view kMetaTable =
    "[requirements.meta]\nowner = \"owner-{0}\"\narea = \"area\"\nteam = \"team\"\n";
constexpr std::string_view kInlineMeta =
    "meta = {{ owner = \"owner-{0}\", area = \"area\", team = \"team\" }}\n";
// 22 nodes in all: stages, inline metadata and a table of one dotted key.
constexpr std::string_view kStagesAndMeta =
    "required_stages = [\"doc\", \"impl\", \"unit\"]\n"
    "meta = {{ owner = \"owner-{0}\", area = \"area\", team = \"team\" }}\n"
    "links.issue = \"https://example.com/issues/{0}\"\n";

std::string dotted_meta_at_budget() {
  return requirements_with_meta(32'767, kDottedMeta);
}
// The densest shapes at the node limit, 2^21.
std::string tables_made_at_limit() {
  std::string text;
  for (std::size_t n = 0; n < 299'593; ++n) text += fmt::format("[[k{}.x.y]]\n", n);
  return text;
}
std::string inline_tables_at_limit() {
  std::string text = "x = [";
  for (std::size_t n = 0; n < (std::size_t{1} << 21) - 2; ++n) text += "{},";
  return text += "]\n";
}

template <std::string (*Make)()>
void BM_ReadManifestAtBudget(benchmark::State& state) {
  read(state, Make(), true);
}
BENCHMARK(BM_ReadManifestAtBudget<dotted_keys_at_budget>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<implicit_tables_at_budget>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<arrays_of_tables_at_budget>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<last_array_reopened_at_budget<1'000>>)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<last_array_reopened_at_budget<513>>)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<dotted_meta_at_budget>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<tables_made_at_limit>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifestAtBudget<inline_tables_at_limit>)->Unit(benchmark::kMillisecond);

// Requirements with metadata in each form, by the thousand: 8 000 with a
// dotted `meta` (1 MB) search 64 million entries; the budget allows
// 32 767 of them. Tables and inline tables search nothing; with the id and
// the title, a requirement is 13 nodes, and 161 000 fit under the node
// limit; 95 000 with stages and more metadata, 22 nodes each.
template <const std::string_view* Form>
void BM_ReadRequirementsWithMeta(benchmark::State& state) {
  read(state, requirements_with_meta(static_cast<std::size_t>(state.range(0)), *Form), true);
}
BENCHMARK(BM_ReadRequirementsWithMeta<&kDottedMeta>)
    ->Arg(2'000)
    ->Arg(8'000)
    ->Arg(16'000)
    ->Arg(32'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRequirementsWithMeta<&kMetaTable>)
    ->Arg(8'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRequirementsWithMeta<&kInlineMeta>)
    ->Arg(8'000)
    ->Arg(100'000)
    ->Arg(161'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRequirementsWithMeta<&kStagesAndMeta>)->Arg(95'000)->Unit(benchmark::kMillisecond);

// The outline alone on 64 MiB texts whose memory it would otherwise grow
// with: dense tables, stopped at the node limit; brackets, stopped where they
// nest deeper than toml++ allows; keys of many escaped parts, whose decoded
// names it drops once each key is charged.
std::string open_brackets(std::size_t bytes) {
  return filled(bytes, "x = ", "[", "");
}
std::string escaped_parts(std::size_t bytes) {
  std::string line;
  for (int i = 0; i < 511; ++i) line += "\"\\t\".";
  return filled(bytes, "", line + "x = 1\n", "");
}

template <std::string (*Make)(std::size_t)>
void BM_Outline(benchmark::State& state) {
  const std::string text = Make(std::size_t{64} << 20);
  std::size_t peak = 0;
  for (auto _ : state) {
    bench::restart_peak();
    manifest::detail::Outline outline(text);
    benchmark::DoNotOptimize(outline.find_over_limit());
    peak = bench::peak_since_restart();
  }
  state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_Outline<tables_made>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outline<open_brackets>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outline<escaped_parts>)->Unit(benchmark::kMillisecond);

// As many requirements as declared types, each of a different type: a
// lookup that searched the types one by one would make this quadratic.
void BM_CheckRequirementTypes(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<manifest::TypeDef> types;
  types.reserve(count);
  for (std::size_t i = 0; i < count; ++i) types.push_back({fmt::format("T{:06}", i), {}});
  for (auto _ : state) {
    for (std::size_t i = count; i-- > 0;) {
      benchmark::DoNotOptimize(manifest::check_requirement_type(types[i].name, types, "R"));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_CheckRequirementTypes)->Arg(1'000)->Arg(10'000)->Arg(100'000);

}  // namespace
