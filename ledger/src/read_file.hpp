// The read layer: every read of a whole file as UTF-8 text. Repository
// content is hostile, so a read never blocks (a FIFO or a device is refused
// on the open descriptor, not waited for), never takes more than
// MAX_FILE_SIZE bytes, and, through RepositoryReader, never leaves the
// repository: a path whose "..", or any link on it, leads out is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "expected.hpp"
#include "fd.hpp"

namespace platform {

// Checked on the descriptor before reading, and again while reading, since a
// file may grow meanwhile.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{64} << 20;

struct ReadError {
  enum class Kind : std::uint8_t {
    not_found,    // nothing to read: no such file, a directory on the way missing or
                  // not searchable, a link loop
    outside,      // absolute, or its ".." or a link on it leads out of the repository
    not_regular,  // a directory, FIFO, device or socket
    too_large,    // more than MAX_FILE_SIZE bytes
    not_utf8,     // the content is not valid UTF-8
    failed,       // any other system error, such as permission denied
  };
  Kind kind = Kind::failed;
  // What is wrong, for users: the system's text "<strerror> (os error <n>)",
  // or "leads outside the repository", "not a regular file", "larger than
  // 64 MiB", "stream did not contain valid UTF-8".
  std::string message;
};

using ReadResult = util::Expected<std::string, ReadError>;

// How RepositoryReader resolves a path. `kernel` uses the kernel's confined
// lookup and falls back to `userspace` by itself where the system refuses
// it; `userspace` forces the fallback, so that tests reach it.
enum class Resolver : bool { kernel, userspace };

// Reads files beneath one repository root. The root itself is trusted (it is
// the caller's); what lies below it is not. A path is read only when it
// really resolves to a regular file inside the root, following links that
// stay inside. Holds the root open; reads share nothing and may run on
// several threads.
class RepositoryReader {
 public:
  // A root that cannot be opened makes every read fail with that reason.
  explicit RepositoryReader(const std::filesystem::path& root);

  // `relative` is taken beneath the root; an absolute path is refused.
  ReadResult read(const std::filesystem::path& relative,
                  Resolver resolver = Resolver::kernel) const;

  // The root with every link resolved; empty when it could not be opened.
  const std::filesystem::path& canonical_root() const { return canonical_root_; }

 private:
  ReadResult read_in_userspace(const std::filesystem::path& relative) const;

  Fd root_;
  std::filesystem::path canonical_root_;
  int root_errno_ = 0;  // why the root could not be opened, or 0
};

// Reads a file the program itself names (its own data, never repository
// content), with the same refusals apart from the confinement. The error is
// the reason text of ReadError.
util::Expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The system's description of an errno value: "<strerror> (os error <n>)".
std::string os_error_text(int errnum);

// Component by component, so that /repo does not contain /repository; a path
// contains itself. Meant for canonical paths, which are spelled alike.
bool path_contains(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace platform
