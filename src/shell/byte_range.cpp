/*
 * Serves one stretch of a file as if it were a whole file. requested_byte_range turns the query
 * into a checked pair of offsets, and FileRangeDevice reads between them, adding the start to its
 * own position. The device does no checks of its own: it relies on start not lying past end.
 */
#include "shell/byte_range.h"

#include <QUrlQuery>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace zunavo::shell {
namespace {

// A decimal number of digits only, the whole of `text`.
std::optional<uint64_t> decimal(const std::string& text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits is reported in ec and refused instead of wrapping.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> requested_byte_range(const QString& query,
                                                                  uint64_t size) {
    const auto pairs = QUrlQuery(query).queryItems();
    if (pairs.size() != 1 || pairs.front().first != QLatin1String("part")) return std::nullopt;
    const std::string text = pairs.front().second.toStdString();
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto start = decimal(text.substr(0, dash));
    const auto end = decimal(text.substr(dash + 1));
    // For a size of 1000, "0-1000" is the whole file, while "5-5" and "900-1001" give nothing.
    // "1-2-3" fails earlier, as "2-3" is no number.
    if (!start || !end || *start >= *end || *end > size) return std::nullopt;
    return std::pair{*start, *end};
}

FileRangeDevice::FileRangeDevice(platform::UniqueFd fd, uint64_t start, uint64_t end,
                                 QObject* parent)
    : QIODevice(parent), fd_(std::move(fd)), start_(start), end_(end) {}

qint64 FileRangeDevice::readData(char* data, qint64 max) {
    const auto at = static_cast<uint64_t>(pos());
    if (max <= 0 || at >= end_ - start_) return 0;
    // With the range 100 to 300 and a position of 150, a read of 4096 is cut to 50 bytes taken
    // from file offset 250.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(max), end_ - start_ - at);
    for (;;) {
        const ssize_t got =
            ::pread(fd_.get(), data, static_cast<size_t>(n), static_cast<off_t>(start_ + at));
        if (got >= 0) return got;
        // A read interrupted by a signal is tried again; other errors end it.
        if (errno != EINTR) return -1;
    }
}

}  // namespace zunavo::shell
