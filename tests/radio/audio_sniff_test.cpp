#include "radio/audio_sniff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace zunavo::radio {
namespace {

using testing::fixture;
using testing::quoted;
using testing::read_bytes;

// Files made once for the whole program: the audio kinds and images the shared fixtures lack.
const testing::TempDir& made() {
    static const testing::TempDir dir;
    static const bool once = [] {
        const auto sine = [](int rate) {
            return "-f lavfi -i 'sine=frequency=440:duration=2:sample_rate=" +
                   std::to_string(rate) + "'";
        };
        const std::string jobs[] = {
            // Variable bit rate: frames of many lengths, loud and quiet by turns.
            "-f lavfi -i 'anoisesrc=d=2:c=pink:a=0.5:r=22050,"
            "volume=enable=lt(mod(t\\,0.2)\\,0.1):volume=0.01' -c:a libmp3lame -q:a 2 " +
                quoted(dir / "mpeg2.mp3"),
            sine(8000) + " -c:a libmp3lame -b:a 16k " + quoted(dir / "mpeg25.mp3"),
            sine(48000) + " -c:a mp2 -b:a 192k " + quoted(dir / "layer2.mp2"),
            "-f lavfi -i 'testsrc2=s=320x240' -frames:v 1 " + quoted(dir / "picture.png"),
            // Noise, so that the picture's data holds many 0xFF bytes.
            "-f lavfi -i 'nullsrc=s=320x240,geq=random(1)*255:128:128' -frames:v 1 -q:v 2 " +
                quoted(dir / "noise.jpg"),
            "-f lavfi -i 'testsrc2=s=64x64' -frames:v 1 -c:v libaom-av1 -still-picture 1 " +
                quoted(dir / "picture.avif"),
        };
        for (const auto& args : jobs) EXPECT_TRUE(testing::ffmpeg(args)) << args;
        return true;
    }();
    (void)once;
    return dir;
}

std::string file(const std::string& name) {
    return read_bytes(fixture(name));
}
std::string made_file(const std::string& name) {
    return read_bytes(made() / name);
}

// Bytes that look random, the same on every run.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// An ID3v2.3 tag header announcing `size` bytes of tag body.
std::string id3_header(std::size_t size) {
    std::string out = "ID3\x03";
    out += '\0';
    out += '\0';
    for (int shift : {21, 14, 7, 0}) out += static_cast<char>((size >> shift) & 0x7F);
    return out;
}

// The size of the ID3v2 tag at the start of `bytes` (0 without one).
std::size_t id3_size(const std::string& bytes) {
    if (!bytes.starts_with("ID3")) return 0;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(bytes[i]) & 0x7F);
    return 10 + size;
}

struct Verdict {
    AudioSniff result;
    std::size_t used;  // how many bytes it took
};

// Hands the bytes over as a station would, 1,000 at a time, until a verdict comes. Unless
// `ends`, the stream goes on past the bytes given, and they must be enough for a verdict.
Verdict judge(const std::string& bytes, bool ends) {
    for (std::size_t size = 0;; size = std::min(size + 1000, bytes.size())) {
        const bool last = size == bytes.size();
        const AudioSniff r = sniff_audio(std::string_view(bytes).substr(0, size), ends && last);
        if (r != AudioSniff::NeedMore) return {r, size};
        EXPECT_LE(size, kAudioSniffLimit) << "still undecided";
        if (last) {
            ADD_FAILURE() << "no verdict after all " << size << " bytes";
            return {r, size};
        }
    }
}

