#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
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

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Every signal at its default action and none blocked: a SIGCHLD or SIGPIPE
// that whoever started us ignores, or a signal it blocks, would otherwise
// pass to the child through exec. Returns 0 or an errno value.
int clean_start(SpawnAttributes& attributes, bool own_session) {
  sigset_t all;
  sigset_t none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  int err = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (err == 0) err = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (err == 0) err = ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags));
  return err;
}

// Why no program to run was found: an errno value, and the real path of the
// first candidate refused for lying in the refused directory, if one was.
struct NotFound {
  int err = ENOENT;
  std::string refused;
};

// The real path of `candidate`, or why it may not run: it cannot be
// resolved, or it lies in `refuse_under`.
util::Expected<std::string, NotFound> resolve(const std::string& candidate,
                                              const std::filesystem::path& refuse_under) {
  char* real = ::realpath(candidate.c_str(), nullptr);
  if (real == nullptr) return util::unexpected(NotFound{errno, {}});
  std::string resolved = real;
  std::free(real);
  if (path_contains(refuse_under, resolved)) return util::unexpected(NotFound{0, resolved});
  return resolved;
}

// What to start for `program`: the program itself when it names a path,
// otherwise the executable file named `program` in the first absolute PATH
// entry that holds one (the system's default path when PATH is unset). With
// `refuse_under` each candidate is resolved and one refused is passed over,
// and its real path is returned. ENOENT when nothing was found, EACCES when
// what was found may not be executed.
util::Expected<std::string, NotFound> find_program(
    const std::string& program, const std::optional<std::filesystem::path>& refuse_under) {
  if (program.find('/') != std::string::npos) {
    return refuse_under ? resolve(program, *refuse_under) : program;
  }
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else if (const std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
    search.resize(size);
    ::confstr(_CS_PATH, search.data(), size);
    search.resize(size - 1);
  }
  NotFound none;
  std::string_view rest = search;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) {
          none.err = EACCES;
        } else if (!refuse_under) {
          return candidate;
        } else if (auto resolved = resolve(candidate, *refuse_under)) {
          return resolved;
        } else if (none.refused.empty()) {
          none.refused = std::move(resolved.error().refused);
        }
      }
    }
    if (colon == std::string_view::npos) return util::unexpected(std::move(none));
    rest.remove_prefix(colon + 1);
  }
}

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long a drain with nothing to read waits before it looks again whether
// the child has exited.
constexpr std::chrono::milliseconds EXIT_CHECK{10};

// poll's timeout: the milliseconds left before the deadline, at most
// EXIT_CHECK.
int poll_timeout(const Deadline& deadline) {
  auto left = EXIT_CHECK;
  if (deadline) {
    left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
  }
  return static_cast<int>(std::max<decltype(left.count())>(left.count(), 0));
}

// Whether the child has exited, seen without reaping it: until it is reaped
// its pid, and so its process group, cannot be taken by another process.
// ECHILD when it is gone unseen (the caller ignores SIGCHLD).
util::Expected<bool, int> has_exited(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) return info.si_pid == pid;
    if (errno != EINTR) return util::unexpected(errno);
  }
}

// The captured streams' shared allowance: how many bytes they may still
// take, and whether one has written past it.
class Allowance {
 public:
  explicit Allowance(std::optional<std::size_t> max) : left_(max.value_or(SIZE_MAX)) {}

  // How much one read may ask for: one byte past the allowance, so that
  // output exactly at it is told from output beyond it.
  std::size_t read_size(std::size_t buffer) const { return left_ < buffer ? left_ + 1 : buffer; }

