// How the fixture cases read JSON documents: a missing member or element
// reads as null, equality keeps integers and fractional numbers apart (7 is
// not 7.0), and a value's compact text is its JSON without whitespace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "expected.hpp"

namespace json_value {

using nlohmann::json;

// Reads `bytes` as exactly one JSON value with nothing but JSON whitespace
// around it; the error is the reader's message.
util::Expected<json, std::string> parse(std::string_view bytes);

// The member `key` of an object; null when it is missing or `value` is not
// an object. The reference stays valid as long as `value` does.
const json& member(const json& value, std::string_view key);

// The element at `index` of an array; null when absent or not an array.
const json& element(const json& value, std::size_t index);

// Whether `value` is an object that has the member `key`, whatever its value.
bool has_member(const json& value, std::string_view key);

// Same kind and content: arrays element by element, objects by their set of
// members; numbers only when both are integers, or both fractional, of the
// same value.
bool equal(const json& a, const json& b);

// The value without whitespace, texts in double quotes with JSON escapes.
std::string compact(const json& value);

}  // namespace json_value
