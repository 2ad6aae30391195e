#include "core/json_text.h"

#include <fmt/format.h>

namespace zunavo {

namespace {

// Drops every value as soon as it is read: only the well-formedness of the text matters.
struct DiscardAll {
    bool operator()(int, Json::parse_event_t, Json&) const { return false; }
};

}  // namespace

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

std::string parse_error_text(const Json::parse_error& e, std::string_view text) {
    // The reader's byte counter points one past the byte where reading stopped.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string_view what = e.what();
    if (auto p = what.find(": "); p != std::string_view::npos) what = what.substr(p + 2);
    return describe_at(what, text, at);
}

Result<void> check_json_text(std::string_view text) {
    try {
        const Json nothing =
            Json::parse(text.begin(), text.end(), DiscardAll{}, /*allow_exceptions=*/true);
        (void)nothing;
    } catch (const Json::parse_error& e) {
        return AppError::msg(parse_error_text(e, text));
    }
    return {};
}

}  // namespace zunavo