TEST(AudioSniff, TellsAudioStreamsFromEverythingElse) {
    const std::string mp3 = file("tone.mp3");
    const std::string adts = file("tone.aac");
    const std::string frames = mp3.substr(id3_size(mp3));
    std::string html = "<!doctype html><html><head><title>Router</title></head><body>";
    while (html.size() < 100000) html += "<p>Status: online &amp; well</p>\n";
    const std::string tagged_cover = id3_header(300000) + noise(300000) + frames;
    std::string text_with_header = std::string(2000, 'a') + "\xFF\xFB\x90\x64";
    text_with_header += std::string(30000, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        bool ends;  // the stream ends after the bytes
        AudioSniff want;
    };
    const Case cases[] = {
        {"an MP3 file: its ID3 tag, then frames", mp3, false, AudioSniff::Audio},
        {"MP3 joined mid-frame", mp3.substr(5000), false, AudioSniff::Audio},
        {"MPEG-2 Layer III, 22.05 kHz, variable bit rate, mid-frame",
         made_file("mpeg2.mp3").substr(777), false, AudioSniff::Audio},
        {"MPEG-2.5 Layer III, 8 kHz, mid-frame", made_file("mpeg25.mp3").substr(500), false,
         AudioSniff::Audio},
        {"MPEG-1 Layer II, mid-frame", made_file("layer2.mp2").substr(300), false,
         AudioSniff::Audio},
        {"ADTS AAC", adts, false, AudioSniff::Audio},
        {"ADTS AAC joined mid-frame", adts.substr(1234), false, AudioSniff::Audio},
        {"Ogg Vorbis", file("tone_vorbis.ogg"), false, AudioSniff::Audio},
        {"Ogg Opus", file("tone_opus.ogg"), false, AudioSniff::Audio},
        {"FLAC", file("tone.flac"), false, AudioSniff::Audio},
        {"MP4 audio", file("tone_aac.m4a"), false, AudioSniff::Audio},
        {"an ID3 tag with a 300 KB cover, then MP3", tagged_cover, false, AudioSniff::Audio},
        {"an MP3 stream that ends after a few frames", mp3.substr(0, 3000), true,
         AudioSniff::Audio},

        {"text", "Hello. This service speaks plain text.\n", true, AudioSniff::NotAudio},
        {"an HTML page", html, false, AudioSniff::NotAudio},
        {"JSON", R"({"status":"ok","secret":"INTERNAL-SECRET-42"})", true, AudioSniff::NotAudio},
        {"a PNG picture", made_file("picture.png"), true, AudioSniff::NotAudio},
        {"a JPEG picture", made_file("noise.jpg"), true, AudioSniff::NotAudio},
        {"an AVIF picture", made_file("picture.avif"), true, AudioSniff::NotAudio},
        {"an empty body", "", true, AudioSniff::NotAudio},
        {"an MP3 cut inside its first frame", mp3.substr(0, 300), true, AudioSniff::NotAudio},
        {"random bytes", noise(200000), false, AudioSniff::NotAudio},
        {"text holding one MPEG frame header", text_with_header, false, AudioSniff::NotAudio},
        {"an ID3 tag, then text", id3_header(100) + std::string(100, '\0') + html, false,
         AudioSniff::NotAudio},
        {"an ID3 tag larger than the limit", id3_header(kAudioSniffMaxTag) + frames, false,
         AudioSniff::NotAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty() && !c.ends) << "missing fixture";
        const Verdict v = judge(c.bytes, c.ends);
        EXPECT_EQ(v.result, c.want);
    }
}

TEST(AudioSniff, DecidesOnTheFirstFewFrames) {
    // A live stream is answered as soon as its first frames are in, not after the whole limit.
    const std::string mp3 = file("tone.mp3");
    const Verdict tagged = judge(mp3, false);
    EXPECT_EQ(tagged.result, AudioSniff::Audio);
    EXPECT_LE(tagged.used, 2000u);
    const Verdict ogg = judge(file("tone_vorbis.ogg"), false);
    EXPECT_EQ(ogg.result, AudioSniff::Audio);
    EXPECT_LE(ogg.used, 1000u);
    // Byte by byte: nothing is decided before the third frame header is in.
    const std::string frames = mp3.substr(id3_size(mp3) + 1000);
    std::size_t size = 0;
    while (size < frames.size() &&
           sniff_audio(std::string_view(frames).substr(0, size), false) == AudioSniff::NeedMore)
        ++size;
    EXPECT_EQ(sniff_audio(std::string_view(frames).substr(0, size), false), AudioSniff::Audio);
    // 192 kbps at 44.1 kHz: 626 or 627 bytes a frame.
    EXPECT_GT(size, 2 * 626u);
    EXPECT_LE(size, 3 * 627u + 4);
}

}  // namespace
}  // namespace zunavo::radio
