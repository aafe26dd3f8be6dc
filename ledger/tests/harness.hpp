// A small test harness for integration cases: takes a constant table of case
// descriptors and a command line, runs the selected cases on worker threads,
// and gives an exit status (0 when every selected case passed, else 101).
//
// Command line: name filters (substring, or whole name with --exact),
// --skip <filter> (repeatable), --list, --test-threads <N>, --nocapture,
// --show-output, --format pretty|terse|json, --help.
//
// A case is a function of no arguments. It passes by returning. A failing
// check throws a `Failure`, which the harness catches; any other exception
// fails the case too. What a case prints through `harness::print` is captured
// per case (a thread-local sink) and shown for failed cases; the process's
// own streams are never redirected, so a child process that inherits them
// writes straight to the terminal.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <ranges>
#include <source_location>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace harness {

// Where a check was called from. clang 14 cannot compile libstdc++'s
// std::source_location, and the sanitizer suite is built with clang; its
// builtins give the same file and line (the column may differ).
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          std::uint_least32_t column = __builtin_COLUMN()) {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr std::uint_least32_t line() const { return line_; }
  constexpr std::uint_least32_t column() const { return column_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

// One entry of the case table; constant data that outlives the run.
struct Case {
  std::string_view name;
  std::string_view file;
  unsigned line = 0;    // the line of the case's definition
  unsigned column = 0;  // where the case's name starts on that line (1-based)
  void (*function)() = nullptr;
};

// True when the names stand in strictly ascending byte order.
constexpr bool names_in_byte_order(std::span<const Case> cases) {
  for (std::size_t i = 1; i < cases.size(); ++i)
    if (!(cases[i - 1].name < cases[i].name)) return false;
  return true;
}

// What a failing check throws. `produced` and `expected` are set together,
// for checks that compare two values; `relation` names the comparison.
struct Failure {
  std::string message;
  std::optional<std::string> produced;
  std::optional<std::string> expected;
  std::string_view relation;  // "==", "!=" or empty
  SourceLocation where;
};

// Ends the running case as failed.
[[noreturn]] void fail(Failure failure);

// Fails the case with a message of its own.
[[noreturn]] void fail(std::string message, SourceLocation where = SourceLocation::current());

// --- Showing values in failure reports ------------------------------------

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept tuple_like = requires {
  std::tuple_size<T>::value;
};

template <class T>
concept text_like = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                    std::is_same_v < std::decay_t<T>,
const char* > || std::is_same_v<std::decay_t<T>, char*>;

template <class T>
concept streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

std::string quoted(std::string_view text);
}  // namespace detail

// A readable form of a value: texts quoted with escapes, optionals as their
// value or "none", tuples in parentheses, ranges in brackets, anything else
// through operator<<.
template <class T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (detail::text_like<T>) {
    return detail::quoted(std::string_view(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return "none";
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? show(*value) : std::string("none");
  } else if constexpr (detail::tuple_like<T>) {
    return std::apply(
        [](const auto&... parts) {
          std::string out = "(";
          std::string_view sep;
          ((out += sep, out += show(parts), sep = ", "), ...);
          return out + ")";
        },
        value);
  } else if constexpr (detail::streamable<T>) {
    std::ostringstream os;
    os << value;
    return os.str();
  } else if constexpr (std::ranges::input_range<const T>) {
    std::string out = "[";
    std::string_view sep;
    for (const auto& item : value) {
      out += sep;
      out += show(item);
      sep = ", ";
    }
    return out + "]";
  } else {
    static_assert(sizeof(T) == 0, "harness::show: no way to show this type");
  }
}

// --- Checks ----------------------------------------------------------------

// Fails unless `condition` holds; the message is the case's own text, or the
// condition's source text when it has none (see HARNESS_ASSERT).
inline void check(bool condition, std::string_view message,
                  SourceLocation where = SourceLocation::current()) {
  if (!condition) fail(Failure{std::string(message), {}, {}, {}, where});
}

// Fails unless produced == expected; reports both values, produced first.
template <class A, class B>
void check_eq(const A& produced, const B& expected, std::string_view message = {},
              SourceLocation where = SourceLocation::current()) {
  if (!(produced == expected))
    fail(Failure{std::string(message), show(produced), show(expected), "==", where});
}

// Fails unless produced != expected; reports both values, produced first.
template <class A, class B>
void check_ne(const A& produced, const B& expected, std::string_view message = {},
              SourceLocation where = SourceLocation::current()) {
  if (!(produced != expected))
    fail(Failure{std::string(message), show(produced), show(expected), "!=", where});
}

// A plain assertion that names its condition when it fails.
#define HARNESS_ASSERT(condition) \
  ::harness::check(static_cast<bool>(condition), "assertion failed: " #condition)

// --- Output of a case -----------------------------------------------------

// Writes text to the running case's output: captured by the harness, or
// straight to the harness's output stream under --nocapture. Outside a
// harness run it goes to standard output.
void print(std::string_view text);

template <class... Args>
void println(fmt::format_string<Args...> format, Args&&... args) {
  print(fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// --- Running ----------------------------------------------------------------

// Runs the harness over `cases` with the given arguments (without the
// program name) and returns the exit status: 0 when every selected case
// passed, also when none was selected, and after --list or --help; 101 on a
// failed case, an invalid command line or a failed write; once a write has
// failed no further case starts. Reports go to `out`, command-line errors
// and a failed write's message to `err`.
int run(std::span<const Case> cases, std::span<const std::string> args, std::ostream& out,
        std::ostream& err);

// The process entry: run() with argv and the standard streams, SIGPIPE
// ignored so that a closed pipe is a failed write like any other.
int main(std::span<const Case> cases, int argc, char** argv);

}  // namespace harness
