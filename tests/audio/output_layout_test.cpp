#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/output_layout.h"

namespace zunavo {
namespace {

using Codes = std::vector<uint32_t>;

TEST(CodesFromSpeakerMask, Cases) {
    struct Case {
        uint32_t mask;
        unsigned channels;
        Codes codes;
    } cases[] = {
        {0x3, 2, {1, 2}},
        {0x3F, 6, {1, 2, 3, 4, 33, 34}},
        {0x60F, 6, {1, 2, 3, 4, 5, 6}},
        {0x63F, 8, {1, 2, 3, 4, 33, 34, 5, 6}},
        {0x0, 2, {0, 0}},
        {0x3, 4, {1, 2, 0, 0}},
        {0x3F, 2, {1, 2, 3, 4, 33, 34}},
        {0x803, 3, {1, 2, 0}},  // bit 11 (top centre) has no code
        {0x1C0, 3, {7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(codes_from_speaker_mask(c.mask, c.channels), c.codes);
    }
}

// The web view's renderer orders an output's channels by its layout for that count.
TEST(CodesForChannelCount, WebViewLayouts) {
    const std::pair<unsigned, Codes> cases[] = {
        {1, {3}},
        {2, {1, 2}},
        {3, {1, 2, 3}},
        {4, {1, 2, 33, 34}},
        {5, {1, 2, 3, 5, 6}},
        {6, {1, 2, 3, 4, 5, 6}},
        {7, {1, 2, 3, 4, 9, 5, 6}},
        {8, {1, 2, 3, 4, 33, 34, 5, 6}},
        {10, Codes(10, 0)},
    };
    for (const auto& [channels, codes] : cases) {
        SCOPED_TRACE(channels);
        EXPECT_EQ(codes_for_channel_count(channels), codes);
    }
}

TEST(OutputChannelLayout, NoSoundServerGivesEmpty) {
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/zunavo-test/native", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(default_output_channels(std::chrono::milliseconds(2000)), std::nullopt);
    EXPECT_EQ(output_channel_layout(), Codes{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (old)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace zunavo
