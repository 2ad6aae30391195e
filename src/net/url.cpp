// The WHATWG URL Standard's basic URL parser for absolute URLs: schemes, credentials, hosts
// (domains through UTS #46, IPv4 in every form the standard accepts, IPv6, opaque hosts),
// ports, paths with dot segments, queries and fragments, each percent-encoded by its own set.
// Relative references (a base URL) and state overrides are not needed here and not offered.
#include "net/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace zunavo::net {

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Default ports of the special schemes; -1 for file (special, but without a port).
std::optional<int> special_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    if (scheme == "file") return -1;
    return std::nullopt;
}

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes that every set encodes are settled first, so NUL never reaches strchr, which would match
// it against the string's terminator. The fragment set returns on its own because it holds the
// backtick and lacks '#', whereas the query set has '#' and leaves the backtick alone; the later
// tests then add the characters of the remaining sets.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::C0) return false;
    if (set == EncodeSet::Fragment) return std::strchr(" \"<>`", c) != nullptr;
    if (std::strchr(" \"#<>", c) != nullptr) return true;
    if (set == EncodeSet::Query) return false;
    if (set == EncodeSet::SpecialQuery) return c == '\'';
    if (std::strchr("?`{}^", c) != nullptr) return true;
    if (set == EncodeSet::Path) return false;
    return std::strchr("/:;=@[\\]|", c) != nullptr;
}

// Works on single bytes, so a UTF-8 character comes out as one escape per byte: the two bytes C3
// A9 become "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_set(c, set)) {
        out += fmt::format("%{:02X}", c);
    } else {
        out += static_cast<char>(c);
    }
}

// The percent sign is in none of the sets, so escapes already in the input pass through as
// written: "%20" stays "%20" and does not turn into "%2520".
std::string encode(std::string_view s, EncodeSet set) {
    std::string out;
    for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

// A percent sign without two hexadecimal digits after it is copied as it stands, so "100%" and
// "%zz" come back unchanged. Decoding is a single pass: "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    return c == 0 || std::strchr("\t\n\r #/:<>?@[\\]^|", c) != nullptr;
}
bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ---------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal after 0x.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    // An empty part is no number, but a bare prefix is: "0x" loses both characters and counts as 0
    // below. A single "0" is too short for either prefix and is read as decimal.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    uint64_t value = 0;
    for (char c : s) {
        int digit = 0;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Anything past 2^32 fails later; stop growing well before overflow.
        value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 40);
    }
    return value;
}

// Returns at least one part, which lets the callers use back() unchecked: an empty string gives
// one empty part, and "1.2." gives "1", "2" and "". The views point into the argument's text,
// which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<uint32_t>(address);
}

// ---- IPv6 ---------------------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The piece under "::" is counted at once, so the gap stands for at least one zero piece,
        // and `compress` holds the index of the first piece after it. "::1" therefore stores its 1
        // in address[1] until the swaps at the end move it.
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != kEof && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal were really the first decimal octet, so the
            // position goes back to read them again. The embedded address takes two pieces, hence
            // the check that at most six are in use.
            p -= length;
            if (piece > 6) return std::nullopt;
            unsigned numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == kEof || !is_ascii_digit(static_cast<char>(at(p)))) {
                    return std::nullopt;
                }
                while (at(p) != kEof && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!v4) {
                        v4 = digit;
                    } else if (*v4 == 0) {
                        return std::nullopt;
                    } else {
                        v4 = *v4 * 10 + digit;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and the zeros they trade
        // places with fill the gap. For "::1", piece is 2 and compress is 1, so a single swap puts
        // address[1] into address[7].
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string ipv6_to_string(const std::array<uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    size_t best_start = 8, best_len = 1;
    for (size_t i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", a[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- hosts --------------------------------------------------------------------------------

// UTS #46 ToASCII with the standard's options (no hyphen or length checks, bidi and joiner
// checks on, non-transitional). None on failure.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) plain = false;
    }
    std::string lower;
    for (char c : domain) lower += ascii_lower(c);
    // Plain ASCII without a Punycode label needs only lower-casing, so ICU is not opened for it.
    // The search runs on the lowered copy in order to find "XN--" too.
    if (plain && lower.find("xn--") == std::string::npos) return lower;

    UErrorCode status = U_ZERO_ERROR;
    const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                             UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports the length it needs even when the buffer is too small, so one more call with
    // that size is enough. The status has to be reset first, because ICU functions return at once
    // when they are handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(n), '\0');
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    uidna_close(idna);
    if (U_FAILURE(status)) return std::nullopt;
    // These findings arrive in info.errors while the status still says success, so both have to be
    // looked at. Any bit outside this mask, such as a bidi error, fails the host.
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    if (out.empty()) return std::nullopt;
    return out;
}

struct Host {
    HostKind kind;
    std::string text;
    std::optional<uint32_t> ipv4;
};

// The bracket test comes first because IPv6 is read alike for every scheme. After that the ways
// part: an opaque host is checked as written and keeps its escapes, whereas a special scheme's
// host is decoded, converted to ASCII and only then checked, so "a%2Fb" is refused for the slash
// it hides and "%30x7f.1" ends up as 127.0.0.1.
std::optional<Host> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return Host{HostKind::Ipv6, ipv6_to_string(*v6), std::nullopt};
    }
    if (not_special) {
        for (char c : input) {
            if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        }
        if (input.empty()) return Host{HostKind::Empty, "", std::nullopt};
        return Host{HostKind::Opaque, encode(input, EncodeSet::C0), std::nullopt};
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    // The ICU options leave out the host-name character rules, and the plain ASCII shortcut checks
    // nothing, so this loop is what keeps '/', '@' or a space out of a domain.
    for (char c : *ascii) {
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        return Host{HostKind::Ipv4, ipv4_to_string(*v4), v4};
    }
    return Host{HostKind::Domain, *ascii, std::nullopt};
}

