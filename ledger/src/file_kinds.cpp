/*
 * Gives the scan language for a file, or nothing when it is not scanned. The final path component
 * is checked for "CMakeLists.txt"; otherwise its text after the last dot is lowercased and looked
 * up first in the built-in table, then in the manifest's custom map. Each lookup is a linear pass
 * over a small constant table.
 */
#include "file_kinds.hpp"

#include <array>
#include <utility>

#include "text.hpp"

namespace scan {
namespace {

using enum ScanLanguage;

// Keys are lower case without the dot, and the array size must equal the entry count.
constexpr std::array<std::pair<std::string_view, ScanLanguage>, 31> kBuiltinExtensions{{
    {"rs", Rust},        {"c", Cpp},
    {"cc", Cpp},         {"cpp", Cpp},
    {"cxx", Cpp},        {"c++", Cpp},
    {"h", Cpp},          {"hh", Cpp},
    {"hpp", Cpp},        {"hxx", Cpp},
    {"h++", Cpp},        {"js", JavaScript},
    {"jsx", JavaScript}, {"mjs", JavaScript},
    {"cjs", JavaScript}, {"ts", JavaScript},
    {"tsx", JavaScript}, {"mts", JavaScript},
    {"cts", JavaScript}, {"py", Python},
    {"md", Markdown},    {"markdown", Markdown},
    {"cmake", CMake},    {"yml", Yaml},
    {"yaml", Yaml},      {"sh", Shell},
    {"bash", Shell},     {"ps1", Shell},
    {"psm1", Shell},     {"psd1", Shell},
    {"tla", Tla},
}};

constexpr std::array<std::pair<std::string_view, ScanLanguage>, 5> kFamilies{{
    {"c_like", Cpp},
    {"hash", Shell},
    {"python", Python},
    {"markdown", Markdown},
    {"tla", Tla},
}};

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
  // ".." is turned away here, because rfind would otherwise find its last dot and give the empty
  // extension.
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot only at the start, as in ".gitignore", gives no extension; "a.b.c" gives "c".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<ScanLanguage> language_for_extension(std::string_view extension) {
  for (const auto& [ext, lang] : kBuiltinExtensions) {
    // The comparison is exact, so "RS" misses; language_for_path lowercases before calling.
    if (ext == extension) return lang;
  }
  return std::nullopt;
}

bool is_builtin_extension(std::string_view extension) {
  return language_for_extension(extension).has_value();
}

std::optional<ScanLanguage> language_for_family(std::string_view family) {
  for (const auto& [name, lang] : kFamilies) {
    if (name == family) return lang;
  }
  return std::nullopt;
}

std::optional<ScanLanguage> language_for_path(const std::filesystem::path& path,
                                              const ExtensionMap& custom) {
  const std::string name = path.filename().native();
  const bool name_is_text = text::is_valid_utf8(name);
  // Only the final component counts: "src/CMakeLists.txt" is CMake, while "CMakeLists.txt.bak"
  // falls to its extension.
  if (name_is_text && name == "CMakeLists.txt") return CMake;
  const auto ext = file_extension(name);
  // An extension that is not valid UTF-8 is never scanned, whatever the custom map holds.
  if (!ext || !text::is_valid_utf8(*ext)) return std::nullopt;
  const std::string lower = text::ascii_lower(*ext);
  if (auto lang = language_for_extension(lower)) return lang;
  // Built-in extensions are checked first, so a custom entry for "py" never changes Python files.
  if (auto it = custom.find(lower); it != custom.end()) return it->second;
  return std::nullopt;
}

}  // namespace scan
