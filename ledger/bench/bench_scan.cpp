// Throughput of comment extraction and tag recognition on large generated
// texts, next to the floor: one memchr pass over the same bytes that finds
// every line end. The matching of an exclude pattern that a backtracking
// matcher would take exponential time on. And walks of a repository whose
// manifest names the same trees again and again.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "glob.hpp"
#include "scan.hpp"

namespace {

constexpr std::size_t kTargetBytes = 16u * 1024 * 1024;

const manifest::StageSet kStages{"doc", "impl", "unit", "int"};

// Repeats a block of typical lines, numbered so that tags differ, until
// the text reaches the target size.
std::string generate(const char* block) {
  std::string text;
  text.reserve(kTargetBytes + 4096);
  for (int i = 0; text.size() < kTargetBytes; ++i) text += fmt::format(fmt::runtime(block), i);
  return text;
}

const std::string& c_like_text() {
  static const std::string text = generate(
      "/// Parses one record of the input stream.\n"
      "/// [impl->REQ-PARSE-{0}]\n"
      "static int parse_record_{0}(const char* data, size_t size, struct record* out) {{\n"
      "  if (size < HEADER_SIZE) return -1;  // too short for a header\n"
      "  out->kind = data[0];\n"
      "  const char* name = \"record/{0}\";\n"
      "  /* the length field is big endian */\n"
      "  out->length = ((size_t)data[1] << 8) | (size_t)data[2];\n"
      "  for (size_t i = 0; i < out->length; ++i) out->payload[i] = data[3 + i] ^ 0x5a;\n"
      "  return (int)(out->length + 3);\n"
      "}}\n\n");
  return text;
}

const std::string& python_text() {
  static const std::string text = generate(
      "def handle_request_{0}(request, session):\n"
      "    \"\"\"Answer one request of the login flow.\n"
      "\n"
      "    [impl->REQ-LOGIN-{0}]\n"
      "    \"\"\"\n"
      "    user = session.get('user')  # may be None before login\n"
      "    if user is None:\n"
      "        return redirect(\"/login?next=\" + request.path)\n"
      "    values = [v.strip() for v in request.form.getlist('items')]\n"
      "    return render('page.html', user=user, values=values)\n\n");
  return text;
}

const std::string& markdown_text() {
  static const std::string text = generate(
      "## Login flow {0}\n"
      "\n"
      "The service answers each request of the login flow within one second and\n"
      "keeps the session for thirty minutes of inactivity [doc->REQ-LOGIN-{0}].\n"
      "See [the design notes](design.md#login) and the checklist below.\n"
      "\n"
      "- [x] reviewed by the security team\n"
      "- [ ] load test with ten thousand sessions\n\n");
  return text;
}

void report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void scan_with(benchmark::State& state, const std::string& text, scan::ScanLanguage language) {
  // One result for all rounds, as a repository scan appends every file to
  // one result: the lists' growth is paid once, not per file.
  scan::ScanResult result;
  for (auto _ : state) {
    result.tags.clear();
    result.parse_errors.clear();
    scan::scan_text(text, language, "bench/file", kStages, result);
    benchmark::DoNotOptimize(result.tags.data());
  }
  report(state, text);
}

// The floor: count lines with memchr, touching every byte once.
void memchr_lines(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++lines;
      p = static_cast<const char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  report(state, text);
}

void BM_ScanText_CLike(benchmark::State& s) {
  scan_with(s, c_like_text(), scan::ScanLanguage::Cpp);
}
void BM_ScanText_Python(benchmark::State& s) {
  scan_with(s, python_text(), scan::ScanLanguage::Python);
}
void BM_ScanText_Markdown(benchmark::State& s) {
  scan_with(s, markdown_text(), scan::ScanLanguage::Markdown);
}
void BM_Memchr_CLike(benchmark::State& s) {
  memchr_lines(s, c_like_text());
}
void BM_Memchr_Python(benchmark::State& s) {
  memchr_lines(s, python_text());
}
void BM_Memchr_Markdown(benchmark::State& s) {
  memchr_lines(s, markdown_text());
}

BENCHMARK(BM_ScanText_CLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_CLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanText_Python)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_Python)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanText_Markdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_Markdown)->Unit(benchmark::kMillisecond);

// Stars between letters that every character of the path matches, and a
// path that fails only at its end: the time grows with the path's length
// (times the pattern's), never with the number of ways to split it.
void BM_ExcludePattern_Stars(benchmark::State& state) {
  const auto pattern = glob::Pattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
  std::string path;
  for (std::int64_t i = 0; i < state.range(0); ++i) path += "aaaaaaaaaaaaaaaaaaa/";
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(path));
  report(state, path);
}
BENCHMARK(BM_ExcludePattern_Stars)->Arg(200)->Arg(2'000)->Arg(20'000);

// A repository of 2,000 tagged Markdown files under a temporary directory,
// removed at exit: 20 directories of 100 files, or, nested, a chain of 200
// directories each holding 10 files and the next.
class WalkedRepository {
 public:
  explicit WalkedRepository(bool nested) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ledger-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::path dir = root_;
    for (int d = 0; d < (nested ? 200 : 20); ++d) {
      dir = nested ? dir / "d" : root_ / fmt::format("dir{}", d);
      std::filesystem::create_directories(dir);
      levels_.push_back(std::filesystem::relative(dir, root_));
      for (int f = 0; f < (nested ? 10 : 100); ++f) {
        std::ofstream(dir / fmt::format("file{}.md", f)) << fmt::format("[doc->REQ-A-{}]\n", f);
      }
    }
  }
  ~WalkedRepository() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  // The directories in the order they were made, outermost first.
  const std::vector<std::filesystem::path>& levels() const { return levels_; }

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> levels_;
};

void walk(benchmark::State& state, const WalkedRepository& repository,
          const std::vector<std::filesystem::path>& roots) {
  std::size_t tags = 0;
  for (auto _ : state) {
    tags =
        scan::scan_repository(repository.root(), roots, {}, {}, manifest::GitStrategy::Off, kStages)
            .tags.size();
  }
  state.counters["tags"] = static_cast<double>(tags);
}

// The root "." written over and over: one walk, whatever the count.
void BM_Walk_RepeatedRoot(benchmark::State& state) {
  static const WalkedRepository repository(false);
  walk(state, repository,
       std::vector<std::filesystem::path>(static_cast<std::size_t>(state.range(0)), "."));
}
BENCHMARK(BM_Walk_RepeatedRoot)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Every directory of a deep chain as a root, innermost first, then ".": each
// root's walk meets the tree of the one before it, which is not walked again.
void BM_Walk_NestedRootsInnermostFirst(benchmark::State& state) {
  static const WalkedRepository repository(true);
  std::vector<std::filesystem::path> roots(repository.levels().rbegin(),
                                           repository.levels().rend());
  roots.emplace_back(".");
  walk(state, repository, roots);
}
BENCHMARK(BM_Walk_NestedRootsInnermostFirst)->Unit(benchmark::kMillisecond);

}  // namespace