// ---- paths --------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    std::string lower;
    for (char c : s) lower += ascii_lower(c);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The looser form also takes '|' for the colon, as input may have it; with normalized_only just
// the "C:" form passes, in which parse_path stores a drive.
bool is_drive_letter(std::string_view s, bool normalized_only) {
    return s.size() == 2 && is_ascii_alpha(s[0]) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Reads a hierarchical path from `in`, leaving `in` at the '?' or '#' that ends it.
std::vector<std::string> parse_path(std::string_view& in, bool special, bool file) {
    // Segments are gathered in the buffer and settled at each slash and at the end, where one more
    // is added whatever the buffer holds. The result therefore has at least one segment: an empty
    // input gives a single empty one, which join_path writes as "/".
    std::vector<std::string> path;
    std::string buffer;
    size_t i = 0;
    if (i < in.size() && (in[i] == '/' || (special && in[i] == '\\'))) ++i;
    for (;; ++i) {
        const bool end = i >= in.size() || in[i] == '?' || in[i] == '#';
        const bool slash = !end && (in[i] == '/' || (special && in[i] == '\\'));
        if (end || slash) {
            if (is_double_dot(buffer)) {
                // In a file URL ".." does not climb above the drive: "/C:/.." keeps "C:" and ends
                // as "/C:/". On an empty path there is nothing to remove, so surplus ".." segments
                // vanish.
                const bool keep_drive = file && path.size() == 1 && is_drive_letter(path[0], true);
                if (!path.empty() && !keep_drive) path.pop_back();
                // A dot segment at the very end leaves an empty one behind, which gives the
                // trailing slash: "/a/b/.." becomes "/a/". In "/a/../b" the slash is followed by a
                // segment of its own, so none is added.
                if (!slash) path.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!slash) path.emplace_back();
            } else {
                if (file && path.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
                path.push_back(buffer);
            }
            buffer.clear();
            if (end) break;
        } else {
            append_encoded(buffer, static_cast<unsigned char>(in[i]), EncodeSet::Path);
        }
    }
    in.remove_prefix(std::min(i, in.size()));
    return path;
}

std::string join_path(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

// `rest` must start at the '?' or '#' where the path stopped. A '?' with nothing behind it sets
// the query to an empty string rather than leaving it unset, so that href() writes the '?' back; a
// '?' after the '#' belongs to the fragment.
void parse_query_fragment(std::string_view rest, bool special, Url& url) {
    if (!rest.empty() && rest.front() == '?') {
        const size_t hash = rest.find('#');
        url.query = encode(
            rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
            special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
    }
    if (!rest.empty() && rest.front() == '#')
        url.fragment = encode(rest.substr(1), EncodeSet::Fragment);
}

// Strips leading and trailing C0 controls and spaces, and removes every tab and newline.
std::string clean_input(std::string_view input) {
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

bool parse_authority(std::string_view authority, bool special, Url& url) {
    // The last '@' ends the credentials, and any earlier one is part of them: "a@b@host" has the
    // user name "a%40b". The first colon splits the name from the password, so "u:p:q" gives "u"
    // and "p%3Aq".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const size_t colon = userinfo.find(':');
        url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) {
            url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        }
        authority.remove_prefix(at + 1);
        if (authority.empty()) return false;
    }
    // The port starts at the first colon outside brackets.
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return false;
    auto host = parse_host(host_text, !special);
    if (!host) return false;
    url.host_kind = host->kind;
    url.host = host->text;
    url.ipv4 = host->ipv4;
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (!port.empty()) {
            uint64_t value = 0;
            for (char c : port) {
                value = value * 10 + static_cast<uint64_t>(c - '0');
                // Stopping inside the loop keeps a long run of digits from overflowing the value.
                if (value > 65535) return false;
            }
            // A scheme without a default gives -2, which no port equals, so its port is stored
            // whatever it is. For "http", 80 is left out and 8080 is kept. The scheme must already
            // be set in `url` when this function is called.
            if (static_cast<int>(value) != special_port(url.scheme).value_or(-2)) {
                url.port = static_cast<uint16_t>(value);
            }
        }
    }
    return true;
}

}  // namespace

