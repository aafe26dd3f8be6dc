// Small UTF-8 text helpers shared by every stage: validity, lossy decoding,
// Unicode white space, ASCII lower case. Pure functions on byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per
// maximal ill-formed subpart (the usual "lossy" decoding).
std::string lossy_utf8(std::string_view bytes);

// Decodes the scalar value at `pos` of valid UTF-8 and advances `pos`.
// On an ill-formed byte it yields U+FFFD and advances by one byte.
char32_t decode_at(std::string_view s, std::size_t& pos);

// The Unicode White_Space property.
bool is_whitespace(char32_t c);
bool contains_whitespace(std::string_view s);
// Removes Unicode white space from both ends.
std::string_view trim(std::string_view s);

// Number of scalar values in valid UTF-8.
std::size_t char_count(std::string_view s);

// Only A-Z change.
std::string ascii_lower(std::string_view s);

// FNV-1a, one unit (a byte or a character) at a time: a prefix's hash
// extends to the next prefix's in one step, so every prefix of a text is
// hashed in one pass.
inline constexpr std::uint64_t kFnvSeed = 0xcbf29ce484222325u;
constexpr std::uint64_t fnv_step(std::uint64_t hash, std::uint32_t unit) {
  return (hash ^ unit) * 0x100000001b3u;
}

// Which control characters escape_controls() writes as escapes.
enum class Controls : std::uint8_t {
  line_breaks,     // line feed and carriage return only
  all_but_tab,     // every one but tab
  all,             // every one
  all_but_layout,  // every one but tab and line feed: a multi-line text
};

// The text with control characters written as escapes, in the forms the
// command line shows them in: line feed, carriage return and tab as \n, \r
// and \t, other C0 controls and DEL as \x1b, C1 controls (U+0080 to U+009F)
// as \u{9b}; `which` says which of them. Every other byte stays as it is: a
// text without such characters comes back unchanged. (A string literal in
// the manifest reader's reasons is escaped by the reader itself, in its own
// literal form: see quote_text.)
std::string escape_controls(std::string_view s, Controls which);

}  // namespace text
