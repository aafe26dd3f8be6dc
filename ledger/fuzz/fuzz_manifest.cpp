// Manifest loading from arbitrary bytes: a Manifest or a ManifestError, never
// a crash. The text goes through a real file so the whole loader runs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "manifest.hpp"

namespace {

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
  const auto loaded = manifest::load(dir);
  if (!loaded.has_value() && loaded.error().message.rfind("manifest_error: ", 0) != 0) {
    __builtin_trap();
  }
  return 0;
}
