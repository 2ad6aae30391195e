// What the scan's walk of a file found is kept in the library beside its song: a play, a
// preload or the question whether the file is cut, in a later run of the program, reads little
// of a file the scan read, and a file written since is walked again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "audio/kept_walk.h"
#include "audio_fixtures.h"
#include "core/json.h"
#include "core/schema.h"
#include "support/counted_run.h"
#include "support/hostile_files.h"
#include "support/make_audio.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace zunavo::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// `copies` runs of `minute_mp3`'s frames, end to end: a long plain MP3 without a header that
// counts its frames, made quickly.
void repeat_into(const fs::path& out, const std::vector<fs::path>& parts, int copies) {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < copies; ++i)
        for (const auto& p : parts) o << read_file(p);
}

struct Home {
    TempDir dir;
    fs::path music() const { return dir / "music"; }

    CountedRun cli(const std::string& command, const std::string& args) const {
        return run_counting_reads({ZUNAVO_CLI_PATH, "--timeout", "120", command, args},
                                  {"XDG_DATA_HOME=" + (dir / "data").string(),
                                   "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                   "XDG_CONFIG_HOME=" + (dir / "config").string()});
    }

    std::string library() const {
        return (dir / "data" / "com.orvik.zunavo" / "library.db").string();
    }

    // What a library of an earlier version holds: no finding beside any song.
    void forget_findings() const {
        auto c = open_library_db(library());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("UPDATE songs SET file_walk = NULL, file_parts = NULL"));
    }

    // A library of the version before parts were kept: the finding, but no parts, beside each
    // song. The next run brings it up to date.
    void forget_parts() const {
        auto c = open_library_db(library());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("ALTER TABLE songs DROP COLUMN file_parts; PRAGMA user_version = 8;"));
    }

    // The bytes kept of the song's parts (0 for none).
    int64_t kept_parts_bytes() const {
        auto c = open_library_db(library());
        EXPECT_TRUE(c);
        if (!c) return 0;
        const auto n = c->query_int("SELECT COALESCE(length(file_parts), 0) FROM songs");
        EXPECT_TRUE(n);
        return n ? *n : 0;
    }

    int64_t only_song_id() const {
        auto c = open_library_db(library());
        EXPECT_TRUE(c);
        if (!c) return 0;
        const auto id = c->query_int("SELECT id FROM songs");
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
};

// The answer of a run of the runner: its last JSON line's value.
std::optional<Json> answer_of(const CountedRun& run) {
    std::istringstream lines(run.out);
    std::optional<Json> answer;
    for (std::string line; std::getline(lines, line);) {
        auto j = Json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.contains("ok")) answer = j;
    }
    return answer;
}

// What the library held of a song before a play: what this version's scan keeps, or what an
// earlier version's did. Then the first play and question walk the file, and keep what they
// found for the runs after them.
enum class ScannedBy { ThisVersion, NoFindings, NoParts };

struct KeptCase {
    std::string name;
    // Makes the song's file in the folder `parts` (where its pieces may be made).
    std::function<void(const fs::path& song, const fs::path& parts)> make;
    // Run between the scan and the play: the file changed since, or not.
    std::function<void(const fs::path& song, const fs::path& parts)> after_scan;
    // The play answers the parts of the file, each a run of the file itself (true) or a copy
    // of it (false); none: the file whole.
    std::vector<bool> parts = {};
    bool cut = false;     // the file is cut short
    bool bounded = true;  // the play and the question read little of it
    ScannedBy scanned_by = ScannedBy::ThisVersion;
    bool many_parts = false;  // more parts than a library keeps
};

void encode(const fs::path& out, const std::string& input, const std::string& codec) {
    ASSERT_NO_FATAL_FAILURE(make_audio(out, {}, codec, input));
}

constexpr const char* kPlain = "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0";
constexpr const char* kPlain48 =
    "-c:a libmp3lame -b:a 128k -ar 48000 -id3v2_version 0 -write_xing 0";

