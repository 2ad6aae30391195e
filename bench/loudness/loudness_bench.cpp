// Measures each file given on the command line with the core's loudness analysis and prints
// one line per file: path, integrated loudness (LUFS), sample peak and seconds taken.
#include <chrono>
#include <cstdio>

#include "audio/loudness.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto m = zunavo::analyze_loudness(argv[i]);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (m)
            std::printf("%s\t%.4f\t%.6f\t%.4f\n", argv[i], m->loudness, m->peak, secs);
        else
            std::printf("%s\tERROR %s\t\t%.4f\n", argv[i], m.error().text().c_str(), secs);
    }
    return 0;
}
