#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zunavo::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space code points from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s);

// Splits valid UTF-8 text at runs of White_Space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view s);

// A-Z lower-cased; every other byte is kept.
std::string to_lower_ascii(std::string_view s);

// Full Unicode lower-casing (one letter may become several; a capital sigma ending a word
// becomes final sigma). Bytes of invalid UTF-8 are kept as they are.
std::string to_lower_full(std::string_view s);

// Full Unicode upper-casing ("ß" becomes "SS"). Bytes of invalid UTF-8 are kept as they are.
std::string to_upper_full(std::string_view s);

// True when the text holds a character that is Unicode Alphabetic or numeric (a decimal digit,
// a letter number or another number); ill-formed bytes count as neither.
bool has_letter_or_digit(std::string_view s);

// True when every byte is ASCII.
bool is_ascii(std::string_view s);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace zunavo::text
