// Manifest loading from arbitrary bytes: a Manifest or a ManifestError, never
// a crash. The text goes through a real file so the whole loader runs. And
// the reader's outline never counts fewer nodes than toml++ builds from a
// text it lets through, since its limit bounds toml++'s memory only so.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "manifest.hpp"
#include "manifest_outline.hpp"

namespace {

// Every table, array and value below `node`, and the key of every entry.
std::uint64_t nodes_of(const toml::node& node) {
  std::uint64_t count = 0;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) count += 2 + nodes_of(value);
  } else if (const auto* array = node.as_array()) {
    for (const auto& element : *array) count += 1 + nodes_of(element);
  }
  return count;
}

void check_node_count(std::string_view text) {
  manifest::detail::Outline outline(text);
  if (outline.find_over_limit()) return;
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return;
  }
  if (nodes_of(document) > outline.nodes()) __builtin_trap();
}

const std::filesystem::path& repo_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("lineage-ledger-fuzz-manifest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "src");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = repo_dir();
  {
    std::ofstream out(dir / "lineage-ledger.toml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  check_node_count({reinterpret_cast<const char*>(data), size});
  const auto loaded = manifest::load(dir);
  if (!loaded.has_value() && loaded.error().message.rfind("manifest_error: ", 0) != 0) {
    __builtin_trap();
  }
  return 0;
}
