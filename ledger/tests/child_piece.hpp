// Runs a piece of a test in a child process that first changes something
// only a process of its own may change (its user, its session), and reports
// back through a pipe what the piece produced.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support {

struct ChildPiece {
  bool ran = true;     // false: the child could not prepare itself here; skip the test
  bool ok = false;     // the child reported in full
  std::string output;  // what `produce` returned in the child
};

// `prepare` runs first in the child and says whether it could; `produce`
// then runs there and returns the text to report.
template <typename Prepare, typename Produce>
ChildPiece run_child_piece(Prepare prepare, Produce produce) {
  ChildPiece result;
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
    if (!prepare()) ::_exit(2);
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
