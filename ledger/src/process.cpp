#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fd.hpp"
#include "read_file.hpp"

extern char** environ;

namespace platform {

namespace {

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

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// poll's timeout: -1 (none) without a deadline, else the milliseconds left.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

// Reads both pipes until both reach end of file. Polling them together
// means a child that fills one pipe while we wait on the other cannot
// deadlock. ETIMEDOUT when the deadline passes first.
int drain(std::optional<Pipe>& out_pipe, std::optional<Pipe>& err_pipe, std::string& out_text,
          std::string& err_text, const Deadline& deadline) {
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
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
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

// The child's wait status, or ETIMEDOUT when the deadline passes first.
util::Expected<int, int> wait_for(pid_t pid, const Deadline& deadline) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return util::unexpected(errno);
    if (got == 0) {
      // A child that closed its output but runs on: look again shortly.
      if (Clock::now() >= *deadline) return util::unexpected(ETIMEDOUT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// The inherited environment with `overrides` set on top, as "NAME=value"
// texts; `storage` owns them while the pointers are in use.
std::vector<char*> environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                               std::vector<std::string>& storage) {
  const auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& o) { return o.first == name; });
  };
  for (const auto& [name, value] : overrides) storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) envp.push_back(*e);
  }
  for (std::string& entry : storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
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

  std::vector<std::string> env_storage;
  const std::vector<char*> envp = environment(command.env, env_storage);

  pid_t pid = 0;
  const bool search_path = command.program.find('/') == std::string::npos;
  err = search_path ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(), nullptr,
                                     argv.data(), envp.data())
                    : ::posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr,
                                    argv.data(), envp.data());
  if (err != 0) return fail(err);

  // Our copies of the write ends must go, or the reads never see end of file.
  if (out_pipe) out_pipe->write.reset();
  if (err_pipe) err_pipe->write.reset();

  const Deadline deadline =
      command.timeout ? Deadline(Clock::now() + *command.timeout) : std::nullopt;
  ProcessResult result;
  const int drain_err = drain(out_pipe, err_pipe, result.stdout_text, result.stderr_text, deadline);
  out_pipe.reset();  // a child still writing now gets SIGPIPE instead of blocking us
  err_pipe.reset();
  // Always reap, even after a failed drain.
  auto status = drain_err == ETIMEDOUT ? util::Expected<int, int>(util::unexpected(ETIMEDOUT))
                                       : wait_for(pid, deadline);
  if (!status && status.error() == ETIMEDOUT) {
    ::kill(pid, SIGKILL);
    (void)wait_for(pid, std::nullopt);
    return util::unexpected(
        fmt::format("'{}' did not finish within {} ms", command.program, command.timeout->count()));
  }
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
