/*
 * Turns JSON text into values in stages, each guarding the next: a bracket count bounds the
 * nesting, a SAX pass that builds nothing proves the form, and only then is the value built.
 * Failures from both checks end in describe_at, so they share one wording and one way of counting
 * lines and columns. The nesting of a value already in memory is measured separately, with an
 * explicit stack in place of recursion.
 */
#include "core/json_text.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zunavo {

namespace {

// Accepts every value: only the well-formedness of the text matters. Keeps the first failure.
class CheckOnly : public nlohmann::json_sax<Json> {
  public:
    explicit CheckOnly(std::string_view text) : text_(text) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Also receives numbers too large for a double, not just syntax errors. Returning false makes
    // sax_parse return false, and as the other handlers return true, that result always comes with
    // a text in error_.
    bool parse_error(std::size_t taken, const std::string&, const Json::exception& e) override {
        error_ = read_error_text(e, text_, taken);
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // A view, read again when an error is placed, so the text must outlive the handler.
    std::string_view text_;
    std::string error_;
};

}  // namespace

Status check_json_depth(std::string_view text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return AppError::msg(describe_at("recursion limit exceeded", text, i));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

std::string describe_at(std::string_view what, std::string_view text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("{} at line {} column {}", what, line, column);
}

std::string describe_after(std::string_view what, std::string_view text, size_t taken) {
    return describe_at(what, text, taken > 0 ? taken - 1 : 0);
}

std::string read_error_text(const Json::exception& e, std::string_view text, size_t taken) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." or
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'": the message alone.
    std::string_view what = e.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what = what.substr(p + 2);
    // Only these messages carry the library's own position before the colon; others keep their
    // whole text.
    if (what.starts_with("parse error"))
        if (auto p = what.find(": "); p != std::string_view::npos) what = what.substr(p + 2);
    return describe_after(what, text, taken);
}

Result<void> check_json_text(std::string_view text) {
    // Scans the whole text first, so excessive nesting is reported even when a syntax error comes
    // earlier.
    ZN_TRY_STATUS(check_json_depth(text));
    CheckOnly check(text);
    if (!Json::sax_parse(text, &check)) return AppError::msg(check.error());
    return {};
}

Result<Json> read_json_text(std::string_view text) {
    // Checked first so that the value built below is known to be well formed and bounded.
    ZN_TRY_STATUS(check_json_text(text));
    return Json::parse(text);
}

bool nests_deeper_than(const Json& v, size_t max_depth) {
    // Each entry: a container and its depth (the value itself at depth 1).
    std::vector<std::pair<const Json*, size_t>> pending;
    if (v.is_structured()) pending.emplace_back(&v, 1);
    while (!pending.empty()) {
        // Copied, not bound by reference, because pop_back destroys the entry.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > max_depth) return true;
        for (const auto& child : *value)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace zunavo
