#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// Succeeds when `text` is exactly one well-formed JSON value (white space around it allowed);
// otherwise the error is the reader's description, "... at line L column C".
Result<void> check_json_text(std::string_view text);

// "WHAT at line L column C" for the byte at offset `byte` of `text`, lines and columns from 1.
std::string describe_at(std::string_view what, std::string_view text, size_t byte);

// The reader's description of a parse error in `text`, placed at the byte where reading stopped.
std::string parse_error_text(const Json::parse_error& e, std::string_view text);

}  // namespace zunavo
