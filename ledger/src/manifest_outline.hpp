// The outline of TOML text: its nesting and what its keys may cost toml++,
// found without building anything. Takes the manifest text; gives the first
// key that nests too deeply, whose table searches would take toml++ past a
// budget, or past which the document would hold too many nodes; or, read up
// to a key, where that key stands (the table header, the open arrays and
// inline tables, the key itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace manifest::detail {

// toml++ skips a byte-order mark opening the text without counting it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How deep a key may nest: the levels from the document down to the value
// that the key's last part names, counting each part of the key and of the
// table header above it, and each array and inline table around it.
//
// toml++ caps arrays and inline tables at 256 levels but builds the tables of
// a dotted key (`a.b.c = 1`, `[a.b.c]`) by recursion, one level per part, and
// walks and frees the finished tree by recursion too: about 270 bytes of
// stack per level, so an 8 MiB stack overflows near 30 000 levels and a
// 512 KiB one near 1 900. Keys deeper than this are refused before toml++
// sees them. The scan cannot tell which header parts name arrays of tables,
// each of which adds a level, so the tree may reach twice this depth, plus
// toml++'s own 256; the keys' share of the stack stays near 150 KiB.
inline constexpr std::size_t kMaxDepth = 512;

// How much list searching the keys may cost toml++, as the TableModel
// counts it: a search costs one step per entry it passes. Keys that make
// tables cost nothing; keys that reopen them cost, each time, the place of
// the table they reopen in its list, so a text that makes many and then
// reopens them costs the square of their number (an 8 MB manifest of
// two-part dotted keys, written once and then again, took toml++ 36 s).
// The outline refuses the first key that takes the total past this budget,
// under a second of searching (0.9 s on toml++ 3.3, at about a nanosecond
// a step): some 46 000 tables made and then reopened reach it, as do
// 32 768 `[[requirements]]` with a three-key dotted `meta` table in each,
// whose second and third keys reopen `meta`. Its tables, written
// `[requirements.meta]` or `meta = { ... }`, cost nothing.
inline constexpr std::uint64_t kMaxSearchCost = std::uint64_t{1} << 30;

// How many nodes the document may hold: its tables (those of headers and
// dotted keys, the implicit ones, inline tables and each element of an
// array of tables), arrays, values, and the keys of every table's entries.
// toml++ 3.3 allocates up to about 125 bytes a node, malloc's own words
// included (72 for an integer in an array, 118 for headers like
// `[[k1.x.y]]`, 125 for an empty inline table in an array), and besides
// that only the strings' bytes, which the text bounds: so the document of
// the largest text takes at most some 260 MB beside its strings, where 16
// MiB of `[[k1.x.y]]` took 776 MiB. A requirement with a title, three
// stages and three keys of metadata is 18 nodes: 116 000 of them fit.
inline constexpr std::uint64_t kMaxNodes = std::uint64_t{1} << 21;

// toml++ refuses arrays and inline tables nested deeper than this.
inline constexpr std::size_t kMaxNestedValues = 256;

// The budgets that the outline holds the text to. The reader always uses
// the ones above; tests of the outline's accounting give smaller ones, so
// that small texts reach them.
struct Limits {
  std::uint64_t search_cost = kMaxSearchCost;
  std::uint64_t nodes = kMaxNodes;
};

// A key as written: the bytes of the whole key and of its parts.
struct KeyText {
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t count = 0;    // parts
  std::vector<Part> parts;  // the first kMaxDepth + 1 of them, enough to name the one too deep
};

// An array or inline table that is still open.
struct Frame {
  bool is_array = false;
  std::size_t depth = 0;  // its own level below the document
  KeyText key;            // the key it is the value of; none for an element of an array
  std::size_t table = 0;  // an inline table's own, in the TableModel
};

// The first key or value past a limit: the bytes to point at, and how to
// finish off the statement when the text is cut just before them.
struct OverLimit {
  KeyText::Part at;
  std::string_view ending;
  std::string reason;
};

// The tables that toml++ builds while it parses, modelled as far as its list
// searches need. toml++ keeps every table that a dotted key makes, every
// table that a header makes implicitly (`[a.b]` makes `a`) and every array of
// tables in three lists, one each for the whole document, and finds an entry
// by searching its list from the front: a search costs the entry's place in
// the list, or the whole list when the entry is not in it. The model finds
// each table by the keys toml++ would follow to it and knows which list holds
// it, and where in the two lists that only grow; so it gives each header and
// dotted key what toml++'s searches for it cost, or more, never less, on any
// text up to toml++'s first error, and the nodes it makes. It keeps no
// values: a key that reuses one is an error to toml++ at the cost of one
// search at most. Memory is linear in the tables made.
class TableModel {
 public:
  using Id = std::size_t;  // a table: the document, or one whose keys are still read
  static constexpr Id kDocument = 0;

  // What a key or header costs toml++: the list entries its searches pass,
  // and the nodes it makes.
  struct Charge {
    std::uint64_t lookups = 0;
    std::uint64_t nodes = 0;
  };

