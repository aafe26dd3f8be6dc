#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "read_file.hpp"

extern char** environ;

namespace platform {

namespace {

// A file descriptor with one owner; closed exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    // Don't retry close on EINTR: the descriptor is already gone on Linux.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec, so that a child started by another thread meanwhile does
// not inherit our ends and keep them open.
util::Expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Sets up one standard stream of the child; returns 0 or an errno value.
int redirect_output(FileActions& actions, Output mode, int target, std::optional<Pipe>& pipe) {
  switch (mode) {
    case Output::Inherit:
      return 0;
    case Output::Discard:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
    case Output::Capture: {
      auto made = make_pipe();
      if (!made) return made.error();
      pipe = std::move(*made);
      // dup2 clears close-on-exec on the child's copy only.
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write.get(), target);
    }
  }
  return 0;
}

// Reads both pipes until both reach end of file. Polling them together
// means a child that fills one pipe while we wait on the other cannot
// deadlock.
int drain(std::optional<Pipe>& out_pipe, std::optional<Pipe>& err_pipe, std::string& out_text,
          std::string& err_text) {
  struct Stream {
    Fd* fd;
    std::string* sink;
  };
  Stream streams[2] = {{out_pipe ? &out_pipe->read : nullptr, &out_text},
                       {err_pipe ? &err_pipe->read : nullptr, &err_text}};
  char buf[65536];
  for (;;) {
    pollfd fds[2];
    Stream* owners[2];
    nfds_t count = 0;
    for (Stream& s : streams) {
      if (s.fd != nullptr && *s.fd) {
        fds[count] = {s.fd->get(), POLLIN, 0};
        owners[count++] = &s;
      }
    }
    if (count == 0) return 0;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        owners[i]->sink->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->fd->reset();  // end of file, or an error we cannot recover from
      }
    }
  }
}

util::Expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return util::unexpected(errno);
  }
  return status;
}

}  // namespace

util::Expected<ProcessResult, std::string> run_process(const Command& command) {
  const auto fail = [&](int err) {
    return util::unexpected(
        fmt::format("cannot start '{}': {}", command.program, os_error_text(err)));
  };

  // A missing working directory would make the spawn fail with the same
  // error as a missing program; say which it is.
  if (command.cwd) {
    struct stat st {};
    if (::stat(command.cwd->c_str(), &st) != 0) {
      return util::unexpected(fmt::format("cannot start '{}' in working directory '{}': {}",
                                          command.program, command.cwd->native(),
                                          os_error_text(errno)));
    }
  }

  FileActions actions;
  int err = 0;
  if (command.stdin_mode == Input::Null) {
    err = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err != 0) return fail(err);
  }
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  if ((err = redirect_output(actions, command.stdout_mode, STDOUT_FILENO, out_pipe)) != 0 ||
      (err = redirect_output(actions, command.stderr_mode, STDERR_FILENO, err_pipe)) != 0) {
    return fail(err);
  }
  if (command.cwd) {
    err = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());
    if (err != 0) return fail(err);
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const bool search_path = command.program.find('/') == std::string::npos;
  err = search_path ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(), nullptr,
                                     argv.data(), environ)
                    : ::posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr,
                                    argv.data(), environ);
  if (err != 0) return fail(err);

  // Our copies of the write ends must go, or the reads never see end of file.
  if (out_pipe) out_pipe->write.reset();
  if (err_pipe) err_pipe->write.reset();

  ProcessResult result;
  const int drain_err = drain(out_pipe, err_pipe, result.stdout_text, result.stderr_text);
  out_pipe.reset();  // a child still writing now gets SIGPIPE instead of blocking us
  err_pipe.reset();
  const auto status = wait_for(pid);  // always reap, even after a failed drain
  if (!status) {
    return util::unexpected(
        fmt::format("cannot wait for '{}': {}", command.program, os_error_text(status.error())));
  }
  if (drain_err != 0) {
    return util::unexpected(fmt::format("cannot read the output of '{}': {}", command.program,
                                        os_error_text(drain_err)));
  }
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  return result;
}

}  // namespace platform