  // Counts bytes read; false once they pass the allowance.
  bool take(std::size_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

 private:
  std::size_t left_;
};

// Reads what the pipe holds now, without waiting for more, and closes it.
// EFBIG when that passes the allowance.
int read_left(Fd& fd, std::string& sink, std::span<char> buf, Allowance& allowance) {
  int left = 0;
  if (::ioctl(fd.get(), FIONREAD, &left) != 0) left = 0;
  while (left > 0) {
    const std::size_t want =
        std::min(allowance.read_size(buf.size()), static_cast<std::size_t>(left));
    const ssize_t n = ::read(fd.get(), buf.data(), want);
    if (n > 0) {
      if (!allowance.take(static_cast<std::size_t>(n))) return EFBIG;
      sink.append(buf.data(), static_cast<std::size_t>(n));
      left -= static_cast<int>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  fd.reset();
  return 0;
}

// Reads both pipes until both reach end of file, or until the child has
// exited: all it wrote is in the pipes then, and what is left there is read
// without waiting for end of file, which a process it started may hold back
// for as long as it runs. Polling the pipes together means a child that
// fills one while we wait on the other cannot deadlock. ETIMEDOUT when the
// deadline passes first, EFBIG when the output passes the allowance (what
// passes it is not kept).
int drain(pid_t pid, std::optional<Pipe>& out_pipe, std::optional<Pipe>& err_pipe,
          std::string& out_text, std::string& err_text, const Deadline& deadline,
          Allowance allowance) {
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
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, allowance.read_size(sizeof buf));
      if (n > 0) {
        if (!allowance.take(static_cast<std::size_t>(n))) return EFBIG;
        owners[i]->sink->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->fd->reset();  // end of file, or an error we cannot recover from
      }
    }
    // Gone unseen (an error) counts as exited: there is nothing more to wait
    // for here, and the wait that follows reports it.
    if (const auto exited = has_exited(pid, false); !exited || *exited) {
      for (Stream& s : streams) {
        if (s.fd == nullptr || !*s.fd) continue;
        if (const int err = read_left(*s.fd, *s.sink, buf, allowance); err != 0) return err;
      }
      return 0;
    }
    // Checked whether or not there was output: a child that writes without
    // end must still end at its deadline.
    if (deadline && Clock::now() >= *deadline) return ETIMEDOUT;
  }
}

// 0 once the child has exited (it is not reaped yet), ETIMEDOUT when the
// deadline passes first, or another errno value.
int wait_for_exit(pid_t pid, const Deadline& deadline) {
  for (;;) {
    const auto exited = has_exited(pid, !deadline);
    if (!exited) return exited.error();
    if (*exited) return 0;
    // A child that closed its output but runs on: look again shortly.
    if (Clock::now() >= *deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The wait status of a child that has exited or been killed.
util::Expected<int, int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return util::unexpected(errno);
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

  auto found = find_program(command.program, command.refuse_under);
  if (!found) {
    if (found.error().refused.empty()) return fail(found.error().err);
    return util::unexpected(fmt::format("cannot start '{}': '{}' lies in '{}'", command.program,
                                        found.error().refused, command.refuse_under->native()));
  }
  const std::string file = std::move(*found);
  SpawnAttributes attributes;
  if ((err = clean_start(attributes, command.own_session)) != 0) return fail(err);
  pid_t pid = 0;
  err =
      ::posix_spawn(&pid, file.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (err != 0) return fail(err);

  // Our copies of the write ends must go, or the reads never see end of file.
  if (out_pipe) out_pipe->write.reset();
  if (err_pipe) err_pipe->write.reset();

  const Deadline deadline =
      command.timeout ? Deadline(Clock::now() + *command.timeout) : std::nullopt;
  ProcessResult result;
  const int drain_err = drain(pid, out_pipe, err_pipe, result.stdout_text, result.stderr_text,
                              deadline, Allowance(command.max_output));
  out_pipe.reset();  // a process still writing now gets SIGPIPE instead of blocking us
  err_pipe.reset();
  // The child is reaped last, so that until then its pid still names its
  // process group and no other.
  const int wait_err =
      drain_err == ETIMEDOUT || drain_err == EFBIG ? drain_err : wait_for_exit(pid, deadline);
  if (wait_err == ETIMEDOUT || wait_err == EFBIG) {
    ::kill(command.own_session ? -pid : pid, SIGKILL);
    (void)reap(pid);
    if (wait_err == EFBIG) {
      return util::unexpected(
          fmt::format("'{}' wrote more than {} bytes", command.program, *command.max_output));
    }
    return util::unexpected(
        fmt::format("'{}' did not finish within {} ms", command.program, command.timeout->count()));
  }
  const auto cannot_wait = [&](int code) {
    return util::unexpected(
        fmt::format("cannot wait for '{}': {}", command.program, os_error_text(code)));
  };
  if (wait_err != 0) return cannot_wait(wait_err);
  // What the child left running in its group goes with it.
  if (command.own_session) ::kill(-pid, SIGKILL);
  const auto status = reap(pid);
  if (!status) return cannot_wait(status.error());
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
