/*
 * Tracks heap bytes in use and their peak for the replaced global new and delete forms and for the
 * allocator functions handed to tree-sitter. Each of these goes through the counting helpers,
 * which add or subtract a block's usable size from one running total. restart_peak sets the
 * baseline and the peak to that total, and the two queries report against the baseline. The
 * counters are plain globals with no locking.
 */
#include "heap_peak.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include <tree_sitter/api.h>

namespace bench {
namespace {

// Signed: blocks allocated before counting began may be freed afterwards.
long long in_use = 0;
// Only rises between restarts, so it never falls below baseline.
long long peak = 0;
long long baseline = 0;

void count(void* p, long long sign) {
  // A null pointer is skipped, so a failed allocation or free(nullptr) changes nothing.
  if (p == nullptr) return;
  in_use += sign * static_cast<long long>(malloc_usable_size(p));
  if (in_use > peak) peak = in_use;
}

void* counted_malloc(std::size_t size) {
  void* p = std::malloc(size);
  count(p, 1);
  return p;
}

void* counted_calloc(std::size_t n, std::size_t size) {
  void* p = std::calloc(n, size);
  count(p, 1);
  return p;
}

void* counted_realloc(void* old, std::size_t size) {
  // The size is read before realloc, because the old block may be released by it.
  const long long before = old == nullptr ? 0 : static_cast<long long>(malloc_usable_size(old));
  void* p = std::realloc(old, size);
  if (p == nullptr) return nullptr;  // the old block is untouched
  // The old size is dropped only on success; on failure the old block stays counted.
  in_use -= before;
  count(p, 1);
  return p;
}

void counted_free(void* p) {
  count(p, -1);
  std::free(p);
}

// Over-aligned blocks; std::pmr's pools take theirs from these.
void* counted_aligned(std::size_t size, std::align_val_t align) {
  void* p = nullptr;
  // posix_memalign needs at least pointer alignment, so smaller requests are raised to it.
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  count(p, 1);
  return p;
}

// tree-sitter takes its allocator once, before anything is parsed.
const bool kTreeSitterCounted = [] {
  ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
  return true;
}();

}  // namespace

void restart_peak() {
  baseline = in_use;
  peak = in_use;
}

std::size_t peak_since_restart() {
  // Never negative: restart sets peak equal to baseline, and peak only grows.
  return static_cast<std::size_t>(peak - baseline);
}

std::size_t held_since_restart() {
  // Freeing blocks from before the restart can push in_use below baseline; for example, baseline
  // 1000 and in_use 800 give 0.
  return in_use > baseline ? static_cast<std::size_t>(in_use - baseline) : 0;
}

}  // namespace bench

void* operator new(std::size_t size) {
  // A zero size becomes 1, so each new still returns a distinct non-null block.
  if (void* p = bench::counted_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return bench::counted_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return bench::counted_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  bench::counted_free(p);
}
void operator delete[](void* p) noexcept {
  bench::counted_free(p);
}
// The size is ignored; the count uses the usable size instead.
void operator delete(void* p, std::size_t) noexcept {
  bench::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  bench::counted_free(p);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = bench::counted_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return ::operator new(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return bench::counted_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return bench::counted_aligned(size, align);
}
// posix_memalign blocks are released with free, so counted_free serves them too.
void operator delete(void* p, std::align_val_t) noexcept {
  bench::counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  bench::counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  bench::counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  bench::counted_free(p);
}
