// Runs a piece of a test as an ordinary user. Root reads and searches every
// file and directory whatever its mode, so a test of what permission bits
// deny runs that piece in a child process that gives up root first and
// reports back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace test_support {

struct Unprivileged {
  bool ran = true;     // false: root could not be given up here; skip the test
  bool ok = false;     // the child reported in full
  std::string output;  // what `produce` returned in the child
};

template <typename Produce>
Unprivileged run_unprivileged(Produce produce) {
  Unprivileged result;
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
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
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
