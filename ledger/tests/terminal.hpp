// Runs a piece of a test in a session whose controlling terminal is a fresh
// pseudo-terminal, as a developer's shell has one. The piece runs in a child
// process that makes the session and reports back through a pipe; nothing
// is typed on the terminal but `typed`, written before the piece starts.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "child_piece.hpp"

namespace test_support {

using InTerminal = ChildPiece;

template <typename Produce>
InTerminal run_in_terminal(std::string_view typed, Produce produce) {
  return run_child_piece(
      [typed] {
        // A session leader without a terminal takes the first one it opens.
        if (::setsid() < 0) return false;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        const char* name = ::ptsname(master);
        if (name == nullptr || ::open(name, O_RDWR) < 0 || ::open("/dev/tty", O_RDWR) < 0) {
          return false;
        }
        return ::write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
      },
      produce);
}

}  // namespace test_support