  // Names are views of `text`, or of strings that the caller may drop once
  // a call returns: those of tables made are copied.
  explicit TableModel(std::string_view text) : text_(text) {}

  // The header with these parts (keys as toml++ decodes them), written `[[...]]`
  // when `is_array`: adds what it costs to `charge` and gives the table
  // that the keys below it go into.
  Id header(const std::vector<std::string_view>& names, bool is_array, Charge& charge);
  // A key with these parts, of a value in `table`: adds what finding or making
  // the tables of its parts before the last costs to `charge`.
  void dotted_key(Id table, const std::vector<std::string_view>& names, Charge& charge);
  // An inline table that opens; its tables are dropped when it closes.
  Id open_inline();
  void close_inline(Id table);

 private:
  enum class Kind : std::uint8_t { implicit, defined, dotted, array };
  struct Node {
    Kind kind;
    Id table;           // its own, or for an array of tables, that of its last element
    std::size_t place;  // in its list, for a table of a dotted key and an array of tables
  };

  // The table or array `name` in `parent`, and whether it is new: when
  // absent it is made, of `kind`, and joins its list.
  std::pair<Node&, bool> find_or_make(Id parent, std::string_view name, Kind kind);

  std::string_view text_;
  std::deque<std::string> names_;  // of tables made, when not in the text

  // Ordered by parent first, so the tables below an inline table, all made
  // after it, form the map's tail. Their memory comes from a pool of the
  // model's own, which packs them closer and reuses what an inline table
  // leaves.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<std::pair<Id, std::string_view>, Node> nodes_{&pool_};
  Id next_ = kDocument + 1;
  // How many entries each of toml++'s lists holds.
  std::size_t dotted_ = 0;
  std::size_t implicit_ = 0;
  std::size_t arrays_ = 0;
};

// The nesting of TOML text, found by following its strings, comments, table
// headers, keys and brackets without building anything. It serves where
// toml++ cannot: before it, to refuse keys that nest too deeply or whose
// searches would cost toml++ too much, and after it, to name the inline
// table that holds a key written twice. On valid text it agrees with toml++;
// on invalid text it may go astray, but only past the point where toml++
// stops with an error of its own. It stops reading where arrays and inline
// tables nest deeper than toml++ allows, so memory is linear in the tables
// made, which the node limit bounds, and time is linear in the text but for
// a logarithmic factor for each table that a key part names.
class Outline {
 public:
  explicit Outline(std::string_view text, const Limits& limits = {});

  // Reads the whole text and gives the first key, in text order, that nests
  // deeper than kMaxDepth or takes the search cost past its budget, or the
  // first key, header or array element that takes the nodes past theirs.
  const std::optional<OverLimit>& find_over_limit();

  // Reads up to byte `at`, where a key part or the value after a key's `=`
  // begins, and on to the end of that key; then header(), frames() and key()
  // describe where the key stands. False when no key stands there.
  bool read_to_key(std::size_t at);

  // The nodes that the document holds by what has been read.
  std::uint64_t nodes() const { return node_count_; }

  // The last table header read.
  const KeyText& header() const { return header_; }
  // The open arrays and inline tables, outermost first.
  const std::vector<Frame>& frames() const { return frames_; }
  // The key whose value is being read in the innermost table.
  const KeyText& key() const { return key_; }

 private:
  enum class Mode { normal, comment, basic, literal, multi_basic, multi_literal };

  std::size_t run_of(std::size_t i, char c) const;
  std::size_t table_depth() const;
  void drop_chain();
  void add_part(std::size_t at);
  void end_part(std::size_t end);
  void check_depth(std::size_t first, std::string_view ending);
  std::string_view name_of(const KeyText::Part& part);
  const std::vector<std::string_view>& chain_names();
  void charge_key();
  void charge_header();
  void charge_element(std::size_t at);
  void charge(const TableModel::Charge& charge, KeyText::Part at, std::string_view ending);
  void open(bool is_array);
  void close();
  void step();
  void newline();

  std::string_view text_;
  Limits limits_;
  std::size_t next_ = 0;  // the next byte to read
  Mode mode_ = Mode::normal;
  KeyText header_;
  bool header_is_array_ = false;
  std::vector<Frame> frames_;
  KeyText key_;
  KeyText chain_;           // the key or bare value being read
  bool want_part_ = false;  // a dot has been read; a part must follow
  bool in_part_ = false;    // within a bare part
  bool line_start_ = true;  // only blanks since the line began, outside brackets
  bool in_header_ = false;  // between a header's brackets
  bool header_array_ = false;
  bool after_equals_ = false;  // only blanks since a key's `=`
  bool want_element_ = false;  // only blanks and comments since an array's `[` or `,`
  // What toml++'s searches cost so far, and the tables they search.
  TableModel tables_;
  TableModel::Id table_ = TableModel::kDocument;  // that of the last header
  std::vector<std::string_view> names_;           // of the chain's parts
  std::deque<std::string> decoded_;               // those of quoted parts with escapes
  std::uint64_t search_cost_ = 0;
  std::uint64_t node_count_ = 0;
  std::optional<OverLimit> over_limit_;
};

}  // namespace manifest::detail
