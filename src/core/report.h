#pragma once

#include <string_view>

namespace zunavo {

// Writes one line "who: text" to standard error, in one write so that lines of different
// threads do not interleave. Background work reports what no command answer can carry here:
// a failing watcher batch or scan step, a loudness database error, an exception that reached
// the entry of a thread.
void report_error(std::string_view who, std::string_view text);

}  // namespace zunavo
