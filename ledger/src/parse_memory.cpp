#include "parse_memory.hpp"

#include <algorithm>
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

namespace {

// The account open on this thread, and how many this thread has opened: the
// count tags each account, so that a block charged to one that has closed is
// never debited from a later one.
thread_local ParseMemory* t_open = nullptr;
thread_local std::uint64_t t_opened = 0;

// In front of each block: its size as asked for, and the tag of the account
// it was charged to (0: none).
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
    header->account = account->tag();
    account->charge(size);
  }
  return header + 1;
}

void debited(const Header& header) {
  if (ParseMemory* account = t_open; account != nullptr && header.account == account->tag()) {
    account->debit(header.size);
  }
}

}  // namespace

ParseMemory::ParseMemory() : previous_(t_open), tag_(++t_opened) {
  t_open = this;
}

ParseMemory::~ParseMemory() {
  t_open = previous_;
}

void ParseMemory::charge(std::size_t size) {
  in_use_ += size;
  peak_ = std::max(peak_, in_use_);
  ++allocations_;
  allocated_bytes_ += size;
}

void ParseMemory::debit(std::size_t size) {
  in_use_ -= std::min(size, in_use_);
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
