/*
 * Counts and cuts UTF-8 text by character and turns arbitrary bytes into well-formed UTF-8.
 * Counting and cutting only look for bytes that are not continuation bytes, so they rely on valid
 * input; decode_utf8_lossy checks each sequence itself and can supply such input.
 */
#include "text/utf8.h"

#include "text/unicode.h"

namespace zunavo::text {

namespace {
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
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
            // Cuts where character n + 1 starts, so the last kept character has all its bytes;
            // shorter text is returned whole.
            if (seen == n) return std::string(s.substr(0, i));
            ++seen;
        }
    }
    return std::string(s);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (the well-formed
        // byte sequences of the Unicode Standard); later bytes are always 80..BF.
        size_t len = 0;
        // The second byte's range is narrowed to shut out overlong forms (after E0 and F0),
        // surrogates (after ED) and values above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (in(b, 0xC2, 0xDF)) {
            len = 2;
        } else if (b == 0xE0) {
            len = 3, lo = 0xA0;
        } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
            len = 3;
        } else if (b == 0xED) {
            len = 3, hi = 0x9F;
        } else if (b == 0xF0) {
            len = 4, lo = 0x90;
        } else if (in(b, 0xF1, 0xF3)) {
            len = 4;
        } else if (b == 0xF4) {
            len = 4, hi = 0x8F;
        }
        if (len == 0) {  // a byte that cannot start a character
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        // k counts the bytes accepted so far, and the byte that fails is left to be read as a new
        // start: E2 82 41 stops at k = 2 and gives one U+FFFD, then "A".
        while (k < len && i + k < n) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? !in(c, lo, hi) : !in(c, 0x80, 0xBF)) break;
            ++k;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the maximal subpart [i, i+k) is one replacement
        }
        i += k;
    }
    return out;
}

}  // namespace zunavo::text