std::string ipv4_to_string(uint32_t a) {
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::optional<Url> parse_url(std::string_view raw) {
    const std::string cleaned = clean_input(raw);
    // A view into `cleaned`, which has to outlive it. Each step below removes what it has read
    // from the front, so the next one begins where it ended.
    std::string_view in = cleaned;
    Url url;

    // Scheme: an ASCII letter, then letters, digits, "+", "-" and ".", ended by ":".
    if (in.empty() || !is_ascii_alpha(in.front())) return std::nullopt;
    size_t colon = 0;
    while (colon < in.size() && (std::isalnum(static_cast<unsigned char>(in[colon])) != 0 ||
                                 in[colon] == '+' || in[colon] == '-' || in[colon] == '.')) {
        ++colon;
    }
    if (colon >= in.size() || in[colon] != ':') return std::nullopt;
    for (char c : in.substr(0, colon)) url.scheme += ascii_lower(c);
    in.remove_prefix(colon + 1);

    const auto default_port = special_port(url.scheme);
    const bool special = default_port.has_value();
    const bool file = url.scheme == "file";
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    if (file) {
        url.host_kind = HostKind::Empty;
        if (in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])) {
            in.remove_prefix(2);
            size_t end = 0;
            while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') {
                ++end;
            }
            const std::string_view host_text = in.substr(0, end);
            if (!is_drive_letter(host_text, false) && !host_text.empty()) {
                auto host = parse_host(host_text, false);
                if (!host) return std::nullopt;
                if (host->text != "localhost") {
                    url.host_kind = host->kind;
                    url.host = host->text;
                    url.ipv4 = host->ipv4;
                }
                in.remove_prefix(end);
            }
        }
        url.path = join_path(parse_path(in, true, true));
        if (url.path.empty()) url.path = "/";
        parse_query_fragment(in, true, url);
        return url;
    }

    if (special || (in.size() >= 2 && in[0] == '/' && in[1] == '/')) {
        // Special schemes take any number of slashes (and backslashes) before the authority.
        if (special) {
            while (!in.empty() && is_slash(in.front())) in.remove_prefix(1);
        } else {
            in.remove_prefix(2);
        }
        size_t end = 0;
        while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
        if (!parse_authority(in.substr(0, end), special, url)) return std::nullopt;
        in.remove_prefix(end);
        if (special || (!in.empty() && in.front() == '/')) {
            url.path = join_path(parse_path(in, special, false));
        }
        if (special && url.path.empty()) url.path = "/";
    } else if (!in.empty() && in.front() == '/') {
        url.path = join_path(parse_path(in, false, false));
    } else {
        // An opaque path: everything up to the query or fragment, C0 controls encoded.
        size_t end = 0;
        while (end < in.size() && in[end] != '?' && in[end] != '#') ++end;
        // Nothing is split or resolved here, so "foo:a/../b" keeps its dot segments as written.
        url.path = encode(in.substr(0, end), EncodeSet::C0);
        in.remove_prefix(end);
    }
    parse_query_fragment(in, special, url);
    return url;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host_kind != HostKind::None) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace zunavo::net
