#include "walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "read_file.hpp"

namespace platform {

namespace {

struct Child {
  std::string name;
  EntryType type = EntryType::Other;
  bool type_known = false;  // false when the file system gave no d_type
};

// One directory on the walk's stack. Its listing is read whole when it is
// entered, so a deep tree holds no descriptors open.
struct Frame {
  std::filesystem::path path;
  std::vector<Child> children;
  std::size_t next = 0;
  // A failure met while listing, reported after the names read before it.
  std::optional<int> list_error;
};

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

Child child_of(const dirent& d) {
  Child c{d.d_name, EntryType::Other, true};
  switch (d.d_type) {
    case DT_DIR:
      c.type = EntryType::Directory;
      break;
    case DT_REG:
      c.type = EntryType::File;
      break;
    case DT_LNK:
      c.type = EntryType::Symlink;
      break;
    case DT_UNKNOWN:
      c.type_known = false;
      break;
    default:
      break;
  }
  return c;
}

WalkEntry error_entry(std::filesystem::path path, int err) {
  WalkEntry e;
  e.error = fmt::format("IO error for operation on {}: {}", path.native(), os_error_text(err));
  e.path = path;
  e.error_path = std::move(path);
  return e;
}

// Reads a directory's whole listing. Nothing but "." and ".." is dropped.
util::Expected<Frame, int> open_frame(std::filesystem::path path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return util::unexpected(errno);
  Frame frame{std::move(path), {}, 0, std::nullopt};
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) frame.list_error = errno;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    frame.children.push_back(child_of(*d));
  }
  ::closedir(dir);
  return frame;
}

}  // namespace

struct Walker::State {
  std::filesystem::path start;
  bool started = false;
  // The directory just yielded; entered on the next call unless skipped.
  std::optional<std::filesystem::path> pending;
  std::vector<Frame> stack;
};

Walker::Walker(std::filesystem::path start) : state_(std::make_unique<State>()) {
  state_->start = std::move(start);
}

Walker::~Walker() = default;

void Walker::skip_current_dir() {
  state_->pending.reset();
}

std::optional<WalkEntry> Walker::next() {
  State& s = *state_;
  if (!s.started) {
    s.started = true;
    struct stat st {};
    if (::lstat(s.start.c_str(), &st) != 0) return error_entry(s.start, errno);
    WalkEntry e{s.start, type_of_mode(st.st_mode), std::nullopt, std::nullopt};
    if (e.type == EntryType::Directory) {
      s.pending = s.start;
    } else if (e.type == EntryType::Symlink) {
      // The one link that is followed: a start that points to a directory.
      // A start link that leads nowhere is reported like a missing start,
      // so a scan root that names nothing is never silently empty.
      struct stat target {};
      if (::stat(s.start.c_str(), &target) != 0) return error_entry(s.start, errno);
      if (S_ISDIR(target.st_mode)) s.pending = s.start;
    }
    return e;
  }

  if (s.pending) {
    std::filesystem::path dir = std::move(*s.pending);
    s.pending.reset();
    auto frame = open_frame(dir);
    if (!frame) return error_entry(std::move(dir), frame.error());
    s.stack.push_back(std::move(*frame));
  }

  while (!s.stack.empty()) {
    Frame& top = s.stack.back();
    if (top.next == top.children.size()) {
      if (top.list_error) {
        const int err = *top.list_error;
        top.list_error.reset();
        return error_entry(top.path, err);
      }
      s.stack.pop_back();
      continue;
    }
    Child& child = top.children[top.next++];
    std::filesystem::path path = top.path / child.name;
    if (!child.type_known) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return error_entry(std::move(path), errno);
      child.type = type_of_mode(st.st_mode);
    }
    if (child.type == EntryType::Directory) s.pending = path;
    return WalkEntry{std::move(path), child.type, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace platform
