/*
 * Checks how an audio file gets its loudness and peak, from the parsing of one tag value up to
 * whole files. A file whose primary tag holds a readable track gain takes its figures from the
 * tags; otherwise its audio is decoded and measured. The meter's first-packet checks are also
 * tested directly, without a file. Tests that need special files make them with ffmpeg or TagLib
 * in a temporary folder of their own, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include "audio/loudness.h"
#include "audio/replaygain.h"
#include "audio_fixtures.h"

namespace zunavo {
namespace {

using testing::fixture;
using testing::quoted;
using testing::TempDir;

// One sign and leading blanks are accepted, and the unit may be missing, in another case or in
// another script. A comma after the digits refuses the whole value, so "3,2 dB" gives nothing
// rather than 3. "0x10" is likewise not read as 0.
TEST(ParseReplayGainValue, Cases) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"+3.20 dB", 3.2},
        {"3.2dB", 3.2},
        {"  -6.50 DB  ", -6.5},
        {"0.988", 0.988},
        {"-7.05 dB", -7.05},
        {"1e-1", 0.1},
        {"+.5 dB", 0.5},
        {"-3 Дб", -3.0},
        {"3,2 dB", {}},
        {"dB", {}},
        {"", {}},
        {"   ", {}},
        {"n/a", {}},
        {"inf", {}},
        {"nan", {}},
        {"+-3", {}},
        {"3.2 dB x", 3.2},
        {"- 3", {}},
        {"0x10", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares optionals, so a refused text must give no value rather than 0, and a parsed one
        // must equal the literal exactly.
        EXPECT_EQ(parse_replaygain_value(c.text), c.value);
    }
}

TEST(ParseReplayGainValue, IgnoresTheProcessLocale) {
    // A locale with a decimal comma must not change how tags are read.
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // A parser that followed the locale would stop at the point here and give -7, and would accept
    // the comma form below.
    EXPECT_EQ(parse_replaygain_value("-7.05 dB"), -7.05);
    EXPECT_EQ(parse_replaygain_value("-7,05 dB"), std::nullopt);
    // The locale belongs to the whole process, so it is put back for later tests. A null result
    // means the locale is not installed and nothing was changed.
    if (set) std::setlocale(LC_NUMERIC, "C");
}

// A 1 kHz sine at amplitude 0.1 on both channels measures -20 LUFS: BS.1770's K-weighting
// adds about +0.69 dB at 1 kHz, which cancels its -0.691 offset.
TEST(AnalyzeLoudness, MeasuresEveryFormat) {
    for (const char* name : {"tone.mp3", "tone_aac.m4a", "tone_alac.m4a", "tone.aac",
                             "tone_s16.wav", "tone_s24.wav", "tone_f32.wav", "tone_vorbis.ogg",
                             "tone_opus.ogg", "tone.flac", "tone.aif", "tone.aiff"}) {
        SCOPED_TRACE(name);
        auto m = analyze_loudness(fixture(name));
        ASSERT_TRUE(m) << m.error().text();
        // Lossy files keep their encoder delay and padding, a little quiet audio.
        EXPECT_NEAR(m->loudness, -20.0, 0.5);
        EXPECT_NEAR(m->peak, 0.1, 0.01);
    }
}

TEST(AnalyzeLoudness, SilenceAndShortFilesAndEmptyStreams) {
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg("-f lavfi -i anullsrc=r=44100:cl=stereo -t 2 -c:a pcm_s16le " +
                                quoted(dir / "silence.wav")));
    // 0.3 s is shorter than the 400 ms block BS.1770 gates on, so no block is completed and even
    // this loud tone counts as silent.
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.5, 0.3) + " -c:a flac " +
                                quoted(dir / "short.flac")));
    // With -t 0 the file has a header but no samples, which is reported differently from silence.
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.5, 1) + " -t 0 -c:a pcm_s16le " +
                                quoted(dir / "nothing.wav")));
    struct Case {
        const char* file;
        const char* text;
    } cases[] = {
        {"silence.wav", "silent"},
        {"short.flac", "silent"},
        {"nothing.wav", "no audio decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto m = analyze_loudness((dir / c.file).string());
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().text(), c.text);
    }
    auto missing = analyze_loudness((dir / "absent.mp3").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(AnalyzeLoudness, PacketsWithAnotherChannelCountAreLeftOut) {
    // A stereo tone at -20 LUFS followed by a much louder mono part in the same MP3 stream.
    TempDir dir;
    // Without a Xing header or ID3 tag, joining the two files leaves plain MPEG frames one after
    // the other, and no frame count that covers the first part only.
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 3) +
                                " -c:a libmp3lame -write_xing 0 -id3v2_version 0 " +
                                quoted(dir / "a.mp3")));
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.8, 3, 44100, 1) +
                                " -c:a libmp3lame -write_xing 0 -id3v2_version 0 " +
                                quoted(dir / "b.mp3")));
    testing::write_bytes(dir / "mixed.mp3",
                         testing::read_bytes(dir / "a.mp3") + testing::read_bytes(dir / "b.mp3"));
    auto m = analyze_loudness((dir / "mixed.mp3").string());
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_NEAR(m->loudness, -20.0, 0.5);  // the mono part would lift it to about -4
    // The mono part peaks near 0.8, so a peak of 0.1 shows that none of its samples reached the
    // meter.
    EXPECT_NEAR(m->peak, 0.1, 0.01);
}

// The rows sit on both sides of the accepted sample rates: 16 and 2,822,400 pass, 8 and 2,822,401
// do not. A channel mask of 0 is refused even at an ordinary rate.
TEST(FeedLoudnessMeter, RefusesUnusableFirstPackets) {
    const float samples[4] = {0, 0, 0, 0};
    struct Case {
        PacketSpec spec;
        bool ok;
    } cases[] = {
        {{8, 0x3}, false}, {{2'822'401, 0x3}, false}, {{44100, 0}, false},
        {{16, 0x1}, true}, {{2'822'400, 0x3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.sample_rate);
        MeterSlot slot;
        EXPECT_EQ(bool(feed_loudness_meter(slot, c.spec, samples)), c.ok);
        // A refused packet leaves the slot empty, and an accepted one leaves a meter in it.
        EXPECT_EQ(bool(slot.meter), c.ok);
    }
    MeterSlot slot;
    ASSERT_TRUE(feed_loudness_meter(slot, {44100, 0x3}, samples));
    // Three samples are not a whole number of stereo frames, so the packet is refused although the
    // slot already has a meter.
    EXPECT_FALSE(feed_loudness_meter(slot, {44100, 0x3}, std::span<const float>(samples, 3)));
}

// ReplayGain tags replace the measurement when the primary tag has a usable track gain.
TEST(AnalyzeLoudness, ReplayGainShortcut) {
    TempDir dir;
    const std::string tone = testing::tone_input(0.1, 3);
    auto make = [&](const std::string& name, const std::string& codec, const std::string& meta) {
        ASSERT_TRUE(
            testing::ffmpeg(tone + " -c:a " + codec + " " + meta + " " + quoted(dir / name)));
    };
    make("gain_peak.flac", "flac",
         "-metadata REPLAYGAIN_TRACK_GAIN='-7.05 dB' -metadata REPLAYGAIN_TRACK_PEAK=0.998");
    make("gain_only.flac", "flac", "-metadata REPLAYGAIN_TRACK_GAIN='-7.05 dB'");
    make("peak_na.flac", "flac",
         "-metadata REPLAYGAIN_TRACK_GAIN='-7.05 dB' -metadata REPLAYGAIN_TRACK_PEAK=n/a");
    make("comma.flac", "flac", "-metadata REPLAYGAIN_TRACK_GAIN='-7,05 dB'");
    make("over.ogg", "libvorbis",
         "-metadata REPLAYGAIN_TRACK_GAIN='+3.20 dB' -metadata REPLAYGAIN_TRACK_PEAK=1.25");
    make("id3.mp3", "libmp3lame", "-metadata REPLAYGAIN_TRACK_GAIN='-6.5 dB'");
    make("info.wav", "pcm_s16le", "-metadata title=Song");
    make("ape_only.mp3", "libmp3lame", "-metadata title=Song");
    {
        TagLib::MPEG::File f((dir / "ape_only.mp3").c_str());
        // Passing true creates the APE tag, as ffmpeg wrote none. StripNone in the save below
        // keeps the ID3v2 tag beside it, so the file carries both.
        f.APETag(true)->addValue("REPLAYGAIN_TRACK_GAIN", "-9 dB");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone));
    }
    std::filesystem::copy_file(fixture("tone_aac.m4a"), dir / "freeform.m4a");
    {
        // The inner scope closes the file before the analysis opens it.
        TagLib::MP4::File f((dir / "freeform.m4a").c_str());
        f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain",
                         TagLib::StringList("-4.00 dB"));
        f.tag()->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList("0.5"));
        ASSERT_TRUE(f.save());
    }

    // Loudness from a tag is -18 minus the gain: -7.05 dB gives -18 + 7.05 = -10.95, and +3.20 dB
    // gives -21.2. A missing or unreadable peak becomes 1.0, while an unreadable gain, as in
    // comma.flac, leads to a measurement. A peak above 1 is kept as it stands.
    struct Case {
        const char* file;
        double loudness, peak;
        double tolerance;  // 0: the exact tag values; otherwise measured
    } cases[] = {
        {"gain_peak.flac", -10.95, 0.998, 0},
        {"gain_only.flac", -10.95, 1.0, 0},
        {"peak_na.flac", -10.95, 1.0, 0},
        {"comma.flac", -20.0, 0.1, 0.5},
        {"over.ogg", -21.2, 1.25, 0},
        {"id3.mp3", -11.5, 1.0, 0},
        {"info.wav", -20.0, 0.1, 0.5},
        {"ape_only.mp3", -20.0, 0.1, 0.5},  // the ID3v2 tag is the primary one
        {"freeform.m4a", -14.0, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto m = analyze_loudness((dir / c.file).string());
        ASSERT_TRUE(m) << m.error().text();
        if (c.tolerance == 0) {
            EXPECT_DOUBLE_EQ(m->loudness, c.loudness);
            EXPECT_DOUBLE_EQ(m->peak, c.peak);
        } else {
            EXPECT_NEAR(m->loudness, c.loudness, c.tolerance);
            EXPECT_NEAR(m->peak, c.peak, 0.01);
        }
    }
}

TEST(AnalyzeLoudness, ReplayGainWinsOverUndecodableAudio) {
    // The tag is read even when the audio behind it is damaged beyond decoding.
    TempDir dir;
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 1) +
                                " -c:a flac -metadata REPLAYGAIN_TRACK_GAIN=-2 " +
                                quoted(dir / "a.flac")));
    std::string bytes = testing::read_bytes(dir / "a.flac");
    // Only the last 2000 bytes are zeroed, so the FLAC metadata at the front, with the gain, stays
    // intact. The file must be longer than that, since the subtraction is unsigned.
    const size_t audio_start = bytes.size() - 2000;
    for (size_t i = audio_start; i < bytes.size(); ++i) bytes[i] = 0;
    testing::write_bytes(dir / "a.flac", bytes);
    auto m = analyze_loudness((dir / "a.flac").string());
    ASSERT_TRUE(m) << m.error().text();
    // -18 + 2 = -16 can only come from the tag, as the tone itself measures about -20.
    EXPECT_DOUBLE_EQ(m->loudness, -16.0);
}

}  // namespace
}  // namespace zunavo
