// The memory tree-sitter holds for one parse, counted so that the parse can
// be stopped past a budget. The tree-sitter core and the grammars' scanners
// are compiled to allocate through the functions of ts_allocator.h, which
// take their blocks from tree-sitter's own allocator and charge each one to
// the account open on the calling thread. Such a block is not a plain malloc
// block: only those functions take it back.
//
// An account counts what its own thread allocates while it is open, nothing
// else, so independent parses may run in parallel. Each account opened in
// the process has an identity of its own, which its blocks carry: a block is
// debited when it is freed on the same thread while the same account is
// open; freed anywhere else (another thread, whatever accounts are open
// there; a later account; no account) it is not, so a parse's parser and
// tree must live within its account, as they do in symbols::analyze. Sizes
// are the sizes asked for, never what the allocator rounds them to, so the
// same parse gives the same figures on every machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace symbols {

class ParseMemory {
 public:
  // Opens the account on this thread; the one open before resumes when this
  // one is destroyed, which must happen on the same thread.
  ParseMemory();
  ~ParseMemory();
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;

  // Bytes held now, and the most held at once since the account opened.
  std::size_t in_use() const { return in_use_; }
  std::size_t peak() const { return peak_; }
  // Every block allocated and every block reallocated, to a larger size or
  // a smaller one, and the bytes asked for by each: the work of copying and
  // linking that tree-sitter's parse steps do not count.
  std::uint64_t allocations() const { return allocations_; }
  std::uint64_t allocated_bytes() const { return allocated_bytes_; }

 private:
  // The allocation functions charge and debit accounts, and compare the
  // identity a block carries with the open account's.
  friend struct Accounts;

  ParseMemory* previous_;
  std::uint64_t id_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t allocations_ = 0;
  std::uint64_t allocated_bytes_ = 0;
};

}  // namespace symbols
