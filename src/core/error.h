#pragma once

#include <string>
#include <utility>

namespace zunavo {

// The one error type of the core. It carries no codes: what the user sees is its text.
class AppError {
  public:
    enum class Kind { Sql, Io, Shell, Msg };

    AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static AppError sql(std::string text) { return {Kind::Sql, std::move(text)}; }
    static AppError shell(std::string text) { return {Kind::Shell, std::move(text)}; }
    static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }
    // An operating-system error: "{system message} (os error {errno})".
    static AppError io(int errnum);
    // The same form for an error the caller has already turned into a message.
    static AppError io(const std::string& message, int errnum);

    Kind kind() const { return kind_; }
    // The text the page shows.
    const std::string& text() const { return text_; }
    // "Sql(...)", "Io(...)": for diagnostics only.
    std::string debug() const;

  private:
    Kind kind_;
    std::string text_;
};

std::string app_error_to_string(const AppError& e);

}  // namespace zunavo
