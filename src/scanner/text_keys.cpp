/*
 * Builds the keys under which names match: " Jazz " and "JAZZ" both give "jazz".
 */
#include "scanner/text_keys.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zunavo::scanner {

std::string trim_unicode(std::string_view s) {
    return std::string(text::trim_white_space(s));
}

std::string lower_unicode(std::string_view s) {
    if (text::is_ascii(s)) return text::to_lower_ascii(s);
    auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps keys independent of the system's language; Turkish rules would turn
    // "I" into a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string name_key(std::string_view s) {
    return lower_unicode(trim_unicode(s));
}

}  // namespace zunavo::scanner
