/*
 * Formats each report once and, under one mutex, writes it to standard error and then, while a log
 * file is open, to that file, so lines from different threads don't mix within this process.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace zunavo::log {
namespace {

std::mutex g_mutex;
int g_fd = -1;  // guarded by g_mutex

const char* level_name(Level level) {
    switch (level) {
        case Level::info:
            return "info";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
    }
    return "?";
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a log that cannot be written is not worth failing for
        // A write may take only part: 10 of 25 bytes leaves 15 for the next pass.
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void write(Level level, std::string_view subsystem, std::string_view message) {
    const std::string line = fmt::format("{}: {}\n", subsystem, message);
    std::lock_guard lock(g_mutex);
    write_all(STDERR_FILENO, line);
    // `line` already ends in a newline, so none is added here.
    if (g_fd >= 0) write_all(g_fd, fmt::format("{} {} {}", timestamp(), level_name(level), line));
}

Status open_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest value, so without the `ec` test a missing file
    // would count as too big.
    if (!ec && size > max_bytes) {
        std::filesystem::rename(path, std::filesystem::path(path).concat(".1"), ec);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return AppError::io(errno);
    // Locked only after the open succeeded: a failed one leaves the current log file in use.
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
    return {};
}

void close_file() {
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) ::close(g_fd);
    // Keeps later writes off a descriptor number the system may reuse, and makes a second close
    // harmless.
    g_fd = -1;
}

}  // namespace zunavo::log
