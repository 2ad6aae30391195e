#pragma once

#include <string>
#include <string_view>

#include "text/unicode.h"

namespace zunavo::scanner {

// Unicode helpers for catalogue keys and tag texts (UTF-8 in, UTF-8 out).
// Removes characters with the Unicode White_Space property from both ends.
std::string trim_unicode(std::string_view s);
// Full Unicode lower-casing (one character may become several; final sigma in context).
// Unlike text::to_lower_full, bytes of invalid UTF-8 become U+FFFD.
std::string lower_unicode(std::string_view s);
// lower_unicode(trim_unicode(s)): the key under which names are matched.
std::string name_key(std::string_view s);

}  // namespace zunavo::scanner
