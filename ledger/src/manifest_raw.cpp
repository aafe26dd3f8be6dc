// Reads lineage-ledger.toml into the raw records. The outline first refuses
// keys past its limits; toml++ then parses the text; one generic record
// reader, driven by a table of key descriptors per record, builds RawManifest
// and the eight records below it. Every failure, toml++'s or ours, becomes
// one error text laid out around the offending source line.
#include "manifest_raw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <map>
#include <new>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "manifest_duplicate_key.hpp"
#include "manifest_error_text.hpp"
#include "manifest_outline.hpp"
#include "text.hpp"

namespace manifest {
namespace {

using detail::duplicate_key_failure;
using detail::Failure;
using detail::Outline;
using detail::OverLimit;
using detail::position_of;
using detail::render;

// toml++'s own failure, its duplicate-key wording replaced by ours.
Failure parse_failure(std::string_view text, const toml::parse_error& e) {
  if (auto duplicate = duplicate_key_failure(text, e)) return std::move(*duplicate);
  return {e.source(), std::string(e.description()), {}};
}

// Two texts read as one, without copying them: a long manifest's first part
// and a few bytes after it.
class JoinedText final : public std::streambuf {
 public:
  JoinedText(std::string_view first, std::string_view second) : parts_{first, second} {
    show(0, 0);
  }

 private:
  // Shows part `index` from byte `from` of it on.
  void show(std::size_t index, std::size_t from) {
    part_ = index;
    // Nothing is ever written through the stream.
    char* begin = const_cast<char*>(parts_[index].data());
    setg(begin, begin + from, begin + parts_[index].size());
  }

  int_type underflow() override {
    if (gptr() == egptr() && part_ == 0) show(1, 0);
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode /*which*/) override {
    const auto at = static_cast<std::size_t>(static_cast<off_type>(pos));
    if (at > parts_[0].size() + parts_[1].size()) return pos_type(off_type(-1));
    if (at < parts_[0].size()) {
      show(0, at);
    } else {
      show(1, at - parts_[0].size());
    }
    return pos;
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const std::size_t here =
        (part_ == 0 ? 0 : parts_[0].size()) + static_cast<std::size_t>(gptr() - eback());
    const std::size_t end = parts_[0].size() + parts_[1].size();
    const auto base = static_cast<off_type>(dir == std::ios_base::beg   ? 0
                                            : dir == std::ios_base::cur ? here
                                                                        : end);
    return seekpos(pos_type(base + off), which);
  }

  std::string_view parts_[2];
  std::size_t part_ = 0;
};

// A key past a limit is an error there, unless the text has an error before
// it: toml++ reads the text up to the bytes pointed at, with the statement
// finished off by a part of its own, so that it meets every earlier error
// without building anything deep, searching past the budget or holding too
// many nodes. For a key too deep, that includes its own parents; nothing at
// that depth exists to clash with the stand-in part. The text is not copied
// for it, so that its memory and toml++'s are all that add up.
Failure over_limit_failure(std::string_view text, const OverLimit& over) {
  const toml::source_position at = position_of(text, over.at.begin);
  const std::string_view before = text.substr(0, over.at.begin);
  JoinedText joined(before, over.ending);
  std::istream probe(&joined);
  try {
    (void)toml::parse(probe);
  } catch (const toml::parse_error& e) {
    if (e.source().begin < at) {
      return parse_failure(std::string(before) + std::string(over.ending), e);
    }
  }
  return {{at, position_of(text, over.at.end), {}}, over.reason, {}};
}

// ---------------------------------------------------------------------------
// Descriptions of values, for the wrong-kind reasons.
//
// The reader describes a string it found as a string literal, escaped as a
// Rust-style debug literal ("\u{1b}", "\0") like the rest of its wording
// ("invalid type: string \"...\", expected ..."): the escapes are part of
// the reason's own text, the same in the library's message wherever it is
// shown. The \x1b that the command line shows for a control character
// elsewhere is another thing: the display of a raw character that a
// validation message carries as written (text::escape_controls). So the
// same character reads \u{1b} inside a reader's literal and \x1b in a
// validation message, and each form says which of the two it is.

struct Escape {
  char32_t c;
  std::string_view text;
};
constexpr Escape kEscapes[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\n', "\\n"}, {U'\r', "\\r"}, {U'\t', "\\t"}, {U'\0', "\\0"},
};

}  // namespace

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t from = pos;
    const char32_t c = text::decode_at(s, pos);
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [c](const Escape& e) { return e.c == c; });
    if (escape != std::end(kEscapes)) {
      out += escape->text;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(s.substr(from, pos - from));
    }
  }
  out += '"';
  return out;
}

