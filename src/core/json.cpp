#include "core/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "text/unicode.h"

namespace zunavo {

namespace {

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A finite, non-zero double in nlohmann's layout but with the shortest digits that read back as
// the same double (std::to_chars gives those).
void append_shortest(std::string& out, double value) {
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    // "d.ddde+XX": the digits, then the exponent of the first one.
    char sci[32];
    const auto written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    char buf[64] = {};
    int digits = 0;
    const char* p = sci;
    for (; p < written.ptr && *p != 'e'; ++p)
        if (*p != '.') buf[digits++] = *p;
    int exponent = 0;
    if (p < written.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), written.ptr, exponent);
    // The same layout as nlohmann's own writer (fixed between 1e-4 and 1e15, else exponent).
    const char* end = nlohmann::detail::dtoa_impl::format_buffer(
        buf, digits, exponent - (digits - 1), -4, std::numeric_limits<double>::digits10);
    out.append(buf, static_cast<size_t>(end - buf));
}

// A double token as nlohmann writes it, again with the shortest digits (nlohmann's Grisu2 digits
// read back as the same double).
void append_shortest(std::string& out, std::string_view token) {
    double value = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed.ec != std::errc() || value == 0) {
        out.append(token);  // zero keeps its "0.0" or "-0.0"
        return;
    }
    append_shortest(out, value);
}

// Whether nlohmann writes the string's bytes as they are: valid UTF-8 without a quote, a
// backslash or a control character.
bool written_verbatim(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    return text::is_valid_utf8(text);
}

}  // namespace

std::string dump_json(const Json& v) {
    const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {  // a string, copied whole: its escapes never end it early
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            out.append(text, i, j + 1 - i);
            i = j + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i;
            while (j < text.size() && is_number_char(text[j])) ++j;
            const std::string_view token(text.data() + i, j - i);
            // Integers have neither a point nor an exponent; every double has one of them.
            if (token.find_first_of(".eE") != std::string_view::npos)
                append_shortest(out, token);
            else
                out.append(token);
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    if (!written_verbatim(text)) {
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
    } else if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
    } else {
        append_shortest(out, v);
    }
}

void append_json_number(std::string& out, int64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
}

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}
Json finite_or_null(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : Json(nullptr);
}

}  // namespace zunavo
