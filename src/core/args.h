#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// What one argument of a command holds, as the CLI's help names it.
enum class ArgKind {
    boolean,
    integer,
    index,  // an integer of at least 0
    number,
    text,
    path,
    paths,
    integers,
    texts,
    bytes,
    record,   // an object read by the command's own record reader
    records,  // a list of such objects
};

// One argument a command reads: its camelCase key, what it holds and whether it may be left out
// (or null). A command's arguments are declared in the order it reads them.
struct ArgDecl {
    std::string key;
    ArgKind kind;
    bool optional = false;
};
using ArgDecls = std::vector<ArgDecl>;

// "integer", "[path]", "object" ...
std::string_view arg_kind_name(ArgKind kind);
// The declared arguments as the help prints them: {songId: integer, title?: text}; "{}" for none.
std::string describe_arg_decls(const ArgDecls& decls);

// Reads a command's arguments by camelCase key, producing the exact invalid-args texts. With the
// command's declared arguments given, a read of a key the declaration does not list (as
// required or optional, of that kind) is refused as the call's error: the declaration, which the
// CLI's help prints, cannot drift from what the command reads.
class Args {
  public:
    Args(std::string command, Json args, const ArgDecls* declared = nullptr)
        : command_(std::move(command)), args_(std::move(args)), declared_(declared) {}

    // A required key: missing, null or of the wrong type is an error.
    template <typename T>
    Result<T> req(const std::string& key) const;
    // An optional key: absent or null reads as nothing; the wrong type is an error.
    template <typename T>
    Result<std::optional<T>> opt(const std::string& key) const;

    // A file or folder path: a string as `req`/`opt` read it that also holds no NUL character,
    // which no system call can take (the path would silently end at the NUL).
    Result<std::string> req_path(const std::string& key) const;
    Result<std::optional<std::string>> opt_path(const std::string& key) const;
    Result<std::vector<std::string>> req_paths(const std::string& key) const;

    const std::string& command() const { return command_; }
    const Json& raw() const { return args_; }

  private:
    template <typename T>
    Result<T> read_req(const std::string& key, ArgKind kind) const;
    template <typename T>
    Result<std::optional<T>> read_opt(const std::string& key, ArgKind kind) const;
    // Whether the declaration (when given) lists `key` as read; the fault otherwise.
    Status check_declared(const std::string& key, bool optional, ArgKind kind) const;
    const Json* find(const std::string& key) const;
    AppError invalid(const std::string& key, const std::string& reason) const;

    std::string command_;
    Json args_;
    const ArgDecls* declared_;
};

// The text every argument error of a call carries: the key it is about, the command and the
// reason ("invalid args `{key}` for command `{command}`: {reason}").
AppError invalid_args_error(std::string_view command, std::string_view key,
                            std::string_view reason);

// The arguments of a call as the page or the command line sends them: JSON text. Text that is
// not JSON (a lone UTF-16 surrogate in an escape, say), or that holds a number too large for a
// double, is the call's invalid-args error, keyed `args`, with the parser's message as the
// reason. Never throws.
Result<Json> parse_args_text(std::string_view command, std::string_view text);

// How the argument errors describe a JSON value ("string \"x\"", "integer `5`", "map", ...), and
// the reason "invalid type: {value}, expected {what}".
std::string describe_json_value(const Json& v);
std::string invalid_type_reason(const Json& v, std::string_view expected);

// Conversion of one JSON value to T; on failure, the reason text ("invalid type: ...").
template <typename T>
Result<T> json_to(const Json& v);
template <>
Result<bool> json_to<bool>(const Json& v);
template <>
Result<int64_t> json_to<int64_t>(const Json& v);
template <>
Result<uint64_t> json_to<uint64_t>(const Json& v);
template <>
Result<uint8_t> json_to<uint8_t>(const Json& v);
template <>
Result<double> json_to<double>(const Json& v);
template <>
Result<std::string> json_to<std::string>(const Json& v);
template <>
Result<Json> json_to<Json>(const Json& v);
template <>
Result<std::vector<int64_t>> json_to<std::vector<int64_t>>(const Json& v);
template <>
Result<std::vector<uint8_t>> json_to<std::vector<uint8_t>>(const Json& v);
template <>
Result<std::vector<std::string>> json_to<std::vector<std::string>>(const Json& v);

// The kind a reader of T declares.
template <typename T>
constexpr ArgKind arg_kind_of() {
    if constexpr (std::is_same_v<T, bool>) return ArgKind::boolean;
    if constexpr (std::is_same_v<T, uint64_t>) return ArgKind::index;
    if constexpr (std::is_same_v<T, double>) return ArgKind::number;
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::text;
    if constexpr (std::is_same_v<T, Json>) return ArgKind::record;
    if constexpr (std::is_same_v<T, std::vector<int64_t>>) return ArgKind::integers;
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) return ArgKind::bytes;
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgKind::texts;
    return ArgKind::integer;
}

template <typename T>
Result<T> Args::req(const std::string& key) const {
    return read_req<T>(key, arg_kind_of<T>());
}

template <typename T>
Result<std::optional<T>> Args::opt(const std::string& key) const {
    return read_opt<T>(key, arg_kind_of<T>());
}

template <typename T>
Result<T> Args::read_req(const std::string& key, ArgKind kind) const {
    ZN_TRY_STATUS(check_declared(key, false, kind));
    const Json* v = find(key);
    if (v == nullptr) return invalid(key, "command " + command_ + " missing required key " + key);
    auto r = json_to<T>(*v);
    if (!r) return invalid(key, r.error().text());
    return r;
}

template <typename T>
Result<std::optional<T>> Args::read_opt(const std::string& key, ArgKind kind) const {
    ZN_TRY_STATUS(check_declared(key, true, kind));
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>();
    auto r = json_to<T>(*v);
    if (!r) return invalid(key, r.error().text());
    return std::optional<T>(std::move(r).value());
}

}  // namespace zunavo