// A minute at 44.1 kHz repeated into a 16 minute, 15 MB plain MP3.
void long_plain(const fs::path& song, const fs::path& parts) {
    encode(parts / "minute.mp3", "sine=f=440:d=60", kPlain);
    repeat_into(song, {parts / "minute.mp3"}, 16);
}

// Eight minutes at 44.1 kHz, then eight at 48 kHz: recordings joined end to end.
void joined_rates(const fs::path& song, const fs::path& parts) {
    encode(parts / "minute.mp3", "sine=f=440:d=60", kPlain);
    encode(parts / "minute48.mp3", "sine=f=440:d=60", kPlain48);
    repeat_into(parts / "first.mp3", {parts / "minute.mp3"}, 8);
    repeat_into(parts / "second.mp3", {parts / "minute48.mp3"}, 8);
    repeat_into(song, {parts / "first.mp3", parts / "second.mp3"}, 1);
}

// Sixteen minutes of Opus, 15 MB, in one Ogg stream.
void long_opus(const fs::path& song, const fs::path&) {
    encode(song, "sine=f=440:d=960", "-c:a libopus -b:a 128k");
}

// Sixteen minutes of Opus, then 10 s of Vorbis: a chain of two codecs.
void opus_then_vorbis(const fs::path& song, const fs::path& parts) {
    long_opus(parts / "opus.ogg", parts);
    encode(parts / "vorbis.ogg", "sine=f=440:d=10", "-c:a libvorbis");
    repeat_into(song, {parts / "opus.ogg", parts / "vorbis.ogg"}, 1);
}

// A hostile joined file: runs of three stereo and three mono MPEG frames, one after the other,
// a thousand parts and more.
void many_runs(const fs::path& song, const fs::path&) {
    const std::string stereo = std::string("\xFF\xFB\x10\x00", 4) + std::string(100, '\0');
    const std::string mono = std::string("\xFF\xFB\x10\xC0", 4) + std::string(100, '\0');
    std::string runs;
    for (int i = 0; i < 600; ++i)
        runs += stereo + stereo + stereo + stereo + mono + mono + mono + mono;
    testing::write_bytes(song, runs);
}

