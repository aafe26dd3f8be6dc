// Heap bytes in use, and their peak, for the benchmarks' memory figures.
// Every allocation of the program is counted: operator new and delete are
// replaced, and tree-sitter is handed counting allocator functions before
// main runs; they see each block with the header the parse's memory
// account puts in front of it. Only the Bash and Python scanners' own
// state objects, a few hundred bytes each, come from malloc itself and are
// not counted. Sizes are the allocator's usable sizes, so the figures
// include its rounding.
// For single-threaded use, as the benchmarks run.
#pragma once

#include <cstddef>

namespace bench {

// Starts a measurement: the peak restarts from the bytes in use now.
void restart_peak();
// The most bytes in use since restart_peak(), above what was in use then.
std::size_t peak_since_restart();
// The bytes in use now above what was in use at restart_peak(); 0 when
// fewer are.
std::size_t held_since_restart();

}  // namespace bench
