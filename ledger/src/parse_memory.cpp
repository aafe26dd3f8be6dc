#include "parse_memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "ts_allocator.h"

// tree-sitter's allocator: its defaults (malloc and the rest, which abort
// when memory runs out) unless a program sets others with ts_set_allocator.
extern "C" {
extern void* (*ts_current_malloc)(std::size_t size);
extern void* (*ts_current_calloc)(std::size_t count, std::size_t size);
extern void* (*ts_current_realloc)(void* block, std::size_t size);
extern void (*ts_current_free)(void* block);
}

namespace symbols {

// What the allocation functions may do with an account.
struct Accounts {
  static std::uint64_t id(const ParseMemory& account) { return account.id_; }

  static void charge(ParseMemory& account, std::size_t size) {
    account.in_use_ += size;
    account.peak_ = std::max(account.peak_, account.in_use_);
    ++account.allocations_;
    account.allocated_bytes_ += size;
  }

  static void debit(ParseMemory& account, std::size_t size) {
    account.in_use_ -= std::min(size, account.in_use_);
  }
};

namespace {

// The account open on this thread.
thread_local ParseMemory* t_open = nullptr;

// How many accounts the process has opened: the count numbers each one, so
// that a block charged to one account is never debited from another, be it
// opened later or on another thread. Only the constructor reads it, and no
// number is ever shown outside this file.
std::atomic<std::uint64_t> g_opened{0};

// In front of each block: its size as asked for, and the number of the
// account it was charged to (0: none).
struct alignas(alignof(std::max_align_t)) Header {
  std::size_t size;
  std::uint64_t account;
};

// A size that leaves no room for the header is one no allocator gives; the
// largest size fails as it would.
std::size_t with_header(std::size_t size) {
  return size > SIZE_MAX - sizeof(Header) ? SIZE_MAX : size + sizeof(Header);
}

Header* header_of(void* block) {
  return static_cast<Header*>(block) - 1;
}

void* charged(void* raw, std::size_t size) {
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<Header*>(raw);
  header->size = size;
  header->account = 0;
  if (ParseMemory* account = t_open) {
    header->account = Accounts::id(*account);
    Accounts::charge(*account, size);
  }
  return header + 1;
}

void debited(const Header& header) {
  if (ParseMemory* account = t_open;
      account != nullptr && header.account == Accounts::id(*account)) {
    Accounts::debit(*account, header.size);
  }
}

}  // namespace

ParseMemory::ParseMemory()
    : previous_(t_open), id_(g_opened.fetch_add(1, std::memory_order_relaxed) + 1) {
  t_open = this;
}

ParseMemory::~ParseMemory() {
  t_open = previous_;
}

}  // namespace symbols

extern "C" {

void* ledger_ts_malloc(std::size_t size) {
  return symbols::charged(ts_current_malloc(symbols::with_header(size)), size);
}

void* ledger_ts_calloc(std::size_t count, std::size_t size) {
  const std::size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
  return symbols::charged(ts_current_calloc(1, symbols::with_header(bytes)), bytes);
}

void* ledger_ts_realloc(void* block, std::size_t size) {
  if (block == nullptr) return ledger_ts_malloc(size);
  const symbols::Header before = *symbols::header_of(block);
  void* raw = ts_current_realloc(symbols::header_of(block), symbols::with_header(size));
  if (raw == nullptr) return nullptr;  // the block is as it was
  symbols::debited(before);
  return symbols::charged(raw, size);
}

void ledger_ts_free(void* block) {
  if (block == nullptr) return;
  symbols::debited(*symbols::header_of(block));
  ts_current_free(symbols::header_of(block));
}

}  // extern "C"
