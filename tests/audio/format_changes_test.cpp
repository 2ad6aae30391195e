#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "audio/format_changes.h"
#include "audio_fixtures.h"

namespace zunavo {
namespace {

using testing::fixture;
using testing::quoted;
using testing::TempDir;
namespace fs = std::filesystem;

// Encodes a tone with the given ffmpeg output options into `dir`/`name`; its bytes.
std::string encoded(const TempDir& dir, const std::string& name, double seconds, int rate,
                    int channels, const std::string& options) {
    const fs::path file = dir / name;
    EXPECT_TRUE(testing::ffmpeg(testing::tone_input(0.3, seconds, rate, channels) + " " + options +
                                " " + quoted(file)))
        << name;
    return testing::read_bytes(file);
}

// Files joined end to end as a shell's `cat` joins them, tags and all.
fs::path joined(const TempDir& dir, const std::string& name, const std::string& a,
                const std::string& b) {
    testing::write_bytes(dir / name, a + b);
    return dir / name;
}

TEST(StreamFormatChanges, GeneratedFiles) {
    TempDir dir;
    const std::string mp3 = "-c:a libmp3lame -b:a 96k";
    const std::string stereo = encoded(dir, "s.mp3", 4, 44100, 2, mp3);
    const std::string mono = encoded(dir, "m.mp3", 8, 44100, 1, mp3);
    const std::string at48 = encoded(dir, "r.mp3", 2, 48000, 2, mp3 + " -id3v2_version 0");
    const std::string bare = encoded(dir, "b.mp3", 2, 44100, 2, mp3 + " -id3v2_version 0");
    const std::string layer2 = encoded(dir, "l.mp2", 2, 44100, 2, "-c:a mp2 -f mp2");
    const std::string vorbis = encoded(dir, "v.ogg", 4, 44100, 2, "-c:a libvorbis");
    const std::string vorbis_mono = encoded(dir, "vm.ogg", 8, 22050, 1, "-c:a libvorbis");
    const std::string opus = encoded(dir, "o.ogg", 2, 48000, 2, "-c:a libopus");
    const std::string opus_mono = encoded(dir, "om.ogg", 2, 48000, 1, "-c:a libopus");
    const std::string flac = encoded(dir, "f.ogg", 2, 44100, 2, "-c:a flac -f ogg");
    const std::string flac_mono = encoded(dir, "fm.ogg", 2, 48000, 1, "-c:a flac -f ogg");

    struct Case {
        const char* what;
        fs::path file;
        StreamKind kind;
        bool changes;
    } cases[] = {
        {"stereo then mono, an ID3 tag between", joined(dir, "sm.mp3", stereo, mono),
         StreamKind::Mpeg, true},
        {"44.1 kHz then 48 kHz, frame after frame", joined(dir, "r2.mp3", bare, at48),
         StreamKind::Mpeg, true},
        {"Layer III then Layer II", joined(dir, "l3l2.mp3", bare, layer2), StreamKind::Mpeg, true},
        {"one file joined with itself", joined(dir, "ss.mp3", stereo, stereo), StreamKind::Mpeg,
         false},
        {"mono then mono", joined(dir, "mm.mp3", mono, mono), StreamKind::Mpeg, false},
        {"a plain MP3", fixture("tone.mp3"), StreamKind::Mpeg, false},
        {"Vorbis 44.1 kHz stereo then 22.05 kHz mono", joined(dir, "vv.ogg", vorbis, vorbis_mono),
         StreamKind::Ogg, true},
        {"Opus stereo then mono", joined(dir, "oo.ogg", opus, opus_mono), StreamKind::Ogg, true},
        {"FLAC in Ogg, stereo then mono at another rate", joined(dir, "ff.ogg", flac, flac_mono),
         StreamKind::Ogg, true},
        {"Vorbis joined with itself", joined(dir, "v2.ogg", vorbis, vorbis), StreamKind::Ogg,
         false},
        {"a plain Vorbis file", fixture("tone_vorbis.ogg"), StreamKind::Ogg, false},
        {"a plain Opus file", fixture("tone_opus.ogg"), StreamKind::Ogg, false},
        {"an Ogg file read as MPEG", joined(dir, "x.ogg", vorbis, vorbis_mono), StreamKind::Mpeg,
         false},
        {"a missing file", dir / "missing.mp3", StreamKind::Mpeg, false},
        {"an empty file", joined(dir, "empty.mp3", "", ""), StreamKind::Mpeg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stream_format_changes(c.file.string(), c.kind), c.changes);
    }
}

// Every file is hostile: shapes that make a careless walker look at each byte many times, or
// jump back and forth. Each is read in time linear in its size.
TEST(StreamFormatChanges, HostileFilesAreReadInLinearTime) {
    TempDir dir;
    constexpr size_t kSize = 8 << 20;
    std::string syncs;  // an MPEG-1 Layer III header every 4 bytes, whose 417-byte frames end
    while (syncs.size() < kSize) syncs += std::string("\xFF\xFB\x90\x44", 4);  // off the grid
    std::string mixed;  // a header of each kind, confirmed twice, then junk: a resync each time
    const std::string stereo_frame = std::string("\xFF\xFB\x10\x00", 4) + std::string(100, '\0');
    const std::string mono_frame = std::string("\xFF\xFB\x10\xC0", 4) + std::string(100, '\0');
    while (mixed.size() < kSize)
        mixed += stereo_frame + stereo_frame + stereo_frame + "J" + mono_frame;
    std::string pages;  // "OggS" everywhere, no page complete
    while (pages.size() < kSize) pages += "OggSOggS";
    std::string id3;  // ID3 tag headers of size 0, one after another
    while (id3.size() < kSize) id3 += std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    std::mt19937 random(7);
    std::string noise(kSize, '\0');
    for (auto& b : noise) b = static_cast<char>(random());

    struct Case {
        const char* what;
        std::string bytes;
        StreamKind kind;
    } cases[] = {
        {"sync words at every byte", syncs, StreamKind::Mpeg},
        {"short runs of frames of two kinds", mixed, StreamKind::Mpeg},
        {"ID3 headers only", id3, StreamKind::Mpeg},
        {"random bytes as MPEG", noise, StreamKind::Mpeg},
        {"page captures only", pages, StreamKind::Ogg},
        {"random bytes as Ogg", noise, StreamKind::Ogg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_bytes(dir / "hostile", c.bytes);
        const auto start = std::chrono::steady_clock::now();
        stream_format_changes((dir / "hostile").string(), c.kind);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // About a second for 8 MB at most under the sanitizers; a walker that looks at each byte
        // a thousand times takes hours.
        EXPECT_LT(took.count(), 30.0);
    }
}

}  // namespace
}  // namespace zunavo
