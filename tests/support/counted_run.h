#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zunavo::testing {

// What one run of a program cost and printed.
struct CountedRun {
    bool exited = false;  // ended normally (no signal)
    int exit_code = -1;
    std::string out;          // what it wrote to standard output
    uint64_t bytes_read = 0;  // what its read calls answered, from a file's cache or not
    double cpu_seconds = 0;
};

// Runs `argv` (argv[0] a path) with `env` ("NAME=value") added to this program's environment,
// reading its standard output to the end. The bytes it read are taken from the kernel's count
// for the whole process once it has ended and before it is reaped.
CountedRun run_counting_reads(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

}  // namespace zunavo::testing
