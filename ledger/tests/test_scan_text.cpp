/*
 * Tests the tag scanner at each of its layers, from comment fragments per line up to whole texts.
 * The lowest layer cuts comment fragments out of one line for each language, carrying block
 * comment or triple-quote state to the next line. Next, bracketed candidates are taken out of a
 * fragment and checked against the stage and requirement id grammar. scan_text then turns a text
 * into tags and parse errors with 1-based line numbers. A per-line reference reading is compared
 * with scan_text on random texts, and hostile inputs check that every reported tag still obeys the
 * grammar.
 */
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scan.hpp"

namespace {

using scan::Fragment;
using scan::ScanLanguage;
using scan::TripleQuote;

// Default stage set for every scan here, including the reference reading; "qc" is left out so that
// a "qc" tag is a parse error unless a test adds it.
const manifest::StageSet kStages{"doc", "impl", "unit", "int"};

// "line:stage:id" per tag and "line:!" per parse error, in discovery order
// (tags first), so that a whole result compares as one readable list.
std::vector<std::string> summary(const scan::ScanResult& r) {
  std::vector<std::string> out;
  // Tags come first and errors after, so a summary does not show how tags and errors interleaved
  // on a line; for example "[doc->REQ-A] [docs->REQ-B]" reads as {"1:doc:REQ-A", "1:!"}.
  for (const auto& t : r.tags) out.push_back(fmt::format("{}:{}:{}", t.line, t.stage, t.id));
  for (const auto& e : r.parse_errors) out.push_back(fmt::format("{}:!", e.line));
  return out;
}

std::vector<std::string> scan_summary(std::string_view text, ScanLanguage language,
                                      const manifest::StageSet& stages = kStages) {
  scan::ScanResult r;
  // Every tag and error must carry the path given here, and no text in these tables may raise a
  // scan error.
  scan::scan_text(text, language, "p/f", stages, r);
  for (const auto& t : r.tags) EXPECT_EQ(t.path, "p/f");
  for (const auto& e : r.parse_errors) EXPECT_EQ(e.path, "p/f");
  EXPECT_TRUE(r.scan_errors.empty());
  return summary(r);
}

// The texts of the fragments, so table rows read as what counts.
std::vector<std::string> fragment_texts(std::string_view line,
                                        const std::vector<Fragment>& fragments) {
  std::vector<std::string> out;
  // A Fragment is a half-open byte range [begin, end) into the line it was cut from, so it is only
  // meaningful against that same line.
  for (const auto& f : fragments) out.emplace_back(line.substr(f.begin, f.end - f.begin));
  return out;
}

using Texts = std::vector<std::string>;

TEST(ScanText, CLikeFragmentsPerLine) {
  struct Case {
    std::string_view line;
    bool in_block_before;
    Texts want;
    bool in_block_after;
  };
  const Case cases[] = {
      {"int x; // note", false, {"// note"}, false},
      {"code only", false, {}, false},
      {"a /* b */ c /* d */ e // f", false, {"/* b */", "/* d */", "// f"}, false},
      {"a /* open", false, {"/* open"}, true},
      {"inside all", true, {"inside all"}, true},
      {"end */ code // c", true, {"end */", "// c"}, false},
      {"s = \"// not\"; // yes", false, {"// yes"}, false},
      {"s = \"/* not\";", false, {}, false},
      {"s = \"esc \\\" // still\"; // yes", false, {"// yes"}, false},
      {"s = \"\\\\\"; // after escaped backslash", false, {"// after escaped backslash"}, false},
      // A quote between single quotes opens a string that runs to the end.
      {"c = '\"'; // hidden", false, {}, false},
      {"/* // */ x", false, {"/* // */"}, false},
      {"/*/ still open", false, {"/*/ still open"}, true},
      {"\"unterminated // x", false, {}, false},
      {"ends with backslash \"\\", false, {}, false},
      {"a / b * c", false, {}, false},
      {"/", false, {}, false},
      {"", true, {""}, true},
      {"", false, {}, false},
  };
  // Starting with a leftover range checks that each call replaces the vector's contents rather
  // than appending to them.
  std::vector<Fragment> out{{7, 9}};  // stale contents must be replaced
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("'{}' in_block={}", c.line, c.in_block_before));
    // The flag is an in/out argument, so it is copied out of the const case before the call.
    bool in_block = c.in_block_before;
    scan::c_like_comment_fragments(c.line, in_block, out);
    EXPECT_EQ(fragment_texts(c.line, out), c.want);
    EXPECT_EQ(in_block, c.in_block_after);
  }
}

