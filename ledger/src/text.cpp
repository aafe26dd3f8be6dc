#include "text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace text {
namespace {

// Length of the well-formed sequence starting at `pos`, or 0 when the bytes
// there do not start one. `sub` receives the length of the maximal
// ill-formed subpart in the failing case (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& sub) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  sub = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    const unsigned char n = b(pos + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (n < l || n > h) return 0;
    sub = k + 1;
  }
  return need + 1;
}

// Whether none of the 32 bytes from `p` has its high bit set.
bool is_ascii_block(const char* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0, sub = 0;
  while (pos < bytes.size()) {
    // ASCII runs are the common case: they are passed over 32 bytes at a
    // time while no byte of them has its high bit set.
    while (bytes.size() - pos >= 32 && is_ascii_block(bytes.data() + pos)) pos += 32;
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = sequence_length(bytes, pos, sub);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, sub = 0;
  while (pos < bytes.size()) {
    const std::size_t n = sequence_length(bytes, pos, sub);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += sub;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

char32_t decode_at(std::string_view s, std::size_t& pos) {
  std::size_t sub = 0;
  const std::size_t n = sequence_length(s, pos, sub);
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  char32_t c;
  switch (n) {
    case 1:
      c = b(pos);
      break;
    case 2:
      c = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F);
      break;
    case 3:
      c = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
      break;
    default:
      c = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
          (b(pos + 3) & 0x3F);
  }
  pos += n;
  return c;
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_ascii_space(char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

}  // namespace

bool contains_whitespace(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_whitespace(decode_at(s, pos))) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_whitespace(decode_at(s, next))) break;
    begin = next;
  }
  // ASCII white space at the end is passed over byte by byte, since an
  // ASCII byte is always a character of its own. When a byte outside ASCII
  // comes first, walk forward instead, remembering the end of the last
  // non-space character, so that multi-byte characters are never split.
  std::size_t end = s.size();
  while (end > begin && is_ascii_space(s[end - 1])) --end;
  if (end > begin && static_cast<unsigned char>(s[end - 1]) >= 0x80) {
    end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
      const char32_t c = decode_at(s, pos);
      if (!is_whitespace(c)) end = pos;
    }
  }
  return s.substr(begin, end - begin);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) decode_at(s, pos);
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string escape_controls(std::string_view s, Controls which) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (byte == '\n' && which != Controls::all_but_layout) {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (which == Controls::line_breaks) {
      out += s[i];
    } else if (byte == '\t') {
      out += which == Controls::all ? "\\t" : "\t";
    } else if (byte == '\n') {
      out += s[i];  // Controls::all_but_layout
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", next);  // U+0080..U+009F: C2 80..C2 9F
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace text