namespace {

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quote_text(**node.as_string());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", **node.as_integer());
    case toml::node_type::floating_point: {
      std::string number = fmt::format("{}", **node.as_floating_point());
      // Keep a float recognisable as one: `1.0`, not `1`.
      if (number.find_first_not_of("-0123456789") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", **node.as_boolean());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// ---------------------------------------------------------------------------
// Record descriptors.

enum class Presence {
  required,   // absent: "missing field"
  optional,   // absent: no value
  defaulted,  // absent: an empty collection
};

class Reader;

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, toml::node&, R&);
};

// Record<R> describes one raw record: its name and its keys in declared
// order. Specialised below, once per record.
template <class R>
struct Record;

template <class R>
concept IsRecord = requires {
  Record<R>::fields;
};

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto M>
bool read_member(Reader& reader, toml::node& node, typename MemberTraits<decltype(M)>::record& out);

void presence_does_not_match_member_type() {}

// One row of a record's key table. The member's type says what kind of value
// the key takes; the presence must agree with it (an optional key has an
// optional member), or the table does not compile.
template <auto M>
consteval Field<typename MemberTraits<decltype(M)>::record> key(std::string_view name,
                                                                Presence presence) {
  using T = typename MemberTraits<decltype(M)>::type;
  if ((presence == Presence::optional) != kIsOptional<T>) presence_does_not_match_member_type();
  return {name, presence, &read_member<M>};
}

using enum Presence;

template <>
struct Record<RawScan> {
  static constexpr std::string_view name = "RawScan";
  static constexpr Field<RawScan> fields[] = {
      key<&RawScan::roots>("roots", optional),
      key<&RawScan::exclude>("exclude", optional),
      key<&RawScan::extensions>("extensions", optional),
      key<&RawScan::git>("git", optional),
  };
};

template <>
struct Record<RawPolicy> {
  static constexpr std::string_view name = "RawPolicy";
  static constexpr Field<RawPolicy> fields[] = {
      key<&RawPolicy::required_stages>("required_stages", optional),
  };
};

template <>
struct Record<RawPlacement> {
  static constexpr std::string_view name = "RawPlacement";
  static constexpr Field<RawPlacement> fields[] = {
      key<&RawPlacement::enforce>("enforce", optional),
      key<&RawPlacement::module_banner>("module_banner", optional),
  };
};

template <>
struct Record<RawRequirement> {
  static constexpr std::string_view name = "RawRequirement";
  static constexpr Field<RawRequirement> fields[] = {
      key<&RawRequirement::id>("id", required),
      key<&RawRequirement::title>("title", optional),
      key<&RawRequirement::type>("type", optional),
      key<&RawRequirement::required_stages>("required_stages", optional),
      key<&RawRequirement::priority>("priority", optional),
  };
};

template <>
struct Record<RawTypeDef> {
  static constexpr std::string_view name = "RawTypeDef";
  static constexpr Field<RawTypeDef> fields[] = {
      key<&RawTypeDef::description>("description", optional),
  };
};

template <>
struct Record<RawStageDef> {
  static constexpr std::string_view name = "RawStageDef";
  static constexpr Field<RawStageDef> fields[] = {
      key<&RawStageDef::description>("description", optional),
  };
};

template <>
struct Record<RawGroup> {
  static constexpr std::string_view name = "RawGroup";
  static constexpr Field<RawGroup> fields[] = {
      key<&RawGroup::name>("name", required),
      key<&RawGroup::requirements>("requirements", required),
  };
};

template <>
struct Record<RawSignoff> {
  static constexpr std::string_view name = "RawSignoff";
  static constexpr Field<RawSignoff> fields[] = {
      key<&RawSignoff::requirement>("requirement", required),
      key<&RawSignoff::stage>("stage", required),
      key<&RawSignoff::url>("url", required),
  };
};

template <>
struct Record<RawManifest> {
  // The document is always a table, so no reason ever names it.
  [[maybe_unused]] static constexpr std::string_view name = "RawManifest";
  static constexpr Field<RawManifest> fields[] = {
      key<&RawManifest::scan>("scan", optional),
      key<&RawManifest::policy>("policy", optional),
      key<&RawManifest::requirements>("requirements", defaulted),
      key<&RawManifest::types>("types", defaulted),
      key<&RawManifest::stages>("stages", defaulted),
      key<&RawManifest::signoffs>("signoffs", defaulted),
      key<&RawManifest::groups>("groups", defaulted),
      key<&RawManifest::placement>("placement", optional),
  };
};

template <IsRecord R>
std::string description_of() {
  return fmt::format("struct {}", Record<R>::name);
}

template <IsRecord R>
std::string length_text_of() {
  constexpr std::size_t n = std::size(Record<R>::fields);
  return fmt::format("struct {} with {} element{}", Record<R>::name, n, n == 1 ? "" : "s");
}

// ---------------------------------------------------------------------------
// The reader. Its depth follows the records' nesting, never the document's:
// values under keys that no record declares are not visited at all.

class Reader {
 public:
  const Failure& failure() const { return failure_; }

  // Strings are moved out of the document, which is read once and dropped,
  // so that they are held once, not twice, while the records are built.
  bool read(toml::node& node, std::string& out) {
    auto* s = node.as_string();
    if (s == nullptr) return wrong_kind(node, "a string");
    out = std::move(s->get());
    return true;
  }

