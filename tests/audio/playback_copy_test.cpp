/*
 * Checks how a song becomes something the player can open: its own path, one float WAV copy, or a
 * list of parts. The first tests cover the pieces, which are the rule per extension, the copy's
 * name and the 44-byte header; the later ones run transcode_for_playback, write_playable_copy and
 * playback_parts on fixtures and on files joined from generated tones. Copies are read back as raw
 * bytes, so header fields, length and loudness are checked without the decoder under test. Each
 * test has its own TempDir, whose listing also shows whether a copy was reused, renewed or left
 * half-written.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <utime.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include "audio/decode.h"
#include "audio/playback_copy.h"
#include "audio_fixtures.h"
#include "core/siphash.h"

namespace zunavo {
namespace {

using testing::fixture;
using testing::quoted;
using testing::TempDir;
namespace fs = std::filesystem;

// Goes from the highest byte down, so the result doesn't depend on the host's byte order: 44 AC 00
// 00 (hex) gives 0x0000AC44, which is 44100. The cast to uint8_t keeps bytes from 0x80 up from
// being sign-extended where char is signed.
uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

// With the error code, a folder that cannot be opened gives an empty list instead of an exception.
// An empty result therefore means "no files here", not that the folder exists.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PlaybackCopyRules, ExtensionsThatNeedACopy) {
    struct Case {
        const char* path;
        // nullopt stands for a name without an extension, which includes a name that only begins
        // with a dot; a name that ends in a dot has the empty extension "". A dot in a parent
        // folder doesn't count.
        std::optional<std::string> ext;
        CopyRule rule;
    } cases[] = {
        {"/m/Song.AIFF", "aiff", CopyRule::Always},
        {"/m/Song.Aiff", "aiff", CopyRule::Always},
        {"/m/song.aifc", "aifc", CopyRule::Always},
        {"/m/a.b.aif", "aif", CopyRule::Always},
        {"/m/x.CAF", "caf", CopyRule::Always},
        {"/m/x.m4a", "m4a", CopyRule::WhenAlac},
        {"/m/x.MP4", "mp4", CopyRule::WhenAlac},
        {"/m/x.flac", "flac", CopyRule::Never},
        {"/m/x.mp3", "mp3", CopyRule::WhenFormatChanges},
        {"/m/x.MP3", "mp3", CopyRule::WhenFormatChanges},
        {"/m/x.OGG", "ogg", CopyRule::WhenVorbis},
        {"/m/.aif", std::nullopt, CopyRule::Never},
        {"/m/noext", std::nullopt, CopyRule::Never},
        {"/m.aiff/song", std::nullopt, CopyRule::Never},
        {"/m/x.", "", CopyRule::Never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lowercase_extension(c.path), c.ext);
        // The rule is looked up from the function's own result rather than from the expected text,
        // so the row covers the two calls as they work together.
        EXPECT_EQ(copy_rule_for_extension(lowercase_extension(c.path)), c.rule);
    }
}

TEST(PlaybackCopyName, SipHashOfPathSizeAndTime) {
    // Reference values of SipHash-1-3 with a zero key (CPython's bytes hash with hashing
    // randomisation off).
    auto bytes = [](const char* s) {
        // The terminating zero is left out of the span; hashing it too would give other values
        // than the references.
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
    };
    EXPECT_EQ(siphash13(bytes("hello world")), 12804282289674824842ull);
    EXPECT_EQ(siphash13(bytes("abcdefgh")), 4574395652268504554ull);
    EXPECT_EQ(siphash13(bytes("/music/a.aiff")), 3525709336713124121ull);

    const std::string base = playback_copy_name("/m/a.aiff", 100, 1000);
    // Sixteen lower-case hex digits, enough for the 64-bit hash, and the four characters of ".wav"
    // make 20. The first character that is no hex digit is thus the dot at index 16, which also
    // proves that small hashes are padded.
    EXPECT_EQ(base.size(), 20u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(base.substr(16), ".wav");
    EXPECT_EQ(base, playback_copy_name("/m/a.aiff", 100, 1000));
    // Each name differs from `base` in one input: the size, the time, a time that is not known, or
    // the path.
    for (const auto& other :
         {playback_copy_name("/m/a.aiff", 101, 1000), playback_copy_name("/m/a.aiff", 100, 1001),
          playback_copy_name("/m/a.aiff", 100, std::nullopt),
          playback_copy_name("/m/b.aiff", 100, 1000)})
        EXPECT_NE(other, base);
}

TEST(FloatWavHeader, TwoChannelsAt48k) {
    const auto h = float_wav_header(2, 48000, 960000);
    const std::string b(h.begin(), h.end());
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out the 8 bytes of its own tag and size field, so it is the data plus
    // 44 - 8 = 36.
    EXPECT_EQ(le32(b, 4), 960000u + 36);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 3);  // IEEE float
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le32(b, 24), 48000u);
    // Bytes per second: a frame is 2 channels of 4 bytes, so 8 bytes, times 48000. The 8 alone is
    // the block size checked next.
    EXPECT_EQ(le32(b, 28), 8u * 48000);
    EXPECT_EQ(le16(b, 32), 8);
    EXPECT_EQ(le16(b, 34), 32);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(le32(b, 40), 960000u);
}

// The copy holds exactly the decoded samples behind a 44-byte header.
TEST(TranscodeForPlayback, AiffBecomesAFloatWavOfTheSameSamples) {
    TempDir dir;
    fs::copy_file(fixture("tone.aiff"), dir / "Song.AIFF");
    auto copy = transcode_for_playback((dir / "Song.AIFF").string(), dir / "playback");
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(fs::path(*copy).parent_path(), dir / "playback");
    EXPECT_EQ(fs::path(*copy).extension(), ".wav");

    std::vector<float> decoded;
    // Decoded straight from the fixture, so the expected samples don't come from the copy that is
    // being checked.
    ASSERT_TRUE(decode_audio_file(fixture("tone.aiff"), [&](const PacketSpec&, auto s) {
        decoded.insert(decoded.end(), s.begin(), s.end());
        return Status();
    }));
    const std::string wav = testing::read_bytes(*copy);
    ASSERT_EQ(wav.size(), 44 + decoded.size() * 4);
    const auto header = float_wav_header(2, 44100, static_cast<uint32_t>(decoded.size() * 4));
    EXPECT_EQ(wav.substr(0, 44), std::string(header.begin(), header.end()));
    // Compared bit for bit: a copy that passed through a 16-bit format or was scaled on the way
    // would differ here even if it sounded the same.
    EXPECT_EQ(std::memcmp(wav.data() + 44, decoded.data(), decoded.size() * 4), 0);
    // The copy is the folder's one entry, so no temporary file is left beside it after a success.
    EXPECT_EQ(folder_names(dir / "playback"), std::vector<std::string>{fs::path(*copy).filename()});
}

TEST(TranscodeForPlayback, WhichFilesAreAnsweredAsTheyAre) {
    TempDir dir;
    const fs::path pb = dir / "playback";
    // The .ogg rows show that the codec decides and not the extension: Opus is answered as it is,
    // Vorbis is copied. A missing .m4a is no error here and comes back as its own path, unlike the
    // missing .aiff in FailureTextsLeaveNoPartialFile.
    struct Case {
        std::string file;
        bool copied;
    } cases[] = {
        {fixture("tone_aac.m4a"), false},
        {fixture("tone.flac"), false},
        {fixture("tone.mp3"), false},
        {fixture("tone_opus.ogg"), false},
        {fixture("tone_s16.wav"), false},
        {fixture("tone.aac"), false},
        {fixture("tone_vorbis.ogg"), true},
        {fixture("tone_vorbis_sox.ogg"), true},
        {(dir / "missing.m4a").string(), false},
        {fixture("tone_alac.m4a"), true},
        {fixture("tone.aif"), true},
        {fixture("tone_pcm.caf"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = transcode_for_playback(c.file, pb);
        ASSERT_TRUE(r) << r.error().text();
        if (c.copied) {
            EXPECT_EQ(fs::path(*r).parent_path(), pb);
            // Three seconds of stereo float at 44.1 kHz are 3 * 44100 * 8 = 1,058,400 bytes. With
            // the header and the -1, "greater than" means at least 1,058,444, so no sample may be
            // lost at the ends.
            EXPECT_GT(fs::file_size(*r), 44u + 3 * 44100 * 8 - 1);
        } else {
            EXPECT_EQ(*r, c.file);
        }
    }
    // One file for each of the five rows marked as copied; the other rows added nothing to the
    // folder.
    EXPECT_EQ(folder_names(pb).size(), 5u);
}

TEST(TranscodeForPlayback, ReusedWhileUnchangedAndRenewedWhenSaved) {
    TempDir dir;
    const fs::path song = dir / "a.aiff", pb = dir / "playback";
    fs::copy_file(fixture("tone.aiff"), song);
    auto first = transcode_for_playback(song.string(), pb);
    ASSERT_TRUE(first);
    // Mark the copy: a second answer that decoded again would overwrite it.
    testing::write_bytes(*first, "marker");
    auto again = transcode_for_playback(song.string(), pb);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(testing::read_bytes(*again), "marker");

    struct utimbuf times {
        1'600'000'000, 1'600'000'000
    };
    // Changes the modification time and leaves path, size and contents alone, so a new name can
    // come from the time only.
    ASSERT_EQ(::utime(song.c_str(), &times), 0);
    auto renewed = transcode_for_playback(song.string(), pb);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    EXPECT_TRUE(fs::exists(*first));  // the stale copy stays until pruned
    EXPECT_EQ(folder_names(pb).size(), 2u);
}

TEST(TranscodeForPlayback, ConcurrentRequestsMakeOneCopy) {
    TempDir dir;
    fs::copy_file(fixture("tone.aiff"), dir / "a.aiff");
    // Both start as errors, so a thread that never stored its answer fails the check below.
    Result<std::string> a = AppError::msg(""), b = AppError::msg("");
    std::thread t1([&] { a = transcode_for_playback((dir / "a.aiff").string(), dir / "pb"); });
    std::thread t2([&] { b = transcode_for_playback((dir / "a.aiff").string(), dir / "pb"); });
    // Both threads must have ended before `a` and `b` are read, as nothing else orders those
    // accesses.
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(folder_names(dir / "pb").size(), 1u);
}

TEST(TranscodeForPlayback, FailureTextsLeaveNoPartialFile) {
    TempDir dir;
    const fs::path pb = dir / "playback";
    testing::write_bytes(dir / "junk.aiff", std::string(3000, 'j'));
    // A duration of 0 gives a well-formed AIFF without samples. Probing succeeds on it, so it
    // reaches the "no audio decoded" case, which the junk file never does.
    ASSERT_TRUE(testing::ffmpeg(testing::tone_input(0.1, 1) + " -t 0 -c:a pcm_s16be " +
                                quoted(dir / "empty.aiff")));
    testing::write_bytes(dir / "blocker", "a file where the folder should be");
    const std::string prefix = "Can't decode this song for playback: ";
    // Errors from the file system, for the song or for the target folder, are passed on as they
    // are; what goes wrong while decoding gets the prefix. In the last row the parent of the
    // folder is a plain file, which makes creating it fail with "Not a directory".
    struct Case {
        fs::path song, folder;
        std::string text;
    } cases[] = {
        {dir / "missing.aiff", pb, "No such file or directory (os error 2)"},
        {dir / "junk.aiff", pb,
         prefix + "unsupported feature: core (probe): no suitable format reader found"},
        {dir / "empty.aiff", pb, prefix + "no audio decoded"},
        {fixture("tone.aiff"), dir / "blocker" / "pb", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song.string());
        auto r = transcode_for_playback(c.song.string(), c.folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(folder_names(pb), std::vector<std::string>{});
}

TEST(TranscodeForPlayback, FullDiskRemovesThePartialFile) {
    TempDir dir;
    fs::create_directories(dir / "pb");
    // Made before the limit below, which the fixture generator would inherit.
    const std::string song = fixture("tone.aiff");
    // A file-size limit makes writes fail past 100 kB as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The soft limit alone is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    rlimit small = old;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked after the old limit is back: a failing ASSERT returns from the test at
    // once and would leave the tests after it under the small limit.
    auto r = transcode_for_playback(song, dir / "pb");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r);
    // Because SIGXFSZ is ignored, the write past the limit returns error 27 instead of the signal
    // ending the process.
    EXPECT_EQ(r.error().text(),
              "Can't decode this song for playback: File too large (os error 27)");
    EXPECT_EQ(folder_names(dir / "pb"), std::vector<std::string>{});
}

TEST(WritePlayableCopy, TooLongStopsAsSoonAsTheLimitIsPassed) {
    TempDir dir;
    // 3 s of stereo at 44.1 kHz is 1,058,400 bytes of samples.
    auto at_limit = write_playable_copy(fixture("tone_s16.wav"), dir / "ok.wav", 1'058'400);
    EXPECT_TRUE(at_limit) << at_limit.error().text();
    // The limit counts sample bytes without the header. The song needs 1,058,400, which passes
    // when it equals the limit and fails when the limit is 4 bytes, one float, lower.
    auto over = write_playable_copy(fixture("tone_s16.wav"), dir / "long.wav", 1'058'396);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "the song is too long");
    auto early = write_playable_copy(fixture("tone_s16.wav"), dir / "early.wav", 100'000);
    ASSERT_FALSE(early);
    // The unfinished file is still there after the error, so write_playable_copy leaves its
    // removal to the caller. Its size shows that the writing ended near the limit rather than
    // after the whole song.
    EXPECT_LT(fs::file_size(dir / "early.wav"), 100'000u + 44);
}

// The level of channel `c` of a float WAV copy over `from` to `to` seconds (root mean square).
double copy_level(const std::string& wav, unsigned channels, uint32_t rate, unsigned c, double from,
                  double to) {
    // Samples are interleaved, one 4-byte float per channel in each frame. For two channels, frame
    // 0 of channel 1 is at byte 44 + (0 * 2 + 1) * 4 = 48.
    const size_t frames = (wav.size() - 44) / (4 * channels);
    const auto first = static_cast<size_t>(from * rate);
    // Cut to the frames that exist, so a copy shorter than expected gives a wrong level and not a
    // read past the end.
    const auto last = std::min(frames, static_cast<size_t>(to * rate));
    double sum = 0;
    for (size_t i = first; i < last; ++i) {
        float v = 0;
        // Copied out, since the bytes of a string may not be read through a float pointer.
        std::memcpy(&v, wav.data() + 44 + (i * channels + c) * 4, 4);
        sum += static_cast<double>(v) * v;
    }
    // An empty range gives 0 rather than a division by zero.
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0;
}

// Files whose later part has other channels or another rate (recordings joined end to end, a
// chain of Ogg streams) are copied whole, the later part converted to the first part's format.
TEST(WritePlayableCopy, LaterPartsAreConvertedToTheFirstFormat) {
    TempDir dir;
    auto make = [&](const std::string& name, double amp, double seconds, int rate, int channels,
                    const std::string& options) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a string.
        EXPECT_TRUE(testing::ffmpeg(testing::tone_input(amp, seconds, rate, channels) + " " +
                                    options + " " + quoted(dir / name)));
        return testing::read_bytes(dir / name);
    };
    const std::string mp3 = "-c:a libmp3lame -b:a 128k";
    testing::write_bytes(dir / "stereo-mono.mp3", make("a.mp3", 0.3, 4, 44100, 2, mp3) +
                                                      make("b.mp3", 0.3, 8, 44100, 1, mp3));
    // Without an ID3v2 tag on either file, the audio frames of the second follow those of the
    // first directly; in the row above a tag may stand between them.
    testing::write_bytes(dir / "rates.mp3",
                         make("c.mp3", 0.3, 4, 44100, 2, mp3 + " -id3v2_version 0") +
                             make("d.mp3", 0.3, 8, 48000, 2, mp3 + " -id3v2_version 0"));
    testing::write_bytes(dir / "chain.ogg", make("e.ogg", 0.3, 4, 44100, 2, "-c:a libvorbis") +
                                                make("f.ogg", 0.3, 8, 22050, 1, "-c:a libvorbis"));
    for (const char* name : {"stereo-mono.mp3", "rates.mp3", "chain.ogg"}) {
        SCOPED_TRACE(name);
        const fs::path copy = dir / (std::string(name) + ".wav");
        const Status made = write_playable_copy((dir / name).string(), copy);
        ASSERT_TRUE(made) << made.error().text();
        const std::string wav = testing::read_bytes(copy);
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(le16(wav, 22), 2u);
        EXPECT_EQ(le32(wav, 24), 44100u);
        // The size in the header has to match what was really written, which includes the
        // converted second part.
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        // A frame is 8 bytes, and the parts are 4 s and 8 s long. The margin leaves room for the
        // padding that lossy encoders add.
        const double seconds = static_cast<double>(wav.size() - 44) / (8 * 44100);
        EXPECT_NEAR(seconds, 12.0, 0.2);
        // Both parts sound on both channels at the level they were made at (a 0.3 sine: 0.21),
        // a mono part not lowered as a centre channel mixed into a pair would be.
        for (unsigned c = 0; c < 2; ++c) {
            // A sine of amplitude 0.3 has the level 0.3 / √2 = 0.212. The two ranges stay clear of
            // the join at 4 s and of both ends. A mono part lowered by √2 would measure 0.15, well
            // outside the margin.
            EXPECT_NEAR(copy_level(wav, 2, 44100, c, 0.5, 3.5), 0.212, 0.03) << "channel " << c;
            EXPECT_NEAR(copy_level(wav, 2, 44100, c, 5, 11.5), 0.212, 0.03) << "channel " << c;
        }
    }
}

TEST(TranscodeForPlayback, FilesWhoseFormatChangesPartwayAreCopied) {
    TempDir dir;
    const std::string mp3 = "-c:a libmp3lame -b:a 128k";
    auto make = [&](const std::string& name, int channels, const std::string& options) {
        EXPECT_TRUE(testing::ffmpeg(testing::tone_input(0.3, 2, 48000, channels) + " " + options +
                                    " " + quoted(dir / name)));
        return testing::read_bytes(dir / name);
    };
    testing::write_bytes(dir / "joined.mp3", make("a.mp3", 2, mp3) + make("b.mp3", 1, mp3));
    // Two files joined as well, but of one format: joining alone is no reason for a copy.
    testing::write_bytes(dir / "same.mp3", make("c.mp3", 2, mp3) + make("d.mp3", 2, mp3));
    testing::write_bytes(dir / "opus.ogg",
                         make("e.ogg", 2, "-c:a libopus") + make("f.ogg", 1, "-c:a libopus"));
    const fs::path pb = dir / "playback";
    // The Opus chain is copied for its change from two channels to one, though an Opus file of a
    // single format is answered as it is.
    for (const auto& [name, copied] : {std::pair{"joined.mp3", true}, std::pair{"same.mp3", false},
                                       std::pair{"opus.ogg", true}}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        auto r = transcode_for_playback(path, pb);
        ASSERT_TRUE(r) << r.error().text();
        if (copied) {
            EXPECT_EQ(fs::path(*r).parent_path(), pb);
        } else {
            EXPECT_EQ(*r, path);
        }
    }
}

// A copy keeps every part at its quality and holds every part: it takes the highest rate and the
// most channels among the parts, wherever they stand, not the first part's (a short mono intro
// at a low rate would bring a long stereo body down to it).
TEST(TranscodeForPlayback, CopiesTakeTheRichestFormatAmongTheParts) {
    TempDir dir;
    auto make = [&](const std::string& name, double seconds, int rate, int channels,
                    const std::string& options) {
        EXPECT_TRUE(testing::ffmpeg(testing::tone_input(0.3, seconds, rate, channels) + " " +
                                    options + " " + quoted(dir / name)));
        return testing::read_bytes(dir / name);
    };
    const std::string mp3 = "-c:a libmp3lame -b:a 128k -id3v2_version 0";
    // The richer part comes second in the first three rows and first in "codecs.ogg", where the
    // 48000 of the opening part wins. So neither "take the first" nor "take the last" passes all
    // rows.
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t rate;
    } cases[] = {
        {"intro.mp3", make("a.mp3", 2, 22050, 1, mp3) + make("b.mp3", 6, 44100, 2, mp3), 44100},
        {"rates.mp3", make("c.mp3", 2, 44100, 2, mp3) + make("d.mp3", 6, 48000, 2, mp3), 48000},
        {"chain.ogg",
         make("e.ogg", 2, 22050, 1, "-c:a libvorbis") +
             make("f.ogg", 6, 44100, 2, "-c:a libvorbis"),
         44100},
        // A chain of two codecs, which the demuxer does not follow from one to the other.
        {"codecs.ogg",
         make("g.ogg", 2, 48000, 2, "-c:a libopus") + make("h.ogg", 6, 44100, 2, "-c:a libvorbis"),
         48000},
    };
    const fs::path pb = dir / "playback";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(dir / c.name, c.bytes);
        auto r = transcode_for_playback((dir / c.name).string(), pb);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(fs::path(*r).parent_path(), pb);
        const std::string wav = testing::read_bytes(*r);
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(le16(wav, 22), 2u);
        EXPECT_EQ(le32(wav, 24), c.rate);
        // Two channels of 4 bytes make 8 bytes a frame, and 2 s and 6 s make 8 s. A copy that
        // ended at the join would have only 2 s.
        const double seconds = static_cast<double>(wav.size() - 44) / (8 * c.rate);
        EXPECT_NEAR(seconds, 8.0, 0.2);
        // Both parts sound on both channels at the level they were made at.
        for (unsigned ch = 0; ch < 2; ++ch) {
            // The ranges lie on either side of the join at 2 s, so a silent or half-empty part
            // can't hide behind the other one.
            EXPECT_NEAR(copy_level(wav, 2, c.rate, ch, 0.3, 1.7), 0.212, 0.03) << "channel " << ch;
            EXPECT_NEAR(copy_level(wav, 2, c.rate, ch, 2.5, 7.5), 0.212, 0.03) << "channel " << ch;
        }
    }
}

// A file whose format changes is played as its parts: each run the web view plays as it is, a
// byte range of the file itself that decodes as a file of its own in its own format, and an Ogg
// link it cannot play a copy of that link alone. Nothing of the whole file is decoded.
TEST(PlaybackParts, JoinedFilesArePlayedAsTheirParts) {
    TempDir dir;
    auto make = [&](const std::string& name, double seconds, int rate, int channels,
                    const std::string& options) {
        EXPECT_TRUE(testing::ffmpeg(testing::tone_input(0.3, seconds, rate, channels) + " " +
                                    options + " " + quoted(dir / name)));
        return testing::read_bytes(dir / name);
    };
    const std::string mp3 = "-c:a libmp3lame -b:a 128k -id3v2_version 0";
    // `seconds`, `rate` and `channels` are those of the part itself, not of a format common to the
    // file; `copied` tells whether a WAV copy or a byte range is expected.
    struct Part {
        double seconds;
        uint32_t rate;
        unsigned channels;
        bool copied;
    };
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<Part> parts;
    } cases[] = {
        {"intro.mp3",
         {make("a.mp3", 2, 22050, 1, mp3), make("b.mp3", 6, 44100, 2, mp3)},
         {{2, 22050, 1, false}, {6, 44100, 2, false}}},
        {"three.mp3",
         {make("c.mp3", 3, 44100, 2, mp3), make("d.mp3", 2, 48000, 2, mp3),
          make("e.mp3", 3, 44100, 2, mp3)},
         {{3, 44100, 2, false}, {2, 48000, 2, false}, {3, 44100, 2, false}}},
        // The web view has no decoder for MPEG Layer II.
        {"layers.mp3",
         {make("h.mp2", 2, 44100, 2, "-c:a mp2 -b:a 192k"), make("i.mp3", 3, 44100, 2, mp3)},
         {{2, 44100, 2, true}, {3, 44100, 2, false}}},
        {"codecs.ogg",
         {make("f.ogg", 2, 48000, 2, "-c:a libopus"), make("g.ogg", 6, 44100, 1, "-c:a libvorbis")},
         {{2, 48000, 2, false}, {6, 44100, 1, true}}},
    };
    const fs::path pb = dir / "playback";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (const auto& f : c.files) bytes += f;
        const std::string path = (dir / c.name).string();
        testing::write_bytes(path, bytes);
        auto r = playback_parts(path, pb);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->size(), c.parts.size());
        // Where the current part begins in the joined file. It moves on by the source file's size
        // after copied parts too, since those bytes are still there. With files of 32,000 and
        // 96,000 bytes the ranges are 0 to 32,000 and 32,000 to 128,000: the second number is an
        // end, not a length.
        uint64_t at = 0;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            SCOPED_TRACE(i);
            const PlaybackPart& got = (*r)[i];
            const Part& want = c.parts[i];
            EXPECT_NEAR(got.seconds, want.seconds, 0.1);
            uint32_t rate = 0;
            unsigned channels = 0;
            uint64_t frames = 0;
            // Notes the format of the latest packet and adds up the frames. The span holds the
            // samples of all channels, so its size is divided by the channel count: 2304 stereo
            // samples are 1152 frames.
            const auto count = [&](const PacketSpec& spec, std::span<const float> samples) {
                rate = spec.sample_rate;
                channels = channel_count(spec);
                frames += samples.size() / channels;
                return Status{};
            };
            if (want.copied) {
                // A copied part is a whole file of its own, so it has a path in the copy folder
                // and no range.
                EXPECT_FALSE(got.range);
                EXPECT_EQ(fs::path(got.path).parent_path(), pb);
                ASSERT_TRUE(decode_audio_file(got.path, count));
            } else {
                ASSERT_TRUE(got.range);
                EXPECT_EQ(got.path, path);
                // Each run is the bytes of one of the files joined, from its first frame or page.
                EXPECT_EQ(got.range->first, at);
                EXPECT_EQ(got.range->second, at + c.files[i].size());
                // Decoding the range by itself shows that it starts and ends where a decoder can
                // work, which matching offsets alone would not prove.
                ASSERT_TRUE(decode_audio_range(path, got.range->first, got.range->second, count));
            }
            at += c.files[i].size();
            EXPECT_EQ(rate, want.rate);
            EXPECT_EQ(channels, want.channels);
            EXPECT_NEAR(static_cast<double>(frames) / rate, want.seconds, 0.1);
        }
    }
    // Only the parts that cannot be played as they are were copied.
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(pb))
        copies += entry.path().extension() == ".wav";
    // All rows share the folder: one copy is the Layer II part of "layers.mp3", the other the
    // Vorbis link of "codecs.ogg".
    EXPECT_EQ(copies, 2u);
}

// A file of one format is played whole, as before: its own path, or its one copy.
TEST(PlaybackParts, OtherFilesAreOnePart) {
    TempDir dir;
    const fs::path pb = dir / "playback";
    for (const auto& [file, copied] :
         {std::pair{fixture("tone.mp3"), false}, std::pair{fixture("tone_opus.ogg"), false},
          std::pair{fixture("tone_vorbis.ogg"), true}, std::pair{fixture("tone.aif"), true}}) {
        SCOPED_TRACE(file);
        auto r = playback_parts(file, pb);
        ASSERT_TRUE(r) << r.error().text();
        // Must hold before front() is used, which is undefined on an empty list.
        ASSERT_EQ(r->size(), 1u);
        EXPECT_FALSE(r->front().range);
        if (copied) {
            EXPECT_EQ(fs::path(r->front().path).parent_path(), pb);
        } else {
            EXPECT_EQ(r->front().path, file);
        }
    }
}

}  // namespace
}  // namespace zunavo
