// An immutable text that many records repeat and share: every tag, parse
// error, evidence item and finding of one file holds the one copy of the
// file's path, and the tags of one file share one copy of each stage name and
// identifier, so a file of many tags costs each of its texts once.
// Copies share the buffer (reference counted, safe to copy from several
// threads); nothing changes it. A SharedText is one pointer wide, and its
// buffer is one allocation: the count, the size, then the bytes. It reads as
// a std::string_view, and compares with any text by value, in byte order
// (unsigned bytes, as std::string_view compares), so records holding one
// still build and compare like strings: Tag{"impl", "REQ-A-001", "a.rs", 3},
// tag.path == "a.rs".
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace text {

class SharedText {
 public:
  SharedText() = default;  // the empty text; holds no buffer
  SharedText(std::string_view text) : buffer_(Buffer::make(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept : buffer_(other.buffer_) {
    if (buffer_) buffer_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~SharedText() {
    if (buffer_ && buffer_->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
      Buffer::free(buffer_);
  }

  std::string_view view() const noexcept {
    return buffer_ ? std::string_view(buffer_->bytes(), buffer_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  bool empty() const noexcept { return buffer_ == nullptr; }
  std::size_t size() const noexcept { return buffer_ ? buffer_->size : 0; }

  // Copies of one text are equal without looking at their bytes.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.buffer_ == b.buffer_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    if (a.buffer_ == b.buffer_) return std::strong_ordering::equal;
    return a.view() <=> b.view();
  }
  // Any other text (a literal, a std::string, a std::string_view) compares
  // as it is, without a copy; a template, so that it matches exactly and no
  // conversion makes the call ambiguous.
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view>
  friend bool operator==(const SharedText& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view>
  friend std::strong_ordering operator<=>(const SharedText& a, const Text& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
  }

 private:
  struct Buffer {
    std::atomic<std::size_t> count;
    std::size_t size;

    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }

    // Nothing for the empty text, so that empty texts cost no allocation.
    static Buffer* make(std::string_view text) {
      if (text.empty()) return nullptr;
      void* memory = ::operator new(sizeof(Buffer) + text.size());
      Buffer* buffer = ::new (memory) Buffer{{1}, text.size()};
      std::memcpy(buffer->bytes(), text.data(), text.size());
      return buffer;
    }
    static void free(Buffer* buffer) noexcept {
      buffer->~Buffer();
      ::operator delete(buffer);
    }
  };

  Buffer* buffer_ = nullptr;
};

}  // namespace text
