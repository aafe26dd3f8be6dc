// Reading a whole file as UTF-8 text, with the system's error text on
// failure ("<strerror> (os error <errno>)"), or "stream did not contain
// valid UTF-8" for content that is not UTF-8.
#pragma once

#include <filesystem>
#include <string>

#include "expected.hpp"

namespace platform {

util::Expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The system's description of an errno value: "<strerror> (os error <n>)".
std::string os_error_text(int errnum);

}  // namespace platform
