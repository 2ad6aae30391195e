/*
 * Turns a station directory's JSON into a list of DirectoryStation as the body arrives, with no
 * document tree in between. Bytes flow from the ByteSource through one buffer, which peek refills
 * and bump consumes; on these rest the readers of scalars, typed fields and whole records, and a
 * walker that passes over the values of unknown keys. A reader that fails leaves its text in
 * fault_ and returns false, and its callers return at once, so the first fault is the one
 * reported.
 */
#include "radio/directory_reader.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "net/http_client.h"
#include "text/unicode.h"

namespace zunavo::radio {

namespace {

// These names appear only in fault texts, after "expected": kI64 for integers, kRecord for a list
// element that is neither object nor array, kRecordLength for an array that ends too soon.
constexpr const char* kI64 = "i64";
constexpr const char* kRecord = "struct DirectoryStation";
constexpr const char* kRecordLength = "struct DirectoryStation with 10 elements";

// The order matters in three places: read_field switches on the index, read_object requires the
// first three, and read_positional takes array values in this order and lets the last be absent.
constexpr std::array<std::string_view, 10> kDirectoryFields = {
    "stationuuid", "name",  "url_resolved", "homepage", "favicon",
    "country",     "codec", "bitrate",      "tags",     "hls"};

// A fault of the reading, with its text; its place is added where it is raised.
struct Fault {
    std::string text;
};

class Reader {
  public:
    Reader(const ByteSource& body, std::size_t limit) : body_(body), limit_(limit) {}

    // Stations read before a fault are dropped with it: the caller gets the whole list or an
    // error.
    Result<std::vector<DirectoryStation>> run() {
        std::vector<DirectoryStation> out;
        if (!read_list(out)) return AppError::msg("json: " + fault_);
        return out;
    }

  private:
    // ---- bytes ----------------------------------------------------------------------------

    // The next byte, or -1 at the end of the body; false on a read failure (fault_ set).
    bool peek(int& c) {
        // Equal positions mean that the buffered bytes are used up; this is the one place that
        // asks the source for more. Until bump is called, repeated peeks give the same byte.
        if (pos_ == size_) {
            if (ended_) {
                c = -1;
                return true;
            }
            // At the limit, one more byte tells a body of exactly the limit from a longer one.
            const std::size_t want =
                consumed_ >= limit_ ? 1 : std::min(buf_.size(), limit_ - consumed_);
            // With a limit of 20000 and full reads, the requests are for 16384 bytes, then 3616,
            // then 1. A request is for at least one byte, so an answer of 0 is taken as the end of
            // the body.
            auto n = body_(std::span(buf_.data(), want));
            if (!n) {
                // A read failure keeps the source's own text, without the line and column that
                // fail adds.
                fault_ = n.error().text();
                return false;
            }
            if (*n == 0) {
                ended_ = true;
                c = -1;
                return true;
            }
            // A byte that arrives now lies past the limit. The body is refused even when its list
            // has already closed, since read_list reads on to the end.
            if (consumed_ >= limit_) return fail(net::body_too_large_text(limit_));
            pos_ = 0;
            size_ = *n;
            consumed_ += *n;
        }
        // Where char is signed, a byte of 0xFF would otherwise become -1 and pass for the end of
        // the body.
        c = static_cast<unsigned char>(buf_[pos_]);
        return true;
    }

