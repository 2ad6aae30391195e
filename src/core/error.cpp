#include "core/error.h"

#include <cstring>

#include <fmt/format.h>

namespace zunavo {

AppError AppError::io(int errnum) {
    // strerror_r (GNU) may return a static string rather than fill the buffer.
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return io(text, errnum);
}

AppError AppError::io(const std::string& message, int errnum) {
    return {Kind::Io, fmt::format("{} (os error {})", message, errnum)};
}

std::string AppError::debug() const {
    static constexpr const char* names[] = {"Sql", "Io", "Shell", "Msg"};
    return fmt::format("{}({})", names[static_cast<int>(kind_)], text_);
}

std::string app_error_to_string(const AppError& e) {
    return e.text();
}

}  // namespace zunavo
