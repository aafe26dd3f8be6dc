// A key or a table header written twice. toml++ words these failures as
// "cannot redefine existing ..." or "cannot insert ... into existing inline
// table" and names the key as it recorded it; users need the key and the
// table that holds it. Takes the manifest text and toml++'s error; gives the
// failure reworded that way, or nothing for other errors and where the text
// does not let the table be told.
#pragma once

#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "manifest_error_text.hpp"

namespace manifest::detail {

std::optional<Failure> duplicate_key_failure(std::string_view text, const toml::parse_error& e);

}  // namespace manifest::detail
