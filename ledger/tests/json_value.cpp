#include "json_value.hpp"

#include <utility>
#include <vector>

namespace json_value {

namespace {

const json& null_value() {
  static const json null;
  return null;
}

bool is_integer(const json& v) {
  return v.is_number_integer();
}  // signed or unsigned

// Scalars and the shapes of containers; contents are compared by the caller.
bool shallow_equal(const json& a, const json& b) {
  if (is_integer(a) && is_integer(b)) {
    // Mixed signedness only arises for non-negative values read as unsigned.
    if (a.is_number_unsigned() == b.is_number_unsigned())
      return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                    : a.get<std::int64_t>() == b.get<std::int64_t>();
    const json& s = a.is_number_unsigned() ? b : a;
    const json& u = a.is_number_unsigned() ? a : b;
    return s.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number() || b.is_number()) return false;
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) return a.size() == b.size();
  return a == b;
}

}  // namespace

util::Expected<json, std::string> parse(std::string_view bytes) {
  // The reader would skip a leading byte-order mark, but a document that
  // starts with one is not JSON: report it rather than read past it.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return util::unexpected(std::string("a byte-order mark is not JSON whitespace"));
  try {
    return json::parse(bytes);
  } catch (const json::exception& e) {
    return util::unexpected(std::string(e.what()));
  }
}

const json& member(const json& value, std::string_view key) {
  if (!value.is_object()) return null_value();
  auto it = value.find(key);
  return it == value.end() ? null_value() : *it;
}

const json& element(const json& value, std::size_t index) {
  if (!value.is_array() || index >= value.size()) return null_value();
  return value[index];
}

bool has_member(const json& value, std::string_view key) {
  return value.is_object() && value.find(key) != value.end();
}

bool equal(const json& a, const json& b) {
  // An explicit stack, so a deeply nested document cannot exhaust the
  // machine stack.
  std::vector<std::pair<const json*, const json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y)) return false;
    if (x->is_array()) {
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&*it, &*other);
      }
    }
  }
  return true;
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace json_value