TEST(ScanText, PythonFragmentsPerLine) {
  struct Case {
    std::string_view line;
    TripleQuote before;
    Texts want;
    TripleQuote after;
  };
  constexpr auto N = TripleQuote::None;
  constexpr auto D = TripleQuote::Double;
  constexpr auto S = TripleQuote::Single;
  // Triple-quoted strings become fragments of their own, and the kind of quote stays open across
  // lines. A plain quote does not hide '#': in "s = \"# inside quotes\"" the fragment runs from
  // the hash to the end of the line. An empty line inside an open string yields no fragment.
  const Case cases[] = {
      {"x = 1  # c", N, {"# c"}, N},
      {"x = 1", N, {}, N},
      {"s = \"# inside quotes\"", N, {"# inside quotes\""}, N},
      {"\"\"\"doc\"\"\" # c", N, {"\"\"\"doc\"\"\"", "# c"}, N},
      {"'''a # b''' x '''c", N, {"'''a # b'''", "'''c"}, S},
      {"\"\"\"open", N, {"\"\"\"open"}, D},
      {"middle ''' # x", D, {"middle ''' # x"}, D},
      {"end\"\"\" code # c", D, {"end\"\"\"", "# c"}, N},
      {"end''' tail", S, {"end'''"}, N},
      {"\"\" x '' y", N, {}, N},
      {"\"\"\"\"\"\"", N, {"\"\"\"\"\"\""}, N},
      {"", D, {}, D},
  };
  std::vector<Fragment> out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TripleQuote open = c.before;
    scan::python_comment_fragments(c.line, open, out);
    EXPECT_EQ(fragment_texts(c.line, out), c.want);
    EXPECT_EQ(open, c.after);
  }
}

TEST(ScanText, FragmentsOfTheOtherKinds) {
  struct Case {
    ScanLanguage language;
    std::string_view line;
    Texts want;
  };
  const Case cases[] = {
      {ScanLanguage::Markdown, "all of [it]", {"all of [it]"}},
      {ScanLanguage::Markdown, "", {""}},
      {ScanLanguage::Yaml, "key: \"a # b\" # c", {"# b\" # c"}},
      {ScanLanguage::Shell, "echo hi", {}},
      {ScanLanguage::CMake, "# [doc->REQ-A]", {"# [doc->REQ-A]"}},
      {ScanLanguage::Python, "x # c", {"# c"}},  // hash rules when asked here
      {ScanLanguage::Tla, "x == 1 \\* c \\* d", {"\\* c \\* d"}},
      {ScanLanguage::Tla, "(* not known *) # nor this", {}},
      {ScanLanguage::Tla, "\\ * split", {}},
      {ScanLanguage::Rust, "x // c", {"// c"}},
      {ScanLanguage::JavaScript, "x // c", {"// c"}},
  };
  std::vector<Fragment> out;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} '{}'", static_cast<int>(c.language), c.line));
    // Each row starts outside any block, because no state is carried between rows.
    bool in_block = false;
    scan::comment_fragments(c.line, c.language, in_block, out);
    EXPECT_EQ(fragment_texts(c.line, out), c.want);
  }
}

