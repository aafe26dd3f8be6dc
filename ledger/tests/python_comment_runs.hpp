// Python files built around one long run of comment lines (commented-out
// code, say) in the places where real code has one, each followed by a tag
// misplaced above a constant. For the tests and the benchmark of the Python
// scanner's look-ahead over such runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

struct CommentRunShape {
  std::string_view name;
  std::string_view head;  // the code before the run
  std::string_view line;  // one line of the run
  std::string_view tail;  // after it, ending in kMisplacedTag and the constant below it
};

inline constexpr std::string_view kMisplacedTag = "# [unit->REQ-A-001]";

// In a class, a DEDENT is possible at each line of a run: the scanner holds
// it back while the comments sit at the block's own indentation.
inline constexpr CommentRunShape kCommentRunShapes[] = {
    {"after_statement", "x = 1\n", "# old code, commented out\n",
     "# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"after_docstring", "\"\"\"The module.\"\"\"\n", "# old code, commented out\n",
     "# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"after_import", "import os\n", "# old code, commented out\n",
     "# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"between_methods", "class C:\n    def a(self):\n        pass\n",
     "    # old code, commented out\n",
     "    def b(self):\n        pass\n\n\n# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"deeper_than_next_code", "def f():\n    return 1\n", "        # old code, commented out\n",
     "# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"shallower_than_next_code", "def f():\n    x = 1\n", "# old code, commented out\n",
     "    return x\n\n\n# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"opening_a_block", "def f():\n", "    # old code, commented out\n",
     "    pass\n\n\n# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"with_blank_lines", "x = 1\n", "# old code, commented out\n\n",
     "# [unit->REQ-A-001]\nLIMIT = 10\n"},
    {"crlf", "x = 1\r\n", "# old code, commented out\r\n", "# [unit->REQ-A-001]\r\nLIMIT = 10\r\n"},
    {"inside_brackets", "x = [\n", "    # old code, commented out\n",
     "]\n# [unit->REQ-A-001]\nLIMIT = 10\n"},
};

inline std::string comment_run_text(const CommentRunShape& shape, std::size_t lines) {
  std::string text(shape.head);
  text.reserve(text.size() + lines * shape.line.size() + shape.tail.size());
  for (std::size_t i = 0; i < lines; ++i) text += shape.line;
  text += shape.tail;
  return text;
}

}  // namespace test_support
