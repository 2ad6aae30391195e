#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

// The program's log: one line per report, to standard error as "subsystem: message" and, once a
// file is opened (the desktop program's data folder), to that file with the time and level.
// Thread-safe. Used for failures that have no command answer or event to travel in.
namespace zunavo::log {

enum class Level { info, warning, error };

void write(Level level, std::string_view subsystem, std::string_view message);

inline void info(std::string_view subsystem, std::string_view message) {
    write(Level::info, subsystem, message);
}
inline void warning(std::string_view subsystem, std::string_view message) {
    write(Level::warning, subsystem, message);
}
inline void error(std::string_view subsystem, std::string_view message) {
    write(Level::error, subsystem, message);
}

// Also appends every later line to `path` (created 0600 when missing). A file grown past
// `max_bytes` is moved aside to "<path>.1" when opened, so the log never grows without bound.
Status open_file(const std::filesystem::path& path, std::uintmax_t max_bytes = 1 << 20);
void close_file();

}  // namespace zunavo::log