TEST(ScanText, TagCandidates) {
  struct Case {
    std::string_view fragment;
    std::vector<std::string_view> want;
  };
  // Only bracket pairs that hold nothing bracketed inside are candidates, and only those that look
  // like a tag. So "[[x]]" gives its inner text, "[a [doc->REQ-B] c]" gives only the inner pair,
  // and "[Doc->REQ-A]" is dropped.
  const Case cases[] = {
      {"[doc->REQ-A-001]", {"doc->REQ-A-001"}},
      {"[[doc->REQ-A-001]]", {"doc->REQ-A-001"}},
      {"[doc->REQ-A", {}},
      {"[x] [see docs] [link](http://x) [Doc->REQ-A] [->REQ-A]", {}},
      {"[ doc ->x] [doc -> REQ-A]", {" doc ->x", "doc -> REQ-A"}},
      {"[a [doc->REQ-B] c]", {"doc->REQ-B"}},
      {"[doc->REQ-A][impl->REQ-B]", {"doc->REQ-A", "impl->REQ-B"}},
      {"] [ [", {}},
      {"", {}},
  };
  // The leftover entry checks that tag_candidates clears the output before filling it.
  std::vector<std::string_view> out{"stale"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    scan::tag_candidates(c.fragment, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ScanText, StageTokenAndLooksLikeTag) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // A stage token starts with a lowercase ASCII letter, followed by lowercase letters, digits, '-'
  // or '_'. Empty text, upper case, a leading digit or underscore, a space and non-ASCII bytes are
  // all rejected.
  const Case stage_tokens[] = {
      {"doc", true},   {"q-c_2", true}, {"a", true},     {"", false},          {"Doc", false},
      {"2doc", false}, {"_a", false},   {"do c", false}, {"d\xc3\xa9", false},
  };
  for (const auto& c : stage_tokens) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan::is_stage_token(c.text), c.want);
  }
  // looks_like_tag trims white space, including the Unicode em space and no-break space. It then
  // wants a stage token directly followed by "->", with anything allowed after the arrow.
  const Case looks[] = {
      {"doc->REQ-A", true},
      {" doc\t->anything at all", true},
      {"\xe2\x80\x83"
       "doc\xc2\xa0->x",
       true},  // Unicode white space is trimmed
      {"doc", false},
      {"Doc->REQ-A", false},
      {"->REQ-A", false},
      {"see docs", false},
      {"a b->c", false},
      {"doc-REQ-A", false},
  };
  for (const auto& c : looks) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan::looks_like_tag(c.text), c.want);
  }
}

TEST(ScanText, RequirementIds) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // An id is "REQ-" followed by groups of uppercase ASCII letters or digits joined by single
  // hyphens. An empty group, a trailing hyphen, '_', a space or a lowercase letter makes it
  // invalid.
  const Case cases[] = {
      {"REQ-A", true},         {"REQ-LOGIN-001", true}, {"REQ-001", true},  {"REQ-A1-B2-C3", true},
      {"REQ-", false},         {"REQ", false},          {"req-A", false},   {"REQ-a", false},
      {"REQ--A", false},       {"REQ-A-", false},       {"REQ-A_B", false}, {"REQ-A B", false},
      {"REQ-\xc3\x84", false}, {"XREQ-A", false},       {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan::is_requirement_id(c.text), c.want);
  }
}

