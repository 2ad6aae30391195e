/*
 * Builds the whole line in memory first, then hands it to stderr in a single fwrite and flushes.
 */
#include "core/report.h"

#include <cstdio>
#include <string>

namespace zunavo {

void report_error(std::string_view who, std::string_view text) {
    std::string line;
    line.reserve(who.size() + text.size() + 3);
    line.append(who).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zunavo
