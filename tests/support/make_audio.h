#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/command_output.h"

namespace zunavo::testing {

// Generates a short audio file with ffmpeg. `input` is an lavfi source; `tags` become
// -metadata options; `extra` is appended before the output (codec and muxer options). A failure
// is fatal to this call only: a test that cannot go on without the file wraps it in
// ASSERT_NO_FATAL_FAILURE.
inline void make_audio(const std::filesystem::path& out,
                       const std::map<std::string, std::string>& tags = {},
                       const std::string& extra = "", const std::string& input = "sine=f=440:d=1") {
    std::filesystem::create_directories(out.parent_path());
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + shell_quote(input);
    for (const auto& [k, v] : tags) cmd += " -metadata " + shell_quote(k + "=" + v);
    cmd += " " + extra + " " + shell_quote(out.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace zunavo::testing