TEST(KeptWalk, APlayInALaterRunReadsLittleOfAFileTheScanRead) {
    const std::vector<KeptCase> cases = {
        {"plain.mp3", long_plain, nullptr},
        // Space a download client reserved, kept as data: 48 MB of zeros after 10 s of sound.
        {"reserved as data.mp3",
         [](const fs::path& song, const fs::path&) {
             encode(song, "sine=f=440:d=10", kPlain);
             append_written_zeros(song, 48 * kMiB);
         },
         nullptr},
        // The header counts the whole, the file holds half of it.
        {"cut.mp3",
         [](const fs::path& song, const fs::path& parts) {
             long_plain(parts / "whole plain.mp3", parts);
             const std::string cmd = "ffmpeg -nostdin -v error -y -i " +
                                     shell_quote((parts / "whole plain.mp3").string()) +
                                     " -c copy " + shell_quote(song.string());
             ASSERT_EQ(std::system(cmd.c_str()), 0);
             fs::resize_file(song, fs::file_size(song) / 2);
         },
         nullptr,
         {},
         true},
        // The finding that the format changes is kept too, and the parts: the play answers its
        // two runs.
        {"joined.mp3", joined_rates, nullptr, {true, true}},
        {"scanned before findings were kept.mp3",
         long_plain,
         nullptr,
         {},
         false,
         true,
         ScannedBy::NoFindings},
        {"joined, scanned before findings were kept.mp3",
         joined_rates,
         nullptr,
         {true, true},
         false,
         true,
         ScannedBy::NoFindings},
        // The library of the version before parts were kept is brought up to date by the play.
        {"joined, scanned before parts were kept.mp3",
         joined_rates,
         nullptr,
         {true, true},
         false,
         true,
         ScannedBy::NoParts},
        // Written again since the scan, with a change of rate: what was found of the plain file
        // no longer holds.
        {"rewritten.mp3",
         long_plain,
         [](const fs::path& song, const fs::path& parts) { joined_rates(song, parts); },
         {true, true},
         false,
         false},
        // An Ogg file needs no walk to tell that it is one stream, nor a chain of two codecs to
        // find its links: the Opus link plays from the file, the Vorbis one from a copy.
        {"opus.ogg", long_opus, nullptr},
        {"opus then vorbis.ogg", opus_then_vorbis, nullptr, {true, false}},
        {"opus then vorbis, scanned before parts were kept.ogg",
         opus_then_vorbis,
         nullptr,
         {true, false},
         false,
         true,
         ScannedBy::NoParts},
        // Too many parts to keep: nothing is kept of them, and each play walks the file.
        {"many runs.mp3", many_runs, nullptr, {}, false, false, ScannedBy::ThisVersion, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const fs::path song = home.music() / c.name;
        fs::create_directories(home.music());
        fs::create_directories(home.dir / "parts");
        ASSERT_NO_FATAL_FAILURE(c.make(song, home.dir / "parts"));
        const CountedRun scan =
            home.cli("set_music_folder", Json{{"path", home.music().string()}}.dump());
        ASSERT_EQ(scan.exit_code, 0) << scan.out;
        const int64_t id = home.only_song_id();
        if (c.after_scan) {
            ASSERT_NO_FATAL_FAILURE(c.after_scan(song, home.dir / "parts"));
        }
        const std::string args = Json{{"songId", id}}.dump();
        // What a run reads that is not the song (its libraries, the library database) is
        // measured by one that reads the song's row only; the play may add a quarter of the file.
        const CountedRun base = home.cli("get_songs", Json{{"ids", {id}}}.dump());
        ASSERT_EQ(base.exit_code, 0) << base.out;
        const uint64_t bound = base.bytes_read + fs::file_size(song) / 4;
        if (c.scanned_by != ScannedBy::ThisVersion) {
            if (c.scanned_by == ScannedBy::NoFindings) {
                ASSERT_NO_FATAL_FAILURE(home.forget_findings());
            } else {
                ASSERT_NO_FATAL_FAILURE(home.forget_parts());
            }
            const auto first_play = answer_of(home.cli("playback_file", args));
            ASSERT_TRUE(first_play && (*first_play)["ok"] == true);
            const auto first_cut = answer_of(home.cli("song_file_cut", args));
            ASSERT_TRUE(first_cut && (*first_cut)["ok"] == true);
        }

        const CountedRun play = home.cli("playback_file", args);
        const auto played = answer_of(play);
        ASSERT_TRUE(played && (*played)["ok"] == true) << play.out;
        const Json& value = (*played)["value"];
        if (c.many_parts) {
            ASSERT_TRUE(value.is_object() && value.contains("parts")) << value.dump();
            EXPECT_GT(value["parts"].size(), kMostKeptParts);
        } else if (!c.parts.empty()) {
            ASSERT_TRUE(value.is_object() && value.contains("parts")) << value.dump();
            ASSERT_EQ(value["parts"].size(), c.parts.size()) << value.dump();
            for (size_t i = 0; i < c.parts.size(); ++i) {
                const Json& part = value["parts"][i];
                EXPECT_EQ(part["path"] == song.string(), c.parts[i]) << part.dump();
                EXPECT_EQ(part.contains("start"), c.parts[i]) << part.dump();
                EXPECT_GT(part["seconds"].get<double>(), 0) << part.dump();
            }
        } else {
            EXPECT_EQ(value, song.string());
        }
        const CountedRun asked = home.cli("song_file_cut", args);
        const auto cut = answer_of(asked);
        ASSERT_TRUE(cut && (*cut)["ok"] == true) << asked.out;
        EXPECT_EQ((*cut)["value"], c.cut);
        if (c.bounded) {
            EXPECT_LT(play.bytes_read, bound) << "bytes read by the play";
            EXPECT_LT(asked.bytes_read, bound) << "bytes read by the question";
        }
        // Whatever the file, the library keeps no more of its parts than the bound.
        EXPECT_LE(home.kept_parts_bytes(), static_cast<int64_t>(1 + 30 * kMostKeptParts));
    }
}

// The kept finding holds for one content only: a file of another size or time, to the
// nanosecond, is not the one it was found of.
TEST(KeptWalk, AFindingHoldsOnlyForTheContentItWasFoundOf) {
    TempDir t;
    const fs::path file = t / "song.mp3";
    std::ofstream(file) << "content";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const FileStamp stamp{static_cast<uint64_t>(st.st_size),
                          int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    struct Row {
        std::string name;
        WalkFinding finding;
        int64_t size_change = 0;
        int64_t nanos_change = 0;
        bool holds = true;
    };
    const std::vector<Row> rows = {
        {"changes, whole", {true, false}},
        {"no change, cut", {false, true}},
        {"not walked for changes", {std::nullopt, true}},
        {"not asked whether cut", {false, std::nullopt}},
        {"another size", {false, false}, 1, 0, false},
        {"another nanosecond", {false, false}, 0, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FileStamp kept = stamp;
        kept.size += static_cast<uint64_t>(r.size_change);
        kept.mtime_ns += r.nanos_change;
        const auto walk = encode_walk(r.finding, kept);
        ASSERT_TRUE(walk);
        const SongFileRow row{file.string(), static_cast<int64_t>(kept.size),
                              kept.mtime_ns / 1'000'000'000, walk, std::nullopt};
        const auto found = current_finding(row);
        if (r.holds) {
            EXPECT_EQ(found, r.finding);
        } else {
            EXPECT_FALSE(found);
        }
    }
    EXPECT_FALSE(current_finding({file.string(), static_cast<int64_t>(stamp.size),
                                  stamp.mtime_ns / 1'000'000'000, std::nullopt, std::nullopt}));
}

// The library's copy of a file's parts reads back as they were found; a value that is not one
// the program wrote (another layout, cut, parts out of order, more than the bound) reads as
// none kept, never as parts of another file.
TEST(KeptWalk, KeptPartsReadBackOrNotAtAll) {
    const StreamPart mpeg{100, 5000, PartCodec::Mpeg, 44100, 2, 1152 * 40};
    const StreamPart opus{5000, 9000, PartCodec::Opus, 48000, 1, 48000};
    const StreamPart vorbis{9000, 12000, PartCodec::Vorbis, 22050, 6, 22050 * 3};
    const std::vector<StreamPart> found = {mpeg, opus, vorbis};
    for (const auto& parts : {std::vector<StreamPart>{}, found}) {
        const auto kept = encode_parts(parts);
        ASSERT_TRUE(kept);
        EXPECT_EQ(decode_parts(*kept), parts);
    }
    const std::vector<uint8_t> whole = *encode_parts(found);
    struct Bad {
        const char* name;
        std::vector<uint8_t> kept;
    };
    std::vector<uint8_t> other_layout = whole;
    other_layout[0] = 2;
    std::vector<uint8_t> out_of_order = *encode_parts({opus, mpeg});
    std::vector<uint8_t> no_codec = whole;
    no_codec[1 + 16] = 0xff;
    const std::vector<Bad> bad = {
        {"empty", {}},
        {"another layout", other_layout},
        {"cut inside a part", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"parts out of order", out_of_order},
        {"unknown codec", no_codec},
        {"more than the bound", std::vector<uint8_t>(1 + 30 * (kMostKeptParts + 1), 0)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(decode_parts(b.kept));
    }
    EXPECT_FALSE(encode_parts(std::vector<StreamPart>(kMostKeptParts + 1, mpeg)));
}

}  // namespace
}  // namespace zunavo
