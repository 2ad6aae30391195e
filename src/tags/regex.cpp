// Wraps PCRE2 to compile patterns and replace their matches with literal text, returning the input
// unchanged when substitution fails. The width macro must precede pcre2.h, which maps its generic
// names to the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tags/regex.h"

#include <pcre2.h>

namespace zunavo {

void Regex::Free::operator()(pcre2_real_code_8* code) const {
    pcre2_code_free(code);
}

std::optional<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // DOLLAR_ENDONLY keeps "$" from also matching before a final newline.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (!code) return std::nullopt;
    return Regex(std::shared_ptr<pcre2_code>(code, Free{}));
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    const uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(text.size() + 64, '\0');
    // A 100-byte text starts with 164 bytes; if the result is longer, OVERFLOW_LENGTH makes the
    // failed call store the needed size, terminating zero included, so the second attempt fits.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE size = out.size();
        const int rc = pcre2_substitute(
            code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options,
            nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
        if (rc >= 0) {
            // On success the size leaves out the terminating zero.
            out.resize(size);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) break;
        out.resize(size);  // the length the result needs
    }
    // The text is valid UTF-8 from the catalogue; a match that fails otherwise changes nothing.
    return std::string(text);
}

}  // namespace zunavo