TEST(ScanText, TagGrammar) {
  struct Case {
    std::string_view candidate;
    std::optional<scan::ParsedTag> want;
  };
  const manifest::StageSet stages{"doc", "impl", "unit", "int", "qc"};
  // parse_tag is stricter than looks_like_tag. It allows no spaces, the stage must be in the set,
  // it takes exactly one arrow and needs a valid id. "doc -> REQ-A" passes the looser test but
  // parses to nothing, and that gap is what becomes a parse error.
  const Case cases[] = {
      {"doc->REQ-A-001", scan::ParsedTag{"doc", "REQ-A-001"}},
      {"qc->REQ-A", scan::ParsedTag{"qc", "REQ-A"}},
      {"doc -> REQ-A", std::nullopt},
      {"doc->REQ-A\xe2\x80\x83", std::nullopt},  // em space
      {"docs->REQ-A", std::nullopt},
      {"doc->REQ-A->REQ-B", std::nullopt},
      {"doc->", std::nullopt},
      {"doc->req-A", std::nullopt},
      {"doc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(scan::parse_tag(c.candidate, stages), c.want);
  }
}

TEST(ScanText, TagsAndParseErrorsPerLine) {
  struct Case {
    std::string_view text;
    Texts want;
  };
  // A line reports at most one parse error however many candidates fail, and a repeated stage and
  // id pair on one line is reported once. The same pair on two lines counts on each line.
  const Case cases[] = {
      {"[doc->REQ-A-001]", {"1:doc:REQ-A-001"}},
      {"[doc -> REQ-A-001]", {"1:!"}},
      {"[docs->REQ-A]\n[qc->REQ-A]", {"1:!", "2:!"}},
      {"[doc->REQ-a] [doc->req-A]", {"1:!"}},
      {"[doc->REQ-]\n[doc->REQ--A]\n[doc->REQ-A_B]\n[doc->]", {"1:!", "2:!", "3:!", "4:!"}},
      {"[doc->REQ-001]", {"1:doc:REQ-001"}},
      {"[doc->REQ-A->REQ-B]", {"1:!"}},
      {"[Doc->REQ-A] [->REQ-A] [see docs] [x]", {}},
      {"[doc->REQ-A] and [doc->REQ-A]", {"1:doc:REQ-A"}},
      {"[doc->REQ-A] [impl->REQ-A]", {"1:doc:REQ-A", "1:impl:REQ-A"}},
      {"[doc->REQ-A]\n[doc->REQ-A]", {"1:doc:REQ-A", "2:doc:REQ-A"}},
      {"[doc->REQ-A] [docs->REQ-B] [doc -> REQ-C]", {"1:doc:REQ-A", "1:!"}},
      // Line ends: CRLF counts like LF, a lone CR does not end a line, a
      // missing final line feed still scans the last line, a BOM stays.
      {"a\r\nb\r\n[doc->REQ-A]\r\n", {"3:doc:REQ-A"}},
      {"a\r[doc->REQ-A]\n[doc->REQ-B]", {"1:doc:REQ-A", "2:doc:REQ-B"}},
      {"[doc->REQ-A]\r", {"1:doc:REQ-A"}},
      {"\xef\xbb\xbf[doc->REQ-A]", {"1:doc:REQ-A"}},
      {"\n\n\n[doc->REQ-A]", {"4:doc:REQ-A"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Markdown makes every whole line a fragment, so these rows test the tag rules alone.
    EXPECT_EQ(scan_summary(c.text, ScanLanguage::Markdown), c.want);
  }
}

TEST(ScanText, CustomStageIsKnownOnlyWhenDeclared) {
  // A copy of kStages, so the shared default stays without "qc".
  manifest::StageSet with_qc = kStages;
  with_qc.insert("qc");
  EXPECT_EQ(scan_summary("[qc->REQ-A]", ScanLanguage::Markdown), Texts{"1:!"});
  EXPECT_EQ(scan_summary("[qc->REQ-A]", ScanLanguage::Markdown, with_qc), Texts{"1:qc:REQ-A"});
}

TEST(ScanText, CommentRulesAcrossLines) {
  struct Case {
    ScanLanguage language;
    std::string_view text;
    Texts want;
  };
  const Case cases[] = {
      {ScanLanguage::Rust, "fn a() {} // [impl->REQ-A]", {"1:impl:REQ-A"}},
      {ScanLanguage::Rust, "let s = \"[impl->REQ-A]\";", {}},
      {ScanLanguage::Rust, "let s = \"// [impl->REQ-A]\";", {}},
      {ScanLanguage::Rust,
       "/* [impl->REQ-A] */ fn a() {} // [unit->REQ-B]",
       {"1:impl:REQ-A", "1:unit:REQ-B"}},
      {ScanLanguage::Rust,
       "/* start\n[doc->REQ-A] in the middle\nend */ [doc->REQ-B]\n[doc->REQ-C]",
       {"2:doc:REQ-A"}},
      {ScanLanguage::Rust, "let c = '\"'; // [impl->REQ-A]", {}},
      // The string flag does not carry over: the next line starts in code.
      {ScanLanguage::Cpp, "s = \"open\n// [impl->REQ-A]", {"2:impl:REQ-A"}},
      {ScanLanguage::Cpp, "int x; [impl->REQ-A]", {}},
      {ScanLanguage::Python, "x = 1  # [impl->REQ-A]", {"1:impl:REQ-A"}},
      {ScanLanguage::Python,
       "\"\"\"[doc->REQ-A]\n[doc->REQ-B]\n[doc->REQ-C]\"\"\"\n[doc->REQ-D]",
       {"1:doc:REQ-A", "2:doc:REQ-B", "3:doc:REQ-C"}},
      {ScanLanguage::Python, "s = \"# [impl->REQ-A]\"", {"1:impl:REQ-A"}},
      {ScanLanguage::Python, "[impl->REQ-A]", {}},
      {ScanLanguage::Yaml, "k: [impl->REQ-A] # [doc->REQ-B]", {"1:doc:REQ-B"}},
      {ScanLanguage::Shell, "echo [impl->REQ-A] # [doc->REQ-B]", {"1:doc:REQ-B"}},
      {ScanLanguage::Tla, "x == 1 [doc->REQ-A] \\* [doc->REQ-B]", {"1:doc:REQ-B"}},
      {ScanLanguage::Tla, "(* [doc->REQ-A] *)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", static_cast<int>(c.language), c.text));
    EXPECT_EQ(scan_summary(c.text, c.language), c.want);
  }
}

// The plain reading of the rules: every line split off and handed to the
// fragment helpers. scan_text skips lines that cannot matter; both must
// agree on every text.
scan::ScanResult reference_scan(std::string_view text, ScanLanguage language) {
  scan::ScanResult r;
  bool in_block = false;
  TripleQuote open = TripleQuote::None;
  std::vector<Fragment> fragments;
  std::vector<std::string_view> candidates;
  std::size_t number = 0;
  // The loop condition start <= size gives a text ending in '\n' one further empty line, and the
  // empty text one line. Empty lines yield no tags, so the results match scan_text.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only one CR just before the LF is dropped; a lone CR elsewhere stays inside the line, as the
    // CR rows above expect.
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    start = end + 1;
    // Python needs the triple-quote state; every other kind goes through comment_fragments with
    // the block flag.
    if (language == ScanLanguage::Python) {
      scan::python_comment_fragments(line, open, fragments);
    } else {
      scan::comment_fragments(line, language, in_block, fragments);
    }
    std::vector<scan::ParsedTag> seen;
    bool error = false;
    for (const auto& f : fragments) {
      scan::tag_candidates(line.substr(f.begin, f.end - f.begin), candidates);
      for (const auto c : candidates) {
        const auto tag = scan::parse_tag(c, kStages);
        // The error is recorded at the first failing candidate of the line and never again for
        // that line. Its path "f" matches the path handed to scan_text below.
        if (!tag && !error) r.parse_errors.push_back({"f", number});
        error = error || !tag;
        // seen is reset per line, so only repeats within one line are dropped, found by a linear
        // search.
        if (tag && std::find(seen.begin(), seen.end(), *tag) == seen.end()) {
          seen.push_back(*tag);
          r.tags.push_back({tag->stage, tag->id, "f", number});
        }
      }
    }
  }
  return r;
}

TEST(ScanText, SkippingLinesAgreesWithThePlainReading) {
  // Pieces that open and close every kind of comment and string, tags good
  // and bad, and line ends, so that random texts hit the state changes.
  const std::string_view pieces[] = {"/*",
                                     "*/",
                                     "//",
                                     "/",
                                     "*",
                                     "\"",
                                     "\\",
                                     "'",
                                     "\"\"\"",
                                     "'''",
                                     "#",
                                     "\\*",
                                     "[",
                                     "]",
                                     "[doc->REQ-A]",
                                     "[impl->REQ-B-2]",
                                     "[doc -> REQ-C]",
                                     "[docs->REQ-D]",
                                     "\n",
                                     "\n",
                                     "\r\n",
                                     "\r",
                                     " ",
                                     "code",
                                     "x = 1;",
                                     "                                 "};
  const ScanLanguage all[] = {
      ScanLanguage::Rust,   ScanLanguage::Cpp,      ScanLanguage::JavaScript,
      ScanLanguage::Python, ScanLanguage::Markdown, ScanLanguage::CMake,
      ScanLanguage::Yaml,   ScanLanguage::Shell,    ScanLanguage::Tla};
  // A fixed seed makes any failing text reproducible from run to run.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  // Up to 120 pieces per text, drawn with repeats; the two "\n" entries make line feeds twice as
  // likely.
  std::uniform_int_distribution<int> length(0, 120);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    for (const auto language : all) {
      scan::ScanResult fast;
      scan::scan_text(text, language, "f", kStages, fast);
      const auto plain = reference_scan(text, language);
      // Only tags and parse errors are compared; scan_errors are not part of the agreement.
      if (fast.tags != plain.tags || fast.parse_errors != plain.parse_errors) {
        ADD_FAILURE() << "kind " << static_cast<int>(language) << " disagrees on:\n" << text;
        // Stopping at the first disagreement keeps the printed text to one example.
        return;
      }
    }
  }
}

