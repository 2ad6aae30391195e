#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// Reads a command's arguments by camelCase key, producing the exact invalid-args texts.
class Args {
  public:
    Args(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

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
    const Json* find(const std::string& key) const;
    AppError invalid(const std::string& key, const std::string& reason) const;

    std::string command_;
    Json args_;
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

template <typename T>
Result<T> Args::req(const std::string& key) const {
    const Json* v = find(key);
    if (v == nullptr) return invalid(key, "command " + command_ + " missing required key " + key);
    auto r = json_to<T>(*v);
    if (!r) return invalid(key, r.error().text());
    return r;
}

template <typename T>
Result<std::optional<T>> Args::opt(const std::string& key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>();
    auto r = json_to<T>(*v);
    if (!r) return invalid(key, r.error().text());
    return std::optional<T>(std::move(r).value());
}

}  // namespace zunavo
