// A recursive directory walk without recursion on the machine stack.
// Depth first, a directory before its contents, entries in the order the
// file system lists them, links never followed, except that a start which is
// a link to a directory is entered (its own entry still reports a link).
// Errors are reported as entries and the walk goes on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class EntryType { Directory, File, Symlink, Other };

struct WalkEntry {
  std::filesystem::path path;  // the start joined with the names below it
  EntryType type = EntryType::Other;
  // Set for an error entry: "IO error for operation on <path>: <os error>",
  // or the os error text alone when no path is known.
  std::optional<std::string> error;
  // The path that failed, when known (error entries only).
  std::optional<std::filesystem::path> error_path;
};

class Walker {
 public:
  explicit Walker(std::filesystem::path start);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // The next entry, or nothing when the walk is over.
  std::optional<WalkEntry> next();
  // Do not descend into the directory that next() just yielded.
  void skip_current_dir();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
