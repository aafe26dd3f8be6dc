// An immutable text that many records repeat and share: every tag, parse
// error, evidence item and finding of one file holds the one copy of the
// file's path, so a file of many tags under a long path costs its path once.
// Copies share the buffer (reference counted, safe to copy from several
// threads); nothing changes it. It reads as a std::string_view, and compares
// with any text by value, in byte order (unsigned bytes, as std::string_view
// compares), so records holding one still build and compare like strings:
// Tag{"impl", "REQ-A-001", "a.rs", 3}, tag.path == "a.rs".
#pragma once

#include <compare>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace text {

class SharedText {
 public:
  SharedText() = default;  // the empty text
  SharedText(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(std::string&& text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  std::string_view view() const noexcept {
    return text_ ? std::string_view(*text_) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  bool empty() const noexcept { return view().empty(); }

  // Copies of one text are equal without looking at their bytes.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.text_ == b.text_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    if (a.text_ == b.text_) return std::strong_ordering::equal;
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

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace text
