// Damaged files that FFmpeg's own tools read: decoded, measured and copied as far as they hold
// audio.
#include <gtest/gtest.h>

#include <vector>

#include "audio/decode.h"
#include "audio/loudness.h"
#include "audio/playback_copy.h"
#include "audio_fixtures.h"
#include "support/media_probe.h"

namespace zunavo {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The frames (samples per channel) decoding a file gives.
Result<size_t> decoded_frames(const fs::path& file) {
    size_t frames = 0;
    ZN_TRY_STATUS(decode_audio_file(file.string(), [&](const PacketSpec& spec, auto samples) {
        frames += samples.size() / channel_count(spec);
        return Status();
    }));
    return frames;
}

// A short AIFF whose ID3 chunk follows its sound, cut within the sound (a copy that stopped
// early). FFmpeg's reader made the skip over the sound by reading on, met the end of the file
// while looking for the chunk after it and refused the file ("Input/output error"); a long file
// cut the same way was read. Each cut gives the frames it holds, its loudness (the whole tone's,
// once it is long enough to measure) and a playable copy of exactly those frames.
TEST(DamagedFiles, ShortAiffCutShortGivesWhatItHolds) {
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 2, 8000, 1) + " -write_id3v2 1 " +
                                "-metadata title=T " + testing::quoted(dir / "whole.aiff")));
    const std::string whole = testing::read_bytes(dir / "whole.aiff");
    const size_t sound = whole.find("SSND") + 16;  // chunk header, offset and block size
    ASSERT_LT(whole.find("SSND"), whole.find("ID3 "));
    const auto tone = testing::ffmpeg_loudness(dir / "whole.aiff");
    ASSERT_TRUE(tone);
    for (const size_t held : {2'000u, 8'000u, 24'000u}) {  // bytes of sound, 2 per frame
        SCOPED_TRACE(held);
        const fs::path cut = dir / ("cut" + std::to_string(held) + ".aiff");
        testing::write_bytes(cut, whole.substr(0, sound + held));
        const size_t frames = held / 2;

        const auto decoded = decoded_frames(cut);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, frames);
        const auto measured = measure_audio_duration(cut.string());
        ASSERT_TRUE(measured) << measured.error().text();
        EXPECT_DOUBLE_EQ(*measured, frames / 8000.0);

        const auto loudness = analyze_loudness(cut.string());
        if (frames < 8000 * 4 / 10) {  // shorter than one 400 ms block
            ASSERT_FALSE(loudness);
            EXPECT_EQ(loudness.error().text(), "silent");
        } else {
            ASSERT_TRUE(loudness) << loudness.error().text();
            EXPECT_NEAR(loudness->loudness, *tone, 0.1);
        }

        const fs::path copy = dir / ("copy" + std::to_string(held) + ".wav");
        const Status copied = write_playable_copy(cut.string(), copy);
        ASSERT_TRUE(copied) << copied.error().text();
        EXPECT_EQ(fs::file_size(copy), 44 + frames * sizeof(float));  // mono float samples
    }
}

// An Ogg Vorbis file with 70,000 bytes of zeros between two of its pages (a damaged stretch of
// disk): the demuxer gives up looking for the next page after 65,307 bytes and reports damage.
// FFmpeg's tools end the stream there and measure what came before; the rest is read too, the
// damage stepped over, so the whole tone is decoded, timed and measured.
TEST(DamagedFiles, DamageTheDemuxerStopsAtIsSteppedOver) {
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 6, 8000, 1) + " -c:a libvorbis -b:a 16k " +
                                testing::quoted(dir / "whole.ogg")));
    const std::string whole = testing::read_bytes(dir / "whole.ogg");
    const size_t page = whole.find("OggS", whole.size() / 2);
    ASSERT_NE(page, std::string::npos);
    const fs::path damaged = dir / "damaged.ogg";
    testing::write_bytes(damaged,
                         whole.substr(0, page) + std::string(70'000, '\0') + whole.substr(page));
    const auto length = testing::ffprobe_duration(dir / "whole.ogg");
    const auto ffmpeg_measured = testing::ffmpeg_loudness(damaged);
    ASSERT_TRUE(length && ffmpeg_measured);

    const auto decoded = decoded_frames(damaged);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_NEAR(*decoded / 8000.0, *length, 0.1);
    const auto measured = measure_audio_duration(damaged.string());
    ASSERT_TRUE(measured) << measured.error().text();
    EXPECT_NEAR(*measured, *length, 0.1);
    const auto loudness = analyze_loudness(damaged.string());
    ASSERT_TRUE(loudness) << loudness.error().text();
    EXPECT_NEAR(loudness->loudness, *ffmpeg_measured, 0.2);
    EXPECT_NEAR(loudness->peak, 0.1, 0.03);  // a low bit rate's overshoot
}

// The offsets of an ADTS stream's frames.
std::vector<size_t> adts_frames(const std::string& b) {
    std::vector<size_t> out;
    for (size_t i = 0; i + 7 <= b.size();) {
        const auto at = [&](size_t k) { return static_cast<uint8_t>(b[i + k]); };
        if (at(0) != 0xFF || (at(1) & 0xF6) != 0xF0) {
            ++i;
            continue;
        }
        out.push_back(i);
        i += ((at(3) & 3u) << 11) | (at(4) << 3) | (at(5) >> 5);
    }
    return out;
}

// An AAC stream with one damaged frame, each bit of two bytes near the start of its payload
// flipped in turn.
// Some flips make FFmpeg's decoder refuse the frame with an error other than "invalid data"
// (one of them "Operation not permitted"), which ended the decoding and failed the file's
// loudness; FFmpeg's tools leave the frame out and measure the rest, and so does the analysis.
TEST(DamagedFiles, OneFrameTheDecoderRefusesIsLeftOut) {
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 3, 8000, 1) +
                                " -c:a aac -b:a 24k -f adts " +
                                testing::quoted(dir / "whole.aac")));
    const std::string whole = testing::read_bytes(dir / "whole.aac");
    const auto frames = adts_frames(whole);
    ASSERT_GT(frames.size(), 10u);
    const size_t payload = frames[3] + 7;  // after the frame's header
    int measured_by_ffmpeg = 0;
    for (size_t bit = 32; bit < 48; ++bit) {
        SCOPED_TRACE(bit);
        std::string bytes = whole;
        bytes[payload + bit / 8] = static_cast<char>(bytes[payload + bit / 8] ^ (1 << (bit % 8)));
        const fs::path damaged = dir / "damaged.aac";
        testing::write_bytes(damaged, bytes);
        const auto expected = testing::ffmpeg_loudness(damaged);
        if (!expected) continue;
        ++measured_by_ffmpeg;
        const auto loudness = analyze_loudness(damaged.string());
        ASSERT_TRUE(loudness) << loudness.error().text();
        EXPECT_NEAR(loudness->loudness, *expected, 0.2);
    }
    EXPECT_GE(measured_by_ffmpeg, 8);
}

}  // namespace
}  // namespace zunavo
