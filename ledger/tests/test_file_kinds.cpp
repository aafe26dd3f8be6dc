/*
 * Checks how scan maps a path, a bare extension or a family name to a ScanLanguage. In path
 * lookup, an exact CMakeLists.txt name comes first, then the last extension, lowercased, is looked
 * up in the built-in table, and the caller's map is tried only when neither decides. The bare
 * extension and family lookups match exactly.
 */
#include "file_kinds.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using scan::ScanLanguage;
using enum scan::ScanLanguage;

TEST(FileKinds, LanguageForPath) {
  struct Case {
    const char* path;
    std::optional<ScanLanguage> want;
  };
  // The cases expect nothing for an empty extension ("notes.") or for a name that is only a dot
  // and an extension (".md"). Only the last extension counts, so archive.tar.py is Python.
  const Case cases[] = {
      {"src/lib.rs", Rust},
      {"src/LIB.RS", Rust},
      {"include/util.H", Cpp},
      {"x.C", Cpp},
      {"a/b.c++", Cpp},
      {"app.tsx", JavaScript},
      {"server.mts", JavaScript},
      {"deploy.psd1", Shell},
      {"docs/guide.markdown", Markdown},
      {"README.MD", Markdown},
      {".md", std::nullopt},
      {"CMakeLists.txt", CMake},
      {"sub/CMakeLists.txt", CMake},
      {"cmakelists.txt", std::nullopt},
      {"CMakeLists.TXT", std::nullopt},
      {"tools/build.cmake", CMake},
      {"archive.tar.py", Python},
      {"Makefile", std::nullopt},
      {"LICENSE", std::nullopt},
      {"notes.", std::nullopt},
      {"spec.tla", Tla},
      {"ci.yml", Yaml},
      {"dir/..", std::nullopt},
      {"bad\xFF.md", Markdown},  // only the extension must be text
      {"bad.m\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty map leaves only the built-in rules.
    EXPECT_EQ(scan::language_for_path(c.path, {}), c.want);
  }
}

TEST(FileKinds, CustomExtensionsComeAfterTheBuiltInTable) {
  const scan::ExtensionMap custom{{"kt", Cpp}, {"txt", Markdown}};
  EXPECT_EQ(scan::language_for_path("App.KT", custom), Cpp);
  EXPECT_EQ(scan::language_for_path("App.KT", {}), std::nullopt);
  // The key kt matches KT, so custom keys are compared lowercased too; cmakelists.txt misses the
  // case-sensitive name rule and falls through to txt.
  EXPECT_EQ(scan::language_for_path("cmakelists.txt", custom), Markdown);
  EXPECT_EQ(scan::language_for_path("CMakeLists.txt", custom), CMake);
}

TEST(FileKinds, BuiltinExtensionsAndFamilies) {
  EXPECT_TRUE(scan::is_builtin_extension("c++"));
  EXPECT_TRUE(scan::is_builtin_extension("h++"));
  EXPECT_FALSE(scan::is_builtin_extension("C"));
  EXPECT_FALSE(scan::is_builtin_extension("markdown "));
  EXPECT_FALSE(scan::is_builtin_extension(""));
  // Unlike language_for_path, the bare lookups do not fold case.
  EXPECT_EQ(scan::language_for_extension("RS"), std::nullopt);
  EXPECT_EQ(scan::language_for_extension("rs"), Rust);

  EXPECT_EQ(scan::language_for_family("c_like"), Cpp);
  EXPECT_EQ(scan::language_for_family("hash"), Shell);
  EXPECT_EQ(scan::language_for_family("python"), Python);
  EXPECT_EQ(scan::language_for_family("markdown"), Markdown);
  EXPECT_EQ(scan::language_for_family("tla"), Tla);
  for (const char* bad : {"Hash", "shell", "c-like", "C_LIKE", " hash", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(scan::language_for_family(bad), std::nullopt);
  }
}

}  // namespace
