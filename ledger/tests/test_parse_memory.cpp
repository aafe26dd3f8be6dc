#include "parse_memory.hpp"

#include <gtest/gtest.h>

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ts_allocator.h"

namespace symbols {
namespace {

// tree-sitter's allocator while it lives: its fresh blocks are filled with
// a byte other than zero, so that a block handed out as zeroed is zeroed by
// the allocation functions, not by the heap's luck.
class FilledHeap {
 public:
  static constexpr unsigned char kFill = 0xA5;
  FilledHeap() { ts_set_allocator(filled_malloc, nullptr, nullptr, nullptr); }
  ~FilledHeap() { ts_set_allocator(nullptr, nullptr, nullptr, nullptr); }
  FilledHeap(const FilledHeap&) = delete;
  FilledHeap& operator=(const FilledHeap&) = delete;

 private:
  static void* filled_malloc(std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) std::memset(block, kFill, size);
    return block;
  }
};

TEST(ParseMemory, ChargesWhatIsAskedForAndDebitsWhatIsFreed) {
  const FilledHeap heap;
  const ParseMemory memory;
  void* a = ledger_ts_malloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*static_cast<const unsigned char*>(a), FilledHeap::kFill);  // the heap is in use
  void* b = ledger_ts_calloc(3, 10);
  ASSERT_NE(b, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(b);
  EXPECT_TRUE(std::all_of(bytes, bytes + 30, [](unsigned char c) { return c == 0; }));
  EXPECT_EQ(memory.in_use(), 130u);

  a = ledger_ts_realloc(a, 300);
  EXPECT_EQ(memory.in_use(), 330u);
  EXPECT_EQ(memory.peak(), 330u);
  a = ledger_ts_realloc(a, 20);
  EXPECT_EQ(memory.in_use(), 50u);

  ledger_ts_free(a);
  ledger_ts_free(b);
  ledger_ts_free(nullptr);
  EXPECT_EQ(memory.in_use(), 0u);
  EXPECT_EQ(memory.peak(), 330u);
  // Work: every block allocated or grown, with its size.
  EXPECT_EQ(memory.allocations(), 4u);
  EXPECT_EQ(memory.allocated_bytes(), 100u + 30u + 300u + 20u);
}

// Guards against one parse's figures being moved by blocks that are not its
// own: those allocated before it opened, by an account that has closed, by
// another thread, or while an inner account was open.
TEST(ParseMemory, AnAccountSeesOnlyItsOwnBlocks) {
  void* before = ledger_ts_malloc(1'000);
  void* earlier = nullptr;
  {
    const ParseMemory closed;
    earlier = ledger_ts_malloc(2'000);
  }

  const ParseMemory memory;
  void* own = ledger_ts_malloc(10);
  ledger_ts_free(before);
  ledger_ts_free(earlier);
  EXPECT_EQ(memory.in_use(), 10u);

  std::thread([] {
    const ParseMemory other;
    ledger_ts_free(ledger_ts_malloc(5'000));
    EXPECT_EQ(other.peak(), 5'000u);
  }).join();
  std::thread([] { ledger_ts_free(ledger_ts_malloc(6'000)); }).join();
  EXPECT_EQ(memory.peak(), 10u);

  {
    const ParseMemory inner;
    void* block = ledger_ts_malloc(300);
    ledger_ts_free(own);  // the outer account's block: not the inner one's
    EXPECT_EQ(inner.in_use(), 300u);
    ledger_ts_free(block);
  }
  own = ledger_ts_malloc(40);
  EXPECT_EQ(memory.in_use(), 50u);  // the block freed under the inner one stays
  EXPECT_EQ(memory.allocations(), 2u);
  ledger_ts_free(own);
}

// Guards against a block freed on another thread being debited from an
// account open there that has the same place in its own thread's order as
// the block's account: no two accounts of the process share a number.
TEST(ParseMemory, ABlockFreedOnAnotherThreadIsDebitedFromNoAccountThere) {
  void* block = nullptr;
  std::thread([&block] {
    const ParseMemory first;  // the first account of its thread
    block = ledger_ts_malloc(60);
  }).join();
  std::thread([block] {
    const ParseMemory first;  // the first account of this thread too
    void* own = ledger_ts_malloc(100);
    ledger_ts_free(block);
    EXPECT_EQ(first.in_use(), 100u);
    ledger_ts_free(own);
  }).join();
}

// Guards against a block that realloc moves into an account being debited
// by its old size, which the account was never charged.
TEST(ParseMemory, AReallocatedOutsiderIsChargedWhole) {
  void* block = ledger_ts_malloc(64);
  const ParseMemory memory;
  block = ledger_ts_realloc(block, 128);
  EXPECT_EQ(memory.in_use(), 128u);
  ledger_ts_free(block);
  EXPECT_EQ(memory.in_use(), 0u);
}

}  // namespace
}  // namespace symbols
