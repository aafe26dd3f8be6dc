// Runs a piece of a test as an ordinary user. Root reads and searches every
// file and directory whatever its mode, so a test of what permission bits
// deny runs that piece in a child process that gives up root first and
// reports back through a pipe.
#pragma once

#include <unistd.h>

#include "child_piece.hpp"

namespace test_support {

using Unprivileged = ChildPiece;

template <typename Produce>
Unprivileged run_unprivileged(Produce produce) {
  return run_child_piece(
      [] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, produce);
}

}  // namespace test_support