    // Needs a byte that peek has just shown; there is no check for the end of the buffer here.
    // Columns count bytes, not characters, so a two-byte UTF-8 character moves the column by two.
    void bump() {
        if (buf_[pos_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        ++pos_;
    }

    bool fail(std::string text) {
        fault_ = fmt::format("{} at line {} column {}", text, line_, column_);
        return false;
    }

    // Skips whitespace; `c` is the byte after it (-1 at the end).
    bool ws(int& c) {
        while (true) {
            if (!peek(c)) return false;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
            bump();
        }
    }

    // ---- scalars --------------------------------------------------------------------------

    // The rest of a literal after its first byte was seen.
    bool ident(std::string_view word) {
        // Each byte is consumed before it is compared, so the column includes the wrong one: a
        // body of "nul1" fails at column 4.
        for (char expected : word) {
            int c;
            if (!peek(c)) return false;
            if (c < 0) return fail("EOF while parsing a value");
            bump();
            if (c != expected) return fail("expected ident");
        }
        return true;
    }

    bool hex4(uint32_t& v) {
        v = 0;
        // Exactly four digits are taken, in either case, each moving the value up by four bits:
        // 00e9 gives 0xE9.
        for (int i = 0; i < 4; ++i) {
            int c;
            if (!peek(c)) return false;
            if (c < 0) return fail("EOF while parsing a string");
            bump();
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return fail("invalid escape");
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    static void append_utf8(std::string& out, uint32_t cp) {
        // The size of the code point picks a sequence of one to four bytes, with six bits in each
        // continuation byte: 0xE9 becomes C3 A9. Surrogate halves do not get this far, as string()
        // joins or refuses them.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // A string whose opening quote is next. With `out`, its escapes are resolved into it and
    // its bytes must be UTF-8; without, it is only checked.
    bool string(std::string* out) {
        bump();               // the opening quote
        std::string raw_run;  // raw bytes since the last escape, checked for UTF-8 when kept
        // Bytes are checked in runs between escapes. A multi-byte character cannot continue across
        // an escape, so each run must be valid by itself.
        auto flush = [&]() {
            if (!out) return true;
            if (!text::is_valid_utf8(raw_run)) return fail("invalid unicode code point");
            *out += raw_run;
            raw_run.clear();
            return true;
        };
        while (true) {
            int c;
            if (!peek(c)) return false;
            if (c < 0) return fail("EOF while parsing a string");
            bump();
            if (c == '"') return flush();
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                if (out) raw_run += static_cast<char>(c);
                continue;
            }
            if (!flush()) return false;
            if (!peek(c)) return false;
            if (c < 0) return fail("EOF while parsing a string");
            bump();
            char simple = 0;
            switch (c) {
                case '"':
                    simple = '"';
                    break;
                case '\\':
                    simple = '\\';
                    break;
                case '/':
                    simple = '/';
                    break;
                case 'b':
                    simple = '\b';
                    break;
                case 'f':
                    simple = '\f';
                    break;
                case 'n':
                    simple = '\n';
                    break;
                case 'r':
                    simple = '\r';
                    break;
                case 't':
                    simple = '\t';
                    break;
                case 'u':
                    break;
                default:
                    return fail("invalid escape");
            }
            if (simple) {
                if (out) *out += simple;
                continue;
            }
            uint32_t cp;
            if (!hex4(cp)) return false;
            // A low half is valid only after a high one, and the branch below reads it together
            // with its partner.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (!peek(c)) return false;
                if (c != '\\') return fail("unexpected end of hex escape");
                bump();
                if (!peek(c)) return false;
                if (c != 'u') return fail("unexpected end of hex escape");
                bump();
                uint32_t low;
                if (!hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail("lone leading surrogate in hex escape");
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
        }
    }

    struct Number {
        bool is_integer = false;
        bool negative = false;
        std::string text;
    };

    // A number whose first byte ('-' or a digit) is next, by JSON syntax.
    bool number(Number& n) {
        int c;
        // Takes zero or more digits and leaves the first other byte in c, still unread. `any` lets
        // the caller insist on a digit, as JSON does after a point and in an exponent.
        auto digits = [&](bool& any) {
            any = false;
            while (true) {
                if (!peek(c)) return false;
                if (c < '0' || c > '9') return true;
                n.text += static_cast<char>(c);
                bump();
                any = true;
            }
        };
        if (!peek(c)) return false;
        if (c == '-') {
            n.negative = true;
            n.text += '-';
            bump();
            if (!peek(c)) return false;
        }
        // A leading zero stands alone: "0" and "0.5" pass, "05" is refused.
        if (c == '0') {
            n.text += '0';
            bump();
            if (!peek(c)) return false;
            if (c >= '0' && c <= '9') return fail("invalid number");
        } else if (c >= '1' && c <= '9') {
            bool any;
            if (!digits(any)) return false;
        } else {
            return c < 0 ? fail("EOF while parsing a value") : fail("invalid number");
        }
        // The syntax decides, not the value: 2.0 and 1e3 are whole numbers but do not count as
        // integers, so an integer field refuses them.
        n.is_integer = true;
        if (c == '.') {
            n.is_integer = false;
            n.text += '.';
            bump();
            bool any;
            if (!digits(any)) return false;
            if (!any) return fail(c < 0 ? "EOF while parsing a value" : "invalid number");
        }
        if (c == 'e' || c == 'E') {
            n.is_integer = false;
            n.text += 'e';
            bump();
            if (!peek(c)) return false;
            if (c == '+' || c == '-') {
                n.text += static_cast<char>(c);
                bump();
            }
            bool any;
            if (!digits(any)) return false;
            if (!any) return fail(c < 0 ? "EOF while parsing a value" : "invalid number");
        }
        return true;
    }

    // The number as a double, or the "number out of range" fault.
    bool as_double(const Number& n, double& d) {
        // A number too large for a double, such as 1e400, comes back as infinity and is refused;
        // one too small ends at or near zero and is accepted.
        d = std::strtod(n.text.c_str(), nullptr);
        if (std::isinf(d)) return fail("number out of range");
        return true;
    }

    // Writes a double without an exponent and with at least one decimal, so that it cannot be
    // mistaken for an integer: 1.5e3 is shown as 1500.0. The buffer has room for the fixed form of
    // the largest and smallest finite doubles, which stay under 330 characters.
    static std::string float_text(double d) {
        std::array<char, 400> buf;
        auto [end, ec] =
            std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
        std::string s = ec == std::errc() ? std::string(buf.data(), end) : fmt::format("{}", d);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }

    static std::string escape_for_message(std::string_view s) {
        std::string out = "\"";
        for (char ch : s) {
            const auto u = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') {
                out += '\\';
                out += ch;
            } else if (ch == '\n') {
                out += "\\n";
            } else if (ch == '\r') {
                out += "\\r";
            } else if (ch == '\t') {
                out += "\\t";
            } else if (u < 0x20 || u == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", u);
            } else {
                out += ch;
            }
        }
        return out + "\"";
    }

    // The description of the value that starts at `c` for a fault of type (the value is read).
    bool describe(int c, std::string& what) {
        // Scalars are read to their end, but of a container only the opening bracket is, since the
        // fault ends the reading anyway. A malformed scalar is reported for its syntax instead of
        // its type.
        switch (c) {
            case -1:
                return fail("EOF while parsing a value");
            case 'n':
                bump();
                if (!ident("ull")) return false;
                what = "null";
                return true;
            case 't':
                bump();
                if (!ident("rue")) return false;
                what = "boolean `true`";
                return true;
            case 'f':
                bump();
                if (!ident("alse")) return false;
                what = "boolean `false`";
                return true;
            case '"': {
                std::string s;
                if (!string(&s)) return false;
                what = "string " + escape_for_message(s);
                return true;
            }
            case '[':
                what = "sequence";
                bump();
                return true;
            case '{':
                what = "map";
                bump();
                return true;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n;
                    if (!number(n)) return false;
                    int64_t i;
                    uint64_t u;
                    // Signed is tried first, then unsigned, then double: 9223372036854775808 is
                    // still an integer here, while 18446744073709551616 is described as floating
                    // point. "-0" goes straight to the double, which keeps its sign and gives
                    // -0.0.
                    if (n.is_integer && n.text != "-0") {
                        if (std::from_chars(n.text.data(), n.text.data() + n.text.size(), i).ec ==
                            std::errc()) {
                            what = fmt::format("integer `{}`", i);
                            return true;
                        }
                        if (!n.negative &&
                            std::from_chars(n.text.data(), n.text.data() + n.text.size(), u).ec ==
                                std::errc()) {
                            what = fmt::format("integer `{}`", u);
                            return true;
                        }
                    }
                    double d;
                    if (!as_double(n, d)) return false;
                    what = "floating point `" + float_text(d) + "`";
                    return true;
                }
                bump();
                return fail("expected value");
        }
    }

    // Returns false in every case, with either the type fault or a syntax fault met while
    // describing the value. A 12 where a name belongs gives "invalid type: integer `12`, expected
    // a string".
    bool type_fault(int c, std::string_view expected) {
        std::string what;
        if (!describe(c, what)) return false;
        return fail(fmt::format("invalid type: {}, expected {}", what, expected));
    }

    // ---- typed values ---------------------------------------------------------------------

    bool read_text(std::string& out) {
        int c;
        if (!ws(c)) return false;
        if (c != '"') return type_fault(c, "a string");
        return string(&out);
    }

    bool read_opt_text(std::optional<std::string>& out) {
        int c;
        if (!ws(c)) return false;
        // No other JSON value begins with n, so this byte settles for null and "nope" fails as
        // "expected ident".
        if (c == 'n') {
            bump();
            out.reset();
            return ident("ull");
        }
        std::string s;
        // The first byte was only peeked at, so read_text meets it again and can name its type in
        // a fault.
        if (!read_text(s)) return false;
        out = std::move(s);
        return true;
    }

    bool read_int(int64_t& out) {
        int c;
        if (!ws(c)) return false;
        if (c != '-' && (c < '0' || c > '9')) return type_fault(c, kI64);
        Number n;
        if (!number(n)) return false;
        // Anything that does not fit int64_t fails. 9223372036854775808 fits uint64_t and gives
        // "invalid value"; an integer below the signed range or above the unsigned one falls
        // through to the floating point text.
        if (n.is_integer && n.text != "-0") {
            if (std::from_chars(n.text.data(), n.text.data() + n.text.size(), out).ec ==
                std::errc())
                return true;
            uint64_t u;
            if (!n.negative &&
                std::from_chars(n.text.data(), n.text.data() + n.text.size(), u).ec == std::errc())
                return fail(fmt::format("invalid value: integer `{}`, expected {}", u, kI64));
        }
        double d;
        if (!as_double(n, d)) return false;
        return fail(
            fmt::format("invalid type: floating point `{}`, expected {}", float_text(d), kI64));
    }

    bool read_opt_int(std::optional<int64_t>& out) {
        int c;
        if (!ws(c)) return false;
        if (c == 'n') {
            bump();
            out.reset();
            return ident("ull");
        }
        int64_t v;
        if (!read_int(v)) return false;
        out = v;
        return true;
    }

    bool read_field(std::size_t index, DirectoryStation& s) {
        // The cases follow kDirectoryFields, with index 9, hls, as the default. A null is accepted
        // by the optional readers but is a type fault for stationuuid, name, url_resolved and hls.
        switch (index) {
            case 0:
                return read_text(s.stationuuid);
            case 1:
                return read_text(s.name);
            case 2:
                return read_text(s.url_resolved);
            case 3:
                return read_opt_text(s.homepage);
            case 4:
                return read_opt_text(s.favicon);
            case 5:
                return read_opt_text(s.country);
            case 6:
                return read_opt_text(s.codec);
            case 7:
                return read_opt_int(s.bitrate);
            case 8:
                return read_opt_text(s.tags);
            default:
                return read_int(s.hls);
        }
    }

    // ---- skipped values, without recursion --------------------------------------------------

    bool skip_scalar(int c) {
        // Skipped values are checked for syntax only: 1e400 passes under an unknown key but fails
        // as a bitrate, and string bytes are not checked for UTF-8.
        switch (c) {
            case -1:
                return fail("EOF while parsing a value");
            case '"':
                return string(nullptr);
            case 'n':
                bump();
                return ident("ull");
            case 't':
                bump();
                return ident("rue");
            case 'f':
                bump();
                return ident("alse");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n;
                    return number(n);
                }
                bump();
                return fail("expected value");
        }
    }

    // After '{' or ',' inside an object that is skipped: a key, its colon.
    bool skip_key(int c, bool after_comma) {
        // The caller deals with a brace that closes an empty object, so one seen here can only
        // follow a comma. On success the reading stands just after the colon, ready for the value.
        if (c == '}' && after_comma) return fail("trailing comma");
        if (c < 0) return fail("EOF while parsing an object");
        if (c != '"') return fail("key must be a string");
        if (!string(nullptr)) return false;
        if (!ws(c)) return false;
        if (c < 0) return fail("EOF while parsing an object");
        if (c != ':') return fail("expected `:`");
        bump();
        return true;
    }

    bool skip_value() {
        // Nesting is kept in this vector and not in calls, so a deeply nested value costs one byte
        // a level and no stack. For {"a":[1,2]} it holds '{', then '{' and '['; the ']' removes
        // one, the '}' the other, and the walk ends.
        std::vector<char> open;  // the containers the walk is inside, innermost last
        while (true) {
            int c;
            if (!ws(c)) return false;
            if (c == '[') {
                bump();
                if (!ws(c)) return false;
                if (c < 0) return fail("EOF while parsing a list");
                // An empty container is a complete value: it is not pushed and goes on to the loop
                // below as a scalar does.
                if (c == ']') {
                    bump();
                } else {
                    open.push_back('[');
                    continue;
                }
            } else if (c == '{') {
                bump();
                if (!ws(c)) return false;
                if (c == '}') {
                    bump();
                } else {
                    if (!skip_key(c, false)) return false;
                    open.push_back('{');
                    continue;
                }
            } else if (!skip_scalar(c)) {
                return false;
            }
            // After a value: close containers or move on to the next element.
            while (true) {
                // The byte after the outermost value is left unread, because the comma or brace
                // there belongs to read_object.
                if (open.empty()) return true;
                if (!ws(c)) return false;
                const char inside = open.back();
                if (c == ',') {
                    bump();
                    if (!ws(c)) return false;
                    if (inside == '[') {
                        if (c == ']') return fail("trailing comma");
                    } else if (!skip_key(c, true)) {
                        return false;
                    }
                    break;  // the next value
                }
                if ((inside == '[' && c == ']') || (inside == '{' && c == '}')) {
                    bump();
                    open.pop_back();
                    continue;
                }
                if (c < 0)
                    return fail(inside == '[' ? "EOF while parsing a list"
                                              : "EOF while parsing an object");
                return fail(inside == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
        }
    }

    // ---- records ----------------------------------------------------------------------------

    bool read_object(DirectoryStation& s) {
        bump();  // '{'
        std::array<bool, kDirectoryFields.size()> seen{};
        int c;
        if (!ws(c)) return false;
        bool first = true;
        while (c != '}') {
            if (!first) {
                // c is ',' here
                bump();
                if (!ws(c)) return false;
                if (c == '}') return fail("trailing comma");
            }
            first = false;
            if (c < 0) return fail("EOF while parsing an object");
            if (c != '"') return fail("key must be a string");
            std::string key;
            if (!string(&key)) return false;
            if (!ws(c)) return false;
            if (c < 0) return fail("EOF while parsing an object");
            if (c != ':') return fail("expected `:`");
            bump();
            std::size_t index = kDirectoryFields.size();
            for (std::size_t i = 0; i < kDirectoryFields.size(); ++i)
                if (kDirectoryFields[i] == key) index = i;
            if (index == kDirectoryFields.size()) {
                if (!skip_value()) return false;
            } else {
                // Only known fields are refused when they repeat; an unknown key may come again
                // and is skipped each time.
                if (seen[index]) return fail(fmt::format("duplicate field `{}`", key));
                seen[index] = true;
                if (!read_field(index, s)) return false;
            }
            if (!ws(c)) return false;
            if (c == '}') break;
            if (c < 0) return fail("EOF while parsing an object");
            if (c != ',') return fail("expected `,` or `}`");
        }
        bump();  // '}'
        // Only stationuuid, name and url_resolved must be present. Any other absent field keeps
        // the value a new DirectoryStation starts with.
        for (std::size_t i = 0; i < 3; ++i)
            if (!seen[i]) return fail(fmt::format("missing field `{}`", kDirectoryFields[i]));
        return true;
    }

    bool read_positional(DirectoryStation& s) {
        bump();  // '['
        int c;
        for (std::size_t i = 0; i < kDirectoryFields.size(); ++i) {
            if (!ws(c)) return false;
            if (i > 0) {
                if (c == ',') {
                    bump();
                    if (!ws(c)) return false;
                    if (c == ']') return fail("trailing comma");
                } else if (c != ']') {
                    return fail(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`");
                }
            }
            // An array that closes here holds i values, so an empty one gives "invalid length 0,
            // expected struct DirectoryStation with 10 elements".
            if (c == ']') {
                bump();
                if (i == kDirectoryFields.size() - 1) return true;  // nine values: hls stays 0
                return fail(fmt::format("invalid length {}, expected {}", i, kRecordLength));
            }
            if (c < 0) return fail("EOF while parsing a list");
            if (!read_field(i, s)) return false;
        }
        if (!ws(c)) return false;
        if (c == ']') {
            bump();
            return true;
        }
        if (c < 0) return fail("EOF while parsing a list");
        // Ten values have been read, so an eleventh is refused as "trailing characters" without
        // being parsed.
        if (c == ',') {
            bump();
            if (!ws(c)) return false;
            if (c == ']') return fail("trailing comma");
        }
        return fail("trailing characters");
    }

    bool read_list(std::vector<DirectoryStation>& out) {
        int c;
        if (!ws(c)) return false;
        if (c < 0) return fail("EOF while parsing a value");
        if (c != '[') return type_fault(c, "a sequence");
        bump();
        if (!ws(c)) return false;
        bool first = true;
        while (c != ']') {
            if (!first) {
                bump();  // ','
                if (!ws(c)) return false;
                if (c == ']') return fail("trailing comma");
            }
            if (c < 0)
                return fail(first ? "EOF while parsing a list" : "EOF while parsing a value");
            first = false;
            // A new record for each element, so that a field one station lacks cannot keep the
            // value of the station before.
            DirectoryStation s;
            if (c == '{') {
                if (!read_object(s)) return false;
            } else if (c == '[') {
                if (!read_positional(s)) return false;
            } else {
                return type_fault(c, kRecord);
            }
            out.push_back(std::move(s));
            if (!ws(c)) return false;
            if (c == ']') break;
            if (c < 0) return fail("EOF while parsing a list");
            if (c != ',') return fail("expected `,` or `]`");
        }
        bump();  // ']'
        // Only white space may follow the list. Reading through it to the end of the body also
        // keeps the size limit in force there.
        if (!ws(c)) return false;
        if (c >= 0) return fail("trailing characters");
        return true;
    }

    // Held by reference: the source must outlive the reader.
    const ByteSource& body_;
    const std::size_t limit_;
    std::array<char, 16384> buf_{};
    // The unread part of buf_ runs from pos_ up to size_.
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    // Counts the bytes received from the source, not those passed by bump, as the limit is
    // compared with what has arrived.
    std::size_t consumed_ = 0;
    bool ended_ = false;
    std::size_t line_ = 1;
    // The number of bytes consumed on the current line, hence the start at 0 while lines start at
    // 1.
    std::size_t column_ = 0;
    std::string fault_;
};

}  // namespace

Result<std::vector<DirectoryStation>> read_directory_stations(const ByteSource& body,
                                                              std::size_t limit) {
    // Each body needs a new reader, since the position, the byte count and ended_ are not reset
    // after a run.
    Reader reader(body, limit);
    return reader.run();
}

}  // namespace zunavo::radio