  template <class T>
  bool read(toml::node& node, std::optional<T>& out) {
    return read(node, out.emplace());
  }

  template <class T>
  bool read(toml::node& node, std::vector<T>& out) {
    auto* array = node.as_array();
    if (array == nullptr) return wrong_kind(node, "a sequence");
    out.reserve(array->size());
    for (toml::node& element : *array) {
      if (!read(element, out.emplace_back())) return false;
    }
    return true;
  }

  // Entries are read in document order, so the first bad one in the file is
  // the one reported; std::map then holds them in byte order of the key.
  template <class T>
  bool read(toml::node& node, std::map<std::string, T>& out) {
    auto* table = node.as_table();
    if (table == nullptr) return wrong_kind(node, "a map");
    struct Entry {
      const toml::key* key;
      toml::node* value;
    };
    std::vector<Entry> entries;
    entries.reserve(table->size());
    for (auto&& [k, v] : *table) entries.push_back({&k, &v});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key->source().begin < b.key->source().begin;
    });
    for (const Entry& entry : entries) {
      path_.push_back(entry.key->str());
      if (!read(*entry.value, out[std::string(entry.key->str())])) return false;
      path_.pop_back();
    }
    return true;
  }

  template <IsRecord R>
  bool read(toml::node& node, R& out) {
    if (auto* table = node.as_table()) return read_table(*table, out);
    if (auto* array = node.as_array()) return read_positional(*array, out);
    return wrong_kind(node, description_of<R>());
  }

  // The record's keys present in the table, taken in document order.
  template <IsRecord R>
  bool read_table(toml::table& table, R& out) {
    constexpr auto& fields = Record<R>::fields;
    constexpr std::size_t n = std::size(fields);
    struct Present {
      toml::source_position at;
      std::size_t field;
      toml::node* value;
    };
    // At most eight keys: insertion by position keeps them in document order.
    std::array<Present, n> present{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = table.find(fields[i].key);
      if (it == table.end()) continue;
      const Present entry{it->first.source().begin, i, &it->second};
      std::size_t slot = count++;
      for (; slot > 0 && entry.at < present[slot - 1].at; --slot) present[slot] = present[slot - 1];
      present[slot] = entry;
    }
    std::array<bool, n> set{};
    for (std::size_t k = 0; k < count; ++k) {
      const auto& field = fields[present[k].field];
      path_.push_back(field.key);
      if (!field.read(*this, *present[k].value, out)) return false;
      path_.pop_back();
      set[present[k].field] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!set[i] && fields[i].presence == Presence::required) {
        return fail(table.source(), fmt::format("missing field `{}`", fields[i].key));
      }
    }
    return true;
  }

  // An array standing for the record's keys in declared order. TOML has no
  // value for "absent", so only defaulted keys may run short.
  template <IsRecord R>
  bool read_positional(toml::array& array, R& out) {
    constexpr auto& fields = Record<R>::fields;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i < array.size()) {
        path_.push_back(fields[i].key);
        if (!fields[i].read(*this, array[i], out)) return false;
        path_.pop_back();
      } else if (fields[i].presence != Presence::defaulted) {
        return fail(array.source(), fmt::format("invalid length {}, expected {}", array.size(),
                                                length_text_of<R>()));
      }
    }
    return true;
  }

 private:
  bool wrong_kind(const toml::node& node, std::string_view expected) {
    return fail(node.source(),
                fmt::format("invalid type: {}, expected {}", describe(node), expected));
  }

  bool fail(const toml::source_region& where, std::string reason) {
    std::string path;
    for (std::string_view part : path_) {
      if (!path.empty()) path += '.';
      path += part;
    }
    failure_ = {where, std::move(reason), std::move(path)};
    return false;
  }

  Failure failure_;
  std::vector<std::string_view> path_;  // keys from the root to the value being read
};

template <auto M>
bool read_member(Reader& reader, toml::node& node,
                 typename MemberTraits<decltype(M)>::record& out) {
  return reader.read(node, out.*M);
}

}  // namespace

util::Expected<RawManifest, std::string> read_raw(std::string_view text) {
  return detail::read_raw(text, detail::Limits{});
}

util::Expected<RawManifest, std::string> detail::read_raw(std::string_view text,
                                                          const Limits& limits) {
  try {
    // The outline is gone before toml++ builds anything, so that the memory
    // of the two does not add up.
    const auto over = Outline(text, limits).find_over_limit();
    if (over) return util::unexpected(render(text, over_limit_failure(text, *over)));
    toml::table document;
    try {
      document = toml::parse(text);
    } catch (const toml::parse_error& e) {
      return util::unexpected(render(text, parse_failure(text, e)));
    }
    RawManifest out;
    Reader reader;
    if (!reader.read_table(document, out)) return util::unexpected(render(text, reader.failure()));
    return out;
  } catch (const std::bad_alloc&) {
    return util::unexpected(std::string("out of memory while reading the manifest\n"));
  } catch (const std::exception& e) {
    return util::unexpected(std::string(e.what()) + "\n");
  }
}

}  // namespace manifest
