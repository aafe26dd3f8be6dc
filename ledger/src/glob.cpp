#include "glob.hpp"

namespace glob {

struct Pattern::Token {};
Pattern::~Pattern() = default;
Pattern::Pattern(const Pattern&) = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(const Pattern&) = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<Pattern> Pattern::compile(std::string_view) {
  return std::nullopt;
}
bool Pattern::matches(std::string_view) const {
  return false;
}

}  // namespace glob
