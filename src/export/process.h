#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace zunavo {

struct ProcessOutput {
    int exit_code = 0;  // 128 + the signal for a program a signal ended
    std::string out;
    std::string err;
};

// Runs a program (found on PATH) with an argument vector, never through a shell, its input
// the null device; reads its output and error streams to their end and waits for it. Fails
// with the system's error when it cannot be started or waited for.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv);

}  // namespace zunavo
