/*
 * Tests, trims, splits, case-maps and validates UTF-8 text, with ICU supplying the character
 * properties and case mappings. The functions share no state. Those that decode code points see an
 * ill-formed sequence as a negative value, which counts as neither space, letter nor digit.
 * Offsets are int32_t, as ICU's macros expect, so the byte length must fit that type. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "text/unicode.h"

#include <cstring>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace zunavo::text {

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

// Decodes the code point starting at byte i; an ill-formed sequence yields a negative value.
UChar32 next_cp(std::string_view s, int32_t& i) {
    UChar32 c = 0;
    // Moves i past the sequence, by at least one byte even when it is ill-formed, so the calling
    // loops end. i must be below the size on entry.
    U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    int32_t begin = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (begin < n) {
        int32_t j = begin;
        const UChar32 c = next_cp(s, j);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = j;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t j = end;
        UChar32 c = 0;
        // Reads backwards but not before begin, so leading space already dropped is not looked at
        // again: " a " gives begin 1 and end 2.
        U8_PREV(s.data(), begin, j, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = j;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    int32_t word_start = -1;
    while (i < n) {
        const int32_t at = i;
        const UChar32 c = next_cp(s, i);
        const bool space = c >= 0 && is_white_space(static_cast<char32_t>(c));
        if (space && word_start >= 0) {
            // at was taken before the space was decoded, so the word stops short of it. In "ab  c"
            // this adds [0, 2), the second space finds no open word, and "c" is added after the
            // loop.
            words.push_back(s.substr(word_start, at - word_start));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    if (word_start >= 0) words.push_back(s.substr(word_start));
    return words;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_ascii(std::string_view s) {
    // Unsigned, because a plain char may be signed and would then never reach 0x80.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view s, CaseMapFn fn) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    // A failure here or below hands back the text unchanged; callers get no error.
    if (U_FAILURE(status)) return std::string(s);
    // Case mapping may grow the text (at most three bytes per input byte in practice).
    std::string out(s.size() * 3 + 16, '\0');
    status = U_ZERO_ERROR;
    int32_t len = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                     static_cast<int32_t>(s.size()), &status);
    // On overflow ICU returns the length it needs, so the second call has room. The status is
    // cleared first because ICU functions return at once when it already holds a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(len) + 1, '\0');
        status = U_ZERO_ERROR;
        len = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                 static_cast<int32_t>(s.size()), &status);
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<size_t>(len));
    return out;
}

}  // namespace

std::string to_lower_full(std::string_view s) {
    if (is_ascii(s)) return to_lower_ascii(s);
    return map_case(s, ucasemap_utf8ToLower);
}

std::string to_upper_full(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return map_case(s, ucasemap_utf8ToUpper);
}

bool has_letter_or_digit(std::string_view s) {
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        const UChar32 c = next_cp(s, i);
        if (c < 0) continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
        const auto category = u_charType(c);
        if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
            category == U_OTHER_NUMBER)
            return true;
    }
    return false;
}

bool is_valid_utf8(std::string_view s) {
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        // Runs of ASCII, most of any path or tag, are passed eight bytes at a time.
        uint64_t word = 0;
        while (i + 8 <= n) {
            std::memcpy(&word, s.data() + i, sizeof word);
            // The mask takes the top bit of each of the eight bytes, so byte order does not
            // matter. Ten ASCII bytes take one block, then two single steps below.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        const auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (next_cp(s, i) < 0) return false;
    }
    return true;
}

}  // namespace zunavo::text