// Every kind must survive text that no real file would hold.
TEST(ScanText, HostileInputNeverCrashes) {
  // One 50 MiB line with no line feed.
  std::string big(50u * 1024 * 1024, 'x');
  big.replace(big.size() / 2, 14, "[doc->REQ-BIG]");
  big.replace(100, 4, "/* #");
  std::string binary;
  // 131 is odd and so coprime with 256, which makes each run of 256 values hit every byte once: 16
  // times each over 4096 bytes.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) % 256));
  // The explicit length of 29 keeps both NUL bytes, which a C string constructor would stop at.
  // That is 15 bytes for the comment, one NUL, 12 bytes for the second tag and a final NUL.
  const std::string nul_text("// [doc->REQ-A]\0[doc->REQ-B]\0", 29);
  // 100000 opening brackets with no closing one, so no candidate can form.
  const std::string brackets(100000, '[');
  std::string many_tags;
  // Each round adds a new REQ-i plus REQ-0 again, so the line holds 20000 distinct pairs; REQ-0
  // first appears at i = 0.
  for (int i = 0; i < 20000; ++i) many_tags += fmt::format("[doc->REQ-{}] [doc->REQ-0] ", i);

  const std::string_view texts[] = {
      big, binary, nul_text, brackets, many_tags, "\xff\xfe[doc->REQ-A\xff]", "\\", "\"\"\"", "/*"};
  const ScanLanguage all[] = {
      ScanLanguage::Rust,   ScanLanguage::Cpp,      ScanLanguage::JavaScript,
      ScanLanguage::Python, ScanLanguage::Markdown, ScanLanguage::CMake,
      ScanLanguage::Yaml,   ScanLanguage::Shell,    ScanLanguage::Tla};
  for (const auto text : texts) {
    for (const auto language : all) {
      SCOPED_TRACE(fmt::format("{} bytes, kind {}", text.size(), static_cast<int>(language)));
      scan::ScanResult r;
      scan::scan_text(text, language, "f", kStages, r);
      for (const auto& t : r.tags) {
        // Hostile texts are checked only for invariants, not for exact results: each tag has a
        // declared stage and a valid id.
        EXPECT_TRUE(kStages.contains(t.stage));
        EXPECT_TRUE(scan::is_requirement_id(t.id));
      }
    }
  }
  // A line of 20000 distinct tags plus a repeated one: each pair once.
  scan::ScanResult r;
  scan::scan_text(many_tags, ScanLanguage::Markdown, "f", kStages, r);
  // 20000 because every later REQ-0 collapses into the one found at i = 0.
  EXPECT_EQ(r.tags.size(), 20000u);
  // The big line's tag is found in Markdown, and in C-like only inside the
  // block comment opened near its start.
  for (const auto language : {ScanLanguage::Markdown, ScanLanguage::Rust}) {
    scan::ScanResult one;
    scan::scan_text(big, language, "f", kStages, one);
    EXPECT_EQ(summary(one), Texts{"1:doc:REQ-BIG"});
  }
  scan::ScanResult nul;
  scan::scan_text(nul_text, ScanLanguage::Cpp, "f", kStages, nul);
  EXPECT_EQ(summary(nul), (Texts{"1:doc:REQ-A", "1:doc:REQ-B"}));
}

}  // namespace
