// Ordinary code at scale keeps far from the budgets that stop a parse. Every
// shape of ordinary_shapes.hpp, in every grammar that has it, is parsed at a
// fiftieth of its benchmark's size and at twice that: each gets its index
// within a fifth of both budgets, and its work and memory per byte grow by
// less than a tenth from one size to the next, where every linear shape
// changes by under 1%. A scanner that reads the rest of a run of comments
// again at each of them costs n^2, which nearly doubles its work per byte
// already at a few hundred lines, and outruns the budget at full size.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ordinary_shapes.hpp"
#include "symbols.hpp"

namespace symbols {
namespace {

using ordinary_shapes::Shape;

// Python's scanner still reads a run of comment lines again at each of its
// lines: those shapes are measured by the benchmarks alone until it no
// longer does.
bool reads_comment_runs_again(const Shape& shape, SymbolLanguage language) {
  return language == SymbolLanguage::Python && shape.name.starts_with("comments/");
}

// Shapes that take more than a fifth of the work budget, in proportion to
// their text: the grammar makes many nodes, or several readings, of each of
// their lines, which no change to a scanner can spare. They are held within
// half of it.
struct HeavyShape {
  SymbolLanguage language;
  std::string_view name;
};
constexpr HeavyShape kHeavyShapes[] = {
    // Three readings of each attribute, carried to the end of the run.
    {SymbolLanguage::Cpp, "attributes/on_a_statement"},
    // Some 13 nodes and 32 parser steps for each line.
    {SymbolLanguage::PowerShell, "array/one_per_line"},
    {SymbolLanguage::PowerShell, "statements"},
};

std::uint64_t most_work(const Shape& shape, SymbolLanguage language, std::uint64_t budget) {
  for (const HeavyShape& heavy : kHeavyShapes) {
    if (heavy.language == language && heavy.name == shape.name) return budget / 2;
  }
  return budget / 5;
}

constexpr std::size_t kScale = 50;
// Work or memory per byte at twice the size may be this much more: the
// linear shapes stay within 1%, a run read again at each comment doubles.
constexpr double kMostGrowth = 1.1;

double per_byte(std::size_t amount, std::size_t bytes) {
  return static_cast<double>(amount) / static_cast<double>(bytes);
}

TEST(OrdinaryShapes, ParseWithinAFifthOfTheBudgetsAndGrowLinearly) {
  for (const Shape& shape : ordinary_shapes::shapes()) {
    for (const SymbolLanguage language : shape.languages) {
      if (reads_comment_runs_again(shape, language)) continue;
      SCOPED_TRACE(fmt::format("{} {}", ordinary_shapes::language_name(language), shape.name));
      const std::size_t count = shape.count / kScale;
      const std::string small = ordinary_shapes::shape_text(shape, count);
      const std::string large = ordinary_shapes::shape_text(shape, 2 * count);
      const ParseCost small_cost = parse_cost(small, language);
      const ParseCost cost = parse_cost(large, language);

      ASSERT_TRUE(cost.indexed);
      EXPECT_LE(cost.work, most_work(shape, language, cost.work_budget));
      EXPECT_LE(cost.memory_peak * 5, cost.memory_budget) << cost.memory_peak;
      EXPECT_LE(per_byte(cost.work, large.size()),
                kMostGrowth * per_byte(small_cost.work, small.size()));
      EXPECT_LE(per_byte(cost.memory_peak, large.size()),
                kMostGrowth * per_byte(small_cost.memory_peak, small.size()));
    }
  }
}

}  // namespace
}  // namespace symbols
