/*
 * Turns the JSON arguments of a command into typed C++ values and words the errors for what does
 * not fit. parse_args_text parses the text after a nesting check; an Args object then checks a key
 * against the declared arguments, looks it up and hands its value to the json_to specialization
 * for the type. Those return a bare reason, to which the Args methods add key and command. The
 * path readers take the same route and then refuse NUL characters.
 */
#include "core/args.h"

#include "core/json_text.h"

#include <limits>

#include <fmt/format.h>

namespace zunavo {

namespace {
// A float as the argument errors write it: a whole number keeps its ".0" (128.0, not 128).
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // Text made only of digits and minus signs gets the suffix: 128.0 formats as "128" and becomes
    // "128.0", while "0.5" and "1e+30" hold other characters and stay as they are.
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string:
            return fmt::format("string {}", v.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type_reason(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

namespace {

AppError type_error(const Json& v, const char* expected) {
    return AppError::msg(invalid_type_reason(v, expected));
}

// An integer in [lo, hi]; floats are not integers even when whole.
Result<int64_t> integer_in(const Json& v, int64_t lo, int64_t hi, const char* expected) {
    // Unsigned is tested first because is_number_integer is also true for unsigned values:
    // 18446744073709551615 read as int64_t would come out as -1 and pass the i64 range. Only hi is
    // compared here, so lo must not be above 0, and hi must not be negative or its cast would turn
    // into a huge bound.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi))
            return AppError::msg(
                fmt::format("invalid value: integer `{}`, expected {}", u, expected));
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i < lo || i > hi)
            return AppError::msg(
                fmt::format("invalid value: integer `{}`, expected {}", i, expected));
        return i;
    }
    return type_error(v, expected);
}

template <typename T>
Result<std::vector<T>> seq_of(const Json& v) {
    if (!v.is_array()) return type_error(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    // The first element that fails ends the read, and its reason stands for the whole list without
    // a position: [1, "a"] read as integers gives "invalid type: string "a", expected i64".
    for (const auto& e : v) {
        auto r = json_to<T>(e);
        if (!r) return std::move(r).error();
        out.push_back(std::move(r).value());
    }
    return out;
}

}  // namespace

template <>
Result<bool> json_to<bool>(const Json& v) {
    if (!v.is_boolean()) return type_error(v, "a boolean");
    return v.get<bool>();
}

template <>
Result<int64_t> json_to<int64_t>(const Json& v) {
    return integer_in(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      "i64");
}

// An index: any non-negative integer.
template <>
Result<uint64_t> json_to<uint64_t>(const Json& v) {
    // Not routed through integer_in, whose int64_t result cannot hold values above
    // 9223372036854775807.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i < 0)
            return AppError::msg(fmt::format("invalid value: integer `{}`, expected usize", i));
        return static_cast<uint64_t>(i);
    }
    return type_error(v, "usize");
}

template <>
Result<uint8_t> json_to<uint8_t>(const Json& v) {
    // The range check keeps the cast below lossless: 255 passes, while 256 and -1 are refused as
    // invalid values.
    ZN_TRY(int64_t i, integer_in(v, 0, 255, "u8"));
    return static_cast<uint8_t>(i);
}

template <>
Result<double> json_to<double>(const Json& v) {
    // Integers are accepted too, but one beyond 2^53 may be rounded: 9007199254740993 reads as
    // 9007199254740992.
    if (!v.is_number()) return type_error(v, "f64");
    return v.get<double>();
}

template <>
Result<std::string> json_to<std::string>(const Json& v) {
    if (!v.is_string()) return type_error(v, "a string");
    return v.get<std::string>();
}

template <>
Result<Json> json_to<Json>(const Json& v) {
    // Accepts any value, so checking its shape is left to the code that reads the record.
    return v;
}

template <>
Result<std::vector<int64_t>> json_to<std::vector<int64_t>>(const Json& v) {
    return seq_of<int64_t>(v);
}
template <>
Result<std::vector<uint8_t>> json_to<std::vector<uint8_t>>(const Json& v) {
    return seq_of<uint8_t>(v);
}
template <>
Result<std::vector<std::string>> json_to<std::vector<std::string>>(const Json& v) {
    return seq_of<std::string>(v);
}

namespace {

// The reason a path text is refused: a NUL character, at which every system call would end it.
std::optional<std::string> nul_in_path(const std::string& path) {
    if (path.find('\0') == std::string::npos) return std::nullopt;
    return fmt::format("invalid value: {}, expected a path without NUL characters",
                       describe_json_value(Json(path)));
}

}  // namespace

Result<std::string> Args::req_path(const std::string& key) const {
    // The kind is passed explicitly because the one derived from std::string is text, which would
    // not match an argument declared as a path.
    ZN_TRY(auto path, read_req<std::string>(key, ArgKind::path));
    if (auto reason = nul_in_path(path)) return invalid(key, *reason);
    return path;
}

Result<std::optional<std::string>> Args::opt_path(const std::string& key) const {
    ZN_TRY(auto path, read_opt<std::string>(key, ArgKind::path));
    if (path)
        if (auto reason = nul_in_path(*path)) return invalid(key, *reason);
    return path;
}

Result<std::vector<std::string>> Args::req_paths(const std::string& key) const {
    ZN_TRY(auto paths, read_req<std::vector<std::string>>(key, ArgKind::paths));
    for (const auto& p : paths)
        if (auto reason = nul_in_path(p)) return invalid(key, *reason);
    return paths;
}

Status Args::check_declared(const std::string& key, bool optional, ArgKind kind) const {
    if (declared_ == nullptr) return {};
    for (const ArgDecl& d : *declared_) {
        if (d.key != key) continue;
        // A record reader takes any JSON value: an object or a list of them.
        const bool same_kind =
            d.kind == kind || (kind == ArgKind::record && d.kind == ArgKind::records);
        if (same_kind && d.optional == optional) return {};
        // The first entry with this key decides: a wrong kind or optional flag leaves the loop for
        // the error, and later entries are not tried.
        break;
    }
    return AppError::msg(fmt::format(
        "command `{}` reads the argument `{}` ({}{}), which its declared arguments {} do not list",
        command_, key, optional ? "optional " : "", arg_kind_name(kind),
        describe_arg_decls(*declared_)));
}

std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::boolean:
            return "boolean";
        case ArgKind::integer:
            return "integer";
        case ArgKind::index:
            return "index";
        case ArgKind::number:
            return "number";
        case ArgKind::text:
            return "text";
        case ArgKind::path:
            return "path";
        case ArgKind::paths:
            return "[path]";
        case ArgKind::integers:
            return "[integer]";
        case ArgKind::texts:
            return "[text]";
        case ArgKind::bytes:
            return "[byte]";
        case ArgKind::record:
            return "object";
        case ArgKind::records:
            return "[object]";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "value";
}

std::string describe_arg_decls(const ArgDecls& decls) {
    std::string out = "{";
    // A size above 1 means an entry already follows the brace, so the separator goes before the
    // second and later ones.
    for (const ArgDecl& d : decls)
        out += fmt::format("{}{}{}: {}", out.size() > 1 ? ", " : "", d.key, d.optional ? "?" : "",
                           arg_kind_name(d.kind));
    return out + "}";
}

const Json* Args::find(const std::string& key) const {
    // Arguments that are not an object hold no keys, so a required read reports its key as missing
    // and an optional one yields nothing. The pointer returned below refers into args_ and must
    // not outlive it.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

AppError Args::invalid(const std::string& key, const std::string& reason) const {
    return invalid_args_error(command_, key, reason);
}

AppError invalid_args_error(std::string_view command, std::string_view key,
                            std::string_view reason) {
    return AppError::msg(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

Result<Json> parse_args_text(std::string_view command, std::string_view text) {
    // Nesting is bounded first, without recursion: a deep value would exhaust the stack of the
    // code that later copies, writes or frees it.
    if (auto depth = check_json_depth(text); !depth)
        return invalid_args_error(command, "args", depth.error().text());
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // A syntax error, or a number too large for a double ("number overflow parsing
        // '1e400'"): the parser's message without its "[json.exception.KIND.N] " tag.
        std::string_view reason = e.what();
        // For "[json.exception.parse_error.101] parse error" the text after "] " is kept; a
        // message without such a tag stays whole. The view points into the exception's message, so
        // the error text is built inside the handler.
        if (const auto end = reason.find("] "); reason.starts_with('[') && end != reason.npos)
            reason.remove_prefix(end + 2);
        return invalid_args_error(command, "args", reason);
    }
}

}  // namespace zunavo
