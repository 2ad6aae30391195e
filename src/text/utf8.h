#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zunavo::text {

// Number of Unicode scalar values in valid UTF-8 text.
size_t code_point_count(std::string_view s);
// The first n scalar values of valid UTF-8 text; never splits a character.
std::string first_code_points(std::string_view s, size_t n);

// Decodes bytes as UTF-8, each maximal ill-formed subpart becoming one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace zunavo::text
