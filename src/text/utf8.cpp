#include "text/utf8.h"

namespace zunavo::text {

namespace {
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}
}  // namespace

size_t code_point_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string first_code_points(std::string_view s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) {
            if (seen == n) return std::string(s.substr(0, i));
            ++seen;
        }
    }
    return std::string(s);
}

}  // namespace zunavo::text
