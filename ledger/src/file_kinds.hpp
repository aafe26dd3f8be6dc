// File kinds: which files the scan reads and with which comment rules.
// Takes a file path (or an extension, or a comment-family name) and gives a
// ScanLanguage, or nothing when the file is not to be scanned. Pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scan {

enum class ScanLanguage : std::uint8_t {
  Rust,
  Cpp,
  JavaScript,
  Python,
  Markdown,
  CMake,
  Yaml,
  Shell,
  Tla,
};

// Custom extensions from the manifest: lower case, without the dot.
using ExtensionMap = std::map<std::string, ScanLanguage>;

// The text after the last dot of a file name; nothing for a name without a
// dot, a name whose only dot leads, and "..". "notes." has the empty one.
std::optional<std::string_view> file_extension(std::string_view file_name);

// The built-in table; the extension must already be lower case.
std::optional<ScanLanguage> language_for_extension(std::string_view extension);
bool is_builtin_extension(std::string_view extension);

// "c_like", "hash", "python", "markdown" or "tla", matched exactly.
std::optional<ScanLanguage> language_for_family(std::string_view family);

// Kind of a file by its final path component: "CMakeLists.txt", then the
// ASCII-lowercased extension in the built-in table, then in `custom`.
std::optional<ScanLanguage> language_for_path(const std::filesystem::path& path,
                                              const ExtensionMap& custom);

}  // namespace scan
