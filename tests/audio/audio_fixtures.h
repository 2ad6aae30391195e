#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace zunavo::testing {

// The generated audio fixtures (tests/audio/make_fixtures.sh). CTest makes them once per run,
// in a set-up test, and passes their folder in ZUNAVO_AUDIO_FIXTURES; a test program started
// by hand makes its own once.
inline const std::filesystem::path& fixture_dir() {
    static const std::filesystem::path dir = []() -> std::filesystem::path {
        if (const char* made = std::getenv("ZUNAVO_AUDIO_FIXTURES"); made && *made) return made;
        static const TempDir own;  // removed when the test program ends
        const auto script = std::filesystem::path(__FILE__).parent_path() / "make_fixtures.sh";
        const std::string cmd =
            "sh '" + script.string() + "' '" + own.path().string() + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture generation failed";
        return own.path();
    }();
    return dir;
}

inline std::string fixture(const std::string& name) {
    return (fixture_dir() / name).string();
}

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

inline std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 1 kHz stereo tone at amplitude `amp` for `seconds`, as an ffmpeg lavfi input.
inline std::string tone_input(double amp, double seconds, int rate = 44100, int channels = 2) {
    std::string expr = std::to_string(amp) + "*sin(2*PI*1000*t)";
    std::string all = expr;
    for (int c = 1; c < channels; ++c) all += "|" + expr;
    return "-f lavfi -i 'aevalsrc=" + all + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "'";
}

}  // namespace zunavo::testing
