// What the scan's walk of a file found is kept in the library beside its song: a play, a
// preload or the question whether the file is cut, in a later run of the program, reads little
// of a file the scan read, and a file written since is walked again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "audio/kept_walk.h"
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

    // What a library of an earlier version holds: no finding beside any song.
    void forget_findings() const {
        auto c = open_library_db((dir / "data" / "com.orvik.zunavo" / "library.db").string());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("UPDATE songs SET file_walk = NULL"));
    }

    int64_t only_song_id() const {
        auto c = open_library_db((dir / "data" / "com.orvik.zunavo" / "library.db").string());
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

struct KeptCase {
    std::string name;
    // Makes the song's file in the folder `parts` (where its pieces may be made).
    std::function<void(const fs::path& song, const fs::path& parts)> make;
    // Run between the scan and the play: the file changed since, or not.
    std::function<void(const fs::path& song, const fs::path& parts)> after_scan;
    bool parts = false;   // the play answers the runs of the file, not the file whole
    bool cut = false;     // the file is cut short
    bool bounded = true;  // the play and the question read little of it
    // The row was written before findings were kept: the first play and question walk the
    // file, and keep what they found for the runs after them.
    bool scanned_before = false;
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
         nullptr, false, true},
        // The finding that the format changes is kept too: the play answers its two runs.
        {"joined.mp3", joined_rates, nullptr, true, false, false},
        {"scanned before findings were kept.mp3", long_plain, nullptr, false, false, true, true},
        // Written again since the scan, with a change of rate: what was found of the plain file
        // no longer holds.
        {"rewritten.mp3", long_plain,
         [](const fs::path& song, const fs::path& parts) { joined_rates(song, parts); }, true,
         false, false},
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
        if (c.scanned_before) {
            ASSERT_NO_FATAL_FAILURE(home.forget_findings());
            const auto first_play = answer_of(home.cli("playback_file", args));
            ASSERT_TRUE(first_play && (*first_play)["ok"] == true);
            const auto first_cut = answer_of(home.cli("song_file_cut", args));
            ASSERT_TRUE(first_cut && (*first_cut)["ok"] == true);
        }

        const CountedRun play = home.cli("playback_file", args);
        const auto played = answer_of(play);
        ASSERT_TRUE(played && (*played)["ok"] == true) << play.out;
        const Json& value = (*played)["value"];
        if (c.parts) {
            ASSERT_TRUE(value.is_object() && value.contains("parts")) << value.dump();
            ASSERT_EQ(value["parts"].size(), 2u) << value.dump();
            for (const Json& part : value["parts"]) EXPECT_EQ(part["path"], song.string());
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
                              kept.mtime_ns / 1'000'000'000, walk};
        const auto found = current_finding(row);
        if (r.holds) {
            EXPECT_EQ(found, r.finding);
        } else {
            EXPECT_FALSE(found);
        }
    }
    EXPECT_FALSE(current_finding({file.string(), static_cast<int64_t>(stamp.size),
                                  stamp.mtime_ns / 1'000'000'000, std::nullopt}));
}

}  // namespace
}  // namespace zunavo
