#include "read_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

// O_NONBLOCK: opening a FIFO must not wait for a writer. O_NOCTTY: a
// terminal device must not become our controlling terminal before fstat
// refuses it.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

ReadError error_of(ReadError::Kind kind, std::string message) {
  return ReadError{kind, std::move(message)};
}

ReadError os_error(int err) {
  const bool not_found = err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
  return error_of(not_found ? ReadError::Kind::not_found : ReadError::Kind::failed,
                  os_error_text(err));
}

// A failure to find the file at all (a directory on the way that may not be
// searched) rather than to open the file found: the same text, but nothing
// is there to read.
ReadError lookup_error(int err) {
  ReadError error = os_error(err);
  error.kind = ReadError::Kind::not_found;
  return error;
}

ReadError outside_error() {
  return error_of(ReadError::Kind::outside, "leads outside the repository");
}

ReadError not_regular_error() {
  return error_of(ReadError::Kind::not_regular, "not a regular file");
}

ReadError too_large_error() {
  return error_of(ReadError::Kind::too_large,
                  fmt::format("larger than {} MiB", MAX_FILE_SIZE >> 20));
}

// Reads what an open descriptor names, once fstat shows a regular file no
// larger than the cap. Reading stops one byte past the cap, so a file that
// grows meanwhile costs no more than that.
ReadResult read_open_file(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return util::unexpected(not_regular_error());
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_SIZE) {
    return util::unexpected(too_large_error());
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const std::size_t want = std::min(sizeof buf, MAX_FILE_SIZE + 1 - data.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > MAX_FILE_SIZE) return util::unexpected(too_large_error());
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return util::unexpected(os_error(errno));
    }
  }
  if (!text::is_valid_utf8(data)) {
    return util::unexpected(
        error_of(ReadError::Kind::not_utf8, "stream did not contain valid UTF-8"));
  }
  return data;
}

// "../repo/x", where "repo" is the root's own name, climbs out of the root
// and straight back in. The root is canonical, so its parent and its own name
// there are the real ones, and the detour can be dropped: the kernel's
// confined lookup, which refuses every ".." above the root, then serves the
// rest. Any other path comes back unchanged.
fs::path without_detour(const fs::path& canonical_root, const fs::path& relative) {
  auto it = relative.begin();
  std::size_t up = 0;
  for (; it != relative.end() && *it == ".."; ++it) ++up;
  const std::vector<fs::path> names(canonical_root.begin(), canonical_root.end());
  // names[0] is "/": a climb to it or above cannot come back by name.
  if (up == 0 || up >= names.size()) return relative;
  for (std::size_t i = names.size() - up; i < names.size(); ++i, ++it) {
    if (it == relative.end() || *it != names[i]) return relative;
  }
  fs::path rest;
  for (; it != relative.end(); ++it) rest /= *it;
  return rest;
}

}  // namespace

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

bool path_contains(const fs::path& outer, const fs::path& inner) {
  auto in = inner.begin();
  for (const auto& part : outer) {
    if (in == inner.end() || *in != part) return false;
    ++in;
  }
  return true;
}

RepositoryReader::RepositoryReader(const fs::path& root)
    : root_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_) {
    root_errno_ = errno;
    return;
  }
  char* real = ::realpath(root.c_str(), nullptr);
  if (real == nullptr) {
    root_errno_ = errno;
    root_.reset();
    return;
  }
  canonical_root_ = real;
  std::free(real);
}

ReadResult RepositoryReader::read(const fs::path& relative, Resolver resolver) const {
  if (!root_) return util::unexpected(os_error(root_errno_));
  if (relative.is_absolute()) return util::unexpected(outside_error());
  // An empty path names nothing; at a NUL the system call would stop and
  // open a different path than the one given.
  if (relative.empty() || relative.native().find('\0') != std::string::npos) {
    return util::unexpected(os_error(ENOENT));
  }
  if (resolver == Resolver::userspace) return read_in_userspace(relative);

  const fs::path path = without_detour(canonical_root_, relative);
  // Beneath: "..", absolute links and links that leave the root all fail
  // with EXDEV, while links that stay inside are followed. No magic links:
  // /proc/self/fd/... never reaches an open file of ours.
  open_how how{};
  how.flags = OPEN_FLAGS;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_.get(), path.c_str(), &how, sizeof how);
  if (fd >= 0) return read_open_file(Fd(static_cast<int>(fd)));
  switch (errno) {
    // No openat2 (before Linux 5.6), or a seccomp filter that forbids it.
    case ENOSYS:
    case EPERM:
    // A rename raced with the lookup; the kernel asks for a retry.
    case EAGAIN:
    // The kernel refuses where the real path may still lie inside: ".."
    // above the root that comes back by another way, an absolute link to a
    // file inside. The userspace resolver judges by where it really leads.
    case EXDEV:
      return read_in_userspace(path);
    case EACCES: {
      // Denied either on a directory on the way or on the file itself; only
      // the second finds a file that could not be read.
      const int err = errno;
      struct stat st {};
      if (::fstatat(root_.get(), path.c_str(), &st, 0) != 0) {
        return util::unexpected(lookup_error(err));
      }
      return util::unexpected(os_error(err));
    }
    default:
      return util::unexpected(os_error(errno));
  }
}

// Resolves every link and ".." (realpath), requires the result to lie inside
// the canonical root and to be a regular file, then opens exactly that path
// without following a final link and checks that the descriptor names the
// file that was judged. A directory on the way swapped for a link between
// the resolution and the open is not caught here; the kernel resolver has no
// such gap.
ReadResult RepositoryReader::read_in_userspace(const fs::path& relative) const {
  char* real = ::realpath((canonical_root_ / relative).c_str(), nullptr);
  // realpath needs no permission on the file itself: every failure here is
  // one of finding it.
  if (real == nullptr) return util::unexpected(lookup_error(errno));
  const fs::path resolved = real;
  std::free(real);
  if (!path_contains(canonical_root_, resolved)) return util::unexpected(outside_error());

  struct stat judged {};
  if (::lstat(resolved.c_str(), &judged) != 0) return util::unexpected(os_error(errno));
  if (!S_ISREG(judged.st_mode)) return util::unexpected(not_regular_error());
  const Fd fd(::open(resolved.c_str(), OPEN_FLAGS | O_NOFOLLOW));
  if (!fd) return util::unexpected(os_error(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return util::unexpected(os_error(errno));
  if (opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino) {
    return util::unexpected(error_of(ReadError::Kind::failed, "changed while being opened"));
  }
  return read_open_file(fd);
}

util::Expected<std::string, std::string> read_text_file(const fs::path& path) {
  const Fd fd(::open(path.c_str(), OPEN_FLAGS));
  auto text = fd ? read_open_file(fd) : ReadResult(util::unexpected(os_error(errno)));
  if (!text) return util::unexpected(std::move(text.error().message));
  return std::move(*text);
}

}  // namespace platform
