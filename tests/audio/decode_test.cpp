/*
 * Runs decode_audio_file on real and deliberately broken files and checks what reaches its sink,
 * or which error text comes back. Most tests go through decode(), which boils a whole run down to
 * one Decoded summary; the tests about sink errors and exact samples pass their own sinks. Good
 * input comes from the shared fixture folder and is only read or copied, while damaged or odd
 * input is built in a TempDir of its own, partly by the ffmpeg command, which must be installed.
 * The last test covers probe_track_codecs, which tells codecs apart inside the same container.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/decode.h"
#include "audio_fixtures.h"

namespace zunavo {
namespace {

using testing::fixture;
using testing::TempDir;

// The summary of one run. If the sink is never called, every number stays 0, which FailureTexts
// relies on. Frames count one sample per channel, so 88,200 stereo samples are 44,100 frames.
struct Decoded {
    Status status;
    size_t packets = 0;
    size_t frames = 0;
    uint32_t rate = 0;
    unsigned channels = 0;
    float peak = 0;
};

Decoded decode(const std::string& path) {
    Decoded d;
    d.status = decode_audio_file(path, [&d](const PacketSpec& spec, std::span<const float> s) {
        // Rate and channels come from the first packet only; a later change of rate would not show
        // here.
        if (d.packets++ == 0) {
            d.rate = spec.sample_rate;
            d.channels = channel_count(spec);
        }
        // The zero test has to stay first, because the remainder by zero is undefined. The error
        // returned here ends up in `status`, so the caller's check of it fails with this text.
        if (channel_count(spec) == 0 || s.size() % channel_count(spec) != 0)
            return Status(AppError::msg("not whole frames"));
        d.frames += s.size() / channel_count(spec);
        for (float v : s) d.peak = std::max(d.peak, std::fabs(v));
        return Status();
    });
    return d;
}

// Every format the library reads decodes to the tone it holds: 3 s of stereo at amplitude 0.1.
// Lossy codecs add encoder delay and padding, which are delivered, not trimmed.
TEST(DecodeAudioFile, EveryFormatDecodesToItsTone) {
    struct Case {
        const char* file;
        uint32_t rate;
        // Frames allowed beyond 3 s: none for the lossless files, and 3000 (about 68 ms at 44.1
        // kHz) for the lossy ones.
        size_t max_extra_frames;
    } cases[] = {
        {"tone.mp3", 44100, 3000},      {"tone_aac.m4a", 44100, 3000},
        {"tone_alac.m4a", 44100, 0},    {"tone.aac", 44100, 3000},
        {"tone_s16.wav", 44100, 0},     {"tone_s24.wav", 44100, 0},
        {"tone_f32.wav", 44100, 0},     {"tone_vorbis.ogg", 44100, 3000},
        {"tone_opus.ogg", 48000, 3000}, {"tone.flac", 44100, 0},
        {"tone.aif", 44100, 0},         {"tone.aiff", 44100, 0},
        {"tone_pcm.caf", 44100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = decode(fixture(c.file));
        ASSERT_TRUE(d.status) << d.status.error().text();
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.channels, 2u);
        // The 200 frames of slack are added on the left, which keeps the unsigned arithmetic away
        // from any subtraction. At 44.1 kHz a file passes from 132,100 frames up to 132,300, or up
        // to 135,300 if lossy.
        EXPECT_GE(d.frames + 200, 3 * c.rate);
        EXPECT_LE(d.frames, 3 * c.rate + c.max_extra_frames);
        EXPECT_NEAR(d.peak, 0.1, 0.02);
    }
}

TEST(DecodeAudioFile, FailureTexts) {
    TempDir dir;
    testing::write_bytes(dir / "empty.mp3", "");
    testing::write_bytes(dir / "text.flac", std::string(5000, 'x'));
    // A playlist would make a demuxer open the files it names: refused like an unknown file.
    testing::write_bytes(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" +
                                                fixture("tone.mp3") + "\n#EXT-X-ENDLIST\n");
    // An MP4 holding only a picture.
    ASSERT_TRUE(testing::ffmpeg("-f lavfi -i color=c=red:s=16x16:r=1:d=1 -c:v mjpeg -f mp4 " +
                                testing::quoted(dir / "picture.m4a")));
    // An image is a container FFmpeg knows but the library does not read.
    ASSERT_TRUE(testing::ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " +
                                testing::quoted(dir / "cover.png")));
    const std::string probe = "unsupported feature: core (probe): no suitable format reader found";
    struct Case {
        std::string path, text;
    } cases[] = {
        {(dir / "absent.flac").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "Is a directory (os error 21)"},
        {(dir / "empty.mp3").string(), probe},
        {(dir / "text.flac").string(), probe},
        {(dir / "list.m3u8").string(), probe},
        {(dir / "cover.png").string(), probe},
        {(dir / "picture.m4a").string(), "no audio track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Decoded d = decode(c.path);
        ASSERT_FALSE(d.status);
        EXPECT_EQ(d.status.error().text(), c.text);
        // The file must be refused before any sound is delivered, not after a first packet.
        EXPECT_EQ(d.packets, 0u);
    }
}

// FFmpeg's MP3 probe scores a file of a few frames low, and one ending in APEv2 and Lyrics3
// tags too; FFmpeg itself takes any positive score, and so does the decoder.
TEST(DecodeAudioFile, LowProbeScoresAreAccepted) {
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg("-f lavfi -i sine=f=440:d=0.05 -c:a libmp3lame " +
                                testing::quoted(dir / "short.mp3")));
    // Four bytes, lowest first: 2000 is 0x7D0 and becomes D0 07 00 00. The zero bytes survive
    // because the string is built from a list of chars.
    const auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The value's length (6 for "Tagged"), flags, key, a zero byte, then the value: 20 bytes. The
    // zero needs std::string(1, '\0'), as appending the literal "\0" would add nothing.
    const std::string item = le32(6) + le32(0) + "Title" + std::string(1, '\0') + "Tagged";
    // Builds the 32-byte block that serves as both header and footer. Its size field counts the
    // items and the footer but not the header, here 20 + 32 = 52.
    const auto ape = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) +
               le32(flags) + std::string(8, '\0');
    };
    const std::string lyrics = "LYRICSBEGININD0000211LYR00005words";
    // The flags tell the two blocks apart: 0xA0000000 marks the header, 0x80000000 the footer.
    // "000034" is the length of `lyrics`, so changing that text means changing this number.
    const std::string tail =
        ape(0xA0000000) + item + ape(0x80000000) + lyrics + "000034" + "LYRICS200";
    testing::write_bytes(dir / "short_tags.mp3", testing::read_bytes(dir / "short.mp3") + tail);
    for (const char* name : {"short.mp3", "short_tags.mp3"}) {
        SCOPED_TRACE(name);
        const Decoded d = decode((dir / name).string());
        ASSERT_TRUE(d.status) << d.status.error().text();
        // 0.05 s at 44.1 kHz is 2205 frames. The peak below is the 1/8 amplitude of ffmpeg's sine
        // source.
        EXPECT_GT(d.frames, 44100u / 20);
        EXPECT_NEAR(d.peak, 0.125, 0.05);
    }
}

TEST(DecodeAudioFile, DamagedFilesDeliverWhatTheyCan) {
    TempDir dir;
    const std::string flac = testing::read_bytes(fixture("tone.flac"));
    testing::write_bytes(dir / "half.flac", flac.substr(0, flac.size() / 2));
    std::string mp3 = testing::read_bytes(fixture("tone.mp3"));
    // Overwrites 4000 bytes in place, a third of the way in, so the file keeps its length and has
    // intact data on both sides.
    for (size_t i = mp3.size() / 3; i < mp3.size() / 3 + 4000; ++i)
        mp3[i] = static_cast<char>(i * 31);
    testing::write_bytes(dir / "corrupt.mp3", mp3);

    const Decoded half = decode((dir / "half.flac").string());
    ASSERT_TRUE(half.status) << half.status.error().text();
    // A wide window around half of the 132,300 frames: more than 22,050 and fewer than 99,225.
    EXPECT_GT(half.frames, 44100u / 2);
    EXPECT_LT(half.frames, 3u * 44100 * 3 / 4);

    const Decoded corrupt = decode((dir / "corrupt.mp3").string());
    ASSERT_TRUE(corrupt.status) << corrupt.status.error().text();
    EXPECT_GT(corrupt.frames, 2u * 44100);  // the packets before and after the damage
}

TEST(DecodeAudioFile, CoverArtFirstAndNoExtension) {
    TempDir dir;
    // The order of the -map options makes the picture the first stream, so a decoder that simply
    // took stream 0 would find no sound.
    ASSERT_TRUE(testing::ffmpeg("-f lavfi -i color=c=red:s=16x16:r=1:d=3 -i " +
                                testing::quoted(fixture("tone_aac.m4a")) +
                                " -map 0:v -map 1:a -c:v mjpeg -c:a copy -f mp4 " +
                                testing::quoted(dir / "cover_first.m4a")));
    std::filesystem::copy_file(fixture("tone.flac"), dir / "noextension");
    // MP3 data under a FLAC name: the content has to decide the format, not the extension.
    std::filesystem::copy_file(fixture("tone.mp3"), dir / "misnamed.flac");
    for (const char* name : {"cover_first.m4a", "noextension", "misnamed.flac"}) {
        SCOPED_TRACE(name);
        const Decoded d = decode((dir / name).string());
        ASSERT_TRUE(d.status) << d.status.error().text();
        EXPECT_GE(d.frames, 3u * 44100);
        EXPECT_EQ(d.channels, 2u);
    }
}

TEST(DecodeAudioFile, SinkErrorStopsAtOnce) {
    int calls = 0;
    // A FLAC block holds at most 65,535 frames, so this 3 s file has several packets to give; a
    // single call shows that the error stopped the rest.
    const Status st = decode_audio_file(fixture("tone.flac"), [&](const PacketSpec&, auto) {
        ++calls;
        return Status(AppError::msg("disk on fire"));
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "disk on fire");
    EXPECT_EQ(calls, 1);
}

TEST(DecodeAudioFile, FloatSamplesAreExact) {
    // 16-bit PCM converts to n / 32768: the WAV and the FLAC of the same tone decode alike.
    std::vector<float> wav, flac;
    // The returned sink keeps a reference to `out`, so the vector must outlive the decoding.
    auto collect = [](std::vector<float>& out) {
        return [&out](const PacketSpec&, std::span<const float> s) {
            out.insert(out.end(), s.begin(), s.end());
            return Status();
        };
    };
    ASSERT_TRUE(decode_audio_file(fixture("tone_s16.wav"), collect(wav)));
    ASSERT_TRUE(decode_audio_file(fixture("tone.flac"), collect(flac)));
    ASSERT_EQ(wav.size(), flac.size());
    EXPECT_EQ(wav, flac);
    // Multiplying by a power of two is exact in float, so the product is whole only if the sample
    // is some n / 32768.
    for (float v : wav) ASSERT_EQ(v * 32768.0f, std::round(v * 32768.0f));
}

// Comparing the whole vector also checks that exactly one track is reported.
TEST(ProbeTrackCodecs, TellsAppleLosslessFromAac) {
    auto alac = probe_track_codecs(fixture("tone_alac.m4a"));
    ASSERT_TRUE(alac);
    EXPECT_EQ(*alac, std::vector<TrackCodec>{TrackCodec::Alac});
    auto aac = probe_track_codecs(fixture("tone_aac.m4a"));
    ASSERT_TRUE(aac);
    EXPECT_EQ(*aac, std::vector<TrackCodec>{TrackCodec::Other});
    auto vorbis = probe_track_codecs(fixture("tone_vorbis.ogg"));
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(*vorbis, std::vector<TrackCodec>{TrackCodec::Vorbis});
    auto opus = probe_track_codecs(fixture("tone_opus.ogg"));
    ASSERT_TRUE(opus);
    EXPECT_EQ(*opus, std::vector<TrackCodec>{TrackCodec::Other});
    EXPECT_FALSE(probe_track_codecs("/nonexistent/x.m4a"));
}

}  // namespace
}  // namespace zunavo
