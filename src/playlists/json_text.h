#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zunavo {

// Succeeds when `text` is exactly one well-formed JSON value (white space around it allowed);
// otherwise the error is the reader's description, "... at line L column C".
Result<void> check_json_text(std::string_view text);

}  // namespace zunavo
