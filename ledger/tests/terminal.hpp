// Runs a piece of a test in a session whose controlling terminal is a fresh
// pseudo-terminal, as a developer's shell has one. The piece runs in a child
// process that makes the session and reports back through a pipe; nothing
// is typed on the terminal but `typed`, written before the piece starts.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace test_support {

struct InTerminal {
  bool ran = true;     // false: no terminal could be made here; skip the test
  bool ok = false;     // the child reported in full
  std::string output;  // what `produce` returned in the child
};

template <typename Produce>
InTerminal run_in_terminal(std::string_view typed, Produce produce) {
  InTerminal result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // A session leader without a terminal takes the first one it opens.
    if (::setsid() < 0) ::_exit(2);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(2);
    const char* name = ::ptsname(master);
    if (name == nullptr || ::open(name, O_RDWR) < 0 || ::open("/dev/tty", O_RDWR) < 0) ::_exit(2);
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
      ::_exit(2);
    }
    const std::string out = produce();
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.output.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return result;
  result.ran = !(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace test_support
