// Files made to cost a careless reader dearly (boxes nested without end, one huge tag frame, many
// large pictures or annotations, a chunk that runs past the end): each is read in a process of
// its own, which must end normally, within a bound of CPU time and memory, with what the file
// holds; then played, in another process that has not read it, within the same bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "audio/playback_copy.h"
#include "scanner/song_reader.h"
#include "scanner_fixtures.h"
#include "support/hostile_files.h"

namespace zunavo::scanner {
namespace {

namespace fs = std::filesystem;
using namespace zunavo::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Reads the probe's file in the probe process and prints what the catalogue would store.
TEST(HostileFilesProbe, ReadOne) {
    const std::string file = probe_arg();
    if (file.empty()) GTEST_SKIP() << "run by HostileFiles, in a process of its own";
    const fs::path path(file);
    fs::create_directories(path.parent_path() / "cache");
    ArtworkContext ctx(path.parent_path() / "cache");
    const ScannedSong s = read_song_file(file, path.parent_path().string(), ctx);
    std::cout << "RESULT\t" << s.title << '\t' << s.artist << '\t' << s.album << '\t' << s.duration
              << '\t' << s.artwork_path.has_value() << std::endl;
    print_probe_peak();
}

// Answers the probe's file as a play would, in a process that has not read it before, and
// prints whether the file itself or a copy plays and how many bytes the answer read.
TEST(HostileFilesProbe, PlayOne) {
    const std::string file = probe_arg();
    if (file.empty()) GTEST_SKIP() << "run by HostileFiles, in a process of its own";
    const fs::path copies = fs::path(file).parent_path() / "playback";
    const uint64_t before = process_bytes_read();
    const auto playable = transcode_for_playback(file, copies);
    const uint64_t read = process_bytes_read() - before;
    if (playable)
        std::cout << "PLAY\t" << (*playable == file ? "own" : "copy") << std::endl;
    else
        std::cout << "PLAY!\t" << playable.error().text() << std::endl;
    std::cout << "PLAY_READ\t" << read << std::endl;
    print_probe_peak();
}

struct Stored {
    std::string title, artist, album;
    double duration = 0;
    bool cover = false;
};

std::optional<Stored> stored(const std::string& out) {
    const size_t at = out.find("RESULT\t");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream line(out.substr(at + 7, out.find('\n', at) - at - 7));
    Stored s;
    std::getline(line, s.title, '\t');
    std::getline(line, s.artist, '\t');
    std::getline(line, s.album, '\t');
    line >> s.duration >> s.cover;
    return s;
}

struct HostileCase {
    std::string name;   // the file's name
    std::string codec;  // ffmpeg's options for the 4 s file it is made from
    std::map<std::string, std::string> tags;
    std::function<void(const fs::path&)> spoil;
    std::string title, artist, album;
    bool cover = false;
    double cpu_seconds = 3;
    uint64_t peak_bytes = 200 * kMiB;
    // What a play answers: "own" for the file itself, "copy" for a copy the web view can play.
    std::string play = "own";
    // The most a play may read: what tells whether the file plays as it is, and for a copy or a
    // file of zeros written as data, the file once.
    uint64_t play_read_bytes = 64 * kMiB;
    // Why the play's bounds do not hold yet, when they do not: the play is then checked for its
    // answer only, and what it cost is printed.
    std::string play_open = {};
};

TEST(HostileFiles, EachIsListedWithWhatItHoldsWithinBoundedTimeAndMemory) {
    const std::vector<HostileCase> cases = {
        {"nested boxes.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { nest_mp4_boxes(f, 70000); },
         "Seed",
         "Seed Artist",
         ""},
        {"nested chapters.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) { put_nested_chapters(f, 30000); },
         "Chapters",
         "Unknown Artist",
         ""},
        {"huge frame.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) { put_huge_id3_frame(f, "Big Frame", 200 * kMiB); },
         "Big Frame",
         "Unknown Artist",
         ""},
        {"booklet.flac",
         "-c:a flac",
         {{"title", "Booklet"}},
         [](const fs::path& f) { add_flac_pictures(f, 12, 15 * kMiB, 5); },
         "Booklet",
         "Unknown Artist",
         "",
         true,
         10},
        {"annotated.aiff",
         "-c:a pcm_s16be",
         {{"title", "Annotated"}},
         [](const fs::path& f) { add_aiff_annotations(f, 4100, 64 * 1024); },
         "Annotated",
         "Unknown Artist",
         "",
         false,
         6,
         300 * kMiB,
         "copy",
         300 * kMiB},
        {"long comment.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) {
             add_mp4_item(f,
                          "\xA9"
                          "cmt",
                          100 * kMiB);
         },
         "Seed",
         "Seed Artist",
         ""},
        {"huge cover.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { add_mp4_item(f, "covr", 100 * kMiB); },
         "Seed",
         "Seed Artist",
         ""},
        {"many tracks.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { add_mp4_boxes(f, "trak", 70000); },
         "Seed",
         "Seed Artist",
         "",
         false,
         8},
        {"long comment.ogg",
         "-c:a libvorbis",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { grow_ogg_comment(f, 100 * kMiB); },
         "Seed",
         "Seed Artist",
         "",
         false,
         8,
         200 * kMiB,
         "copy",
         64 * kMiB},
        {"long comment.opus",
         "-c:a libopus",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { grow_ogg_comment(f, 100 * kMiB); },
         "Seed",
         "Seed Artist",
         "",
         false,
         8},
        // 90 chapters of 200 KB of art: more than the text bound, were the pictures counted
        // as text.
        {"illustrated chapters.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) { put_illustrated_chapters(f, "Chapters", "Podcast", 90, 200000); },
         "Chapters",
         "Unknown Artist",
         "Podcast"},
        // Space reserved by a download client, kept as data: zeros to read, not a hole.
        {"reserved as data.mp3",
         "-c:a libmp3lame -b:a 64k -write_xing 0",
         {{"title", "Seed"}},
         [](const fs::path& f) { append_written_zeros(f, 192 * kMiB); },
         "Seed",
         "Unknown Artist",
         "",
         false,
         3,
         200 * kMiB,
         "own",
         256 * kMiB},
        {"id3 past the end.aiff",
         "-c:a pcm_s16be",
         {},
         [](const fs::path& f) { add_overrunning_id3_chunk(f, "Seed Title", "Seed Artist", 2); },
         "Seed Title",
         "Seed Artist",
         "Seed Album",
         false,
         3,
         200 * kMiB,
         "copy"},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = t / c.name;
        make_audio(file, c.tags, c.codec, "sine=f=440:d=4");
        c.spoil(file);
        const ProbeRun run = run_probe("HostileFilesProbe.ReadOne", file.string());
        if (!run.exited) {
            ADD_FAILURE() << "the reading ended by a signal\n" << run.out;
            fs::remove(file);
            continue;
        }
        const auto s = stored(run.out);
        if (!s) {
            ADD_FAILURE() << run.out;
            fs::remove(file);
            continue;
        }
        EXPECT_EQ(s->title, c.title);
        EXPECT_EQ(s->artist, c.artist);
        if (!c.album.empty()) {
            EXPECT_EQ(s->album, c.album);
        }
        EXPECT_NEAR(s->duration, 4.0, 0.1);
        EXPECT_EQ(s->cover, c.cover);
        if (kCostBoundsHold) {
            EXPECT_LT(run.cpu_seconds, c.cpu_seconds);
            EXPECT_LT(run.peak_rss_bytes, c.peak_bytes) << "peak memory of the reading process";
        }
        // The same file played by a process that has not read it.
        const ProbeRun play = run_probe("HostileFilesProbe.PlayOne", file.string());
        ASSERT_TRUE(play.exited) << "the play ended by a signal\n" << play.out;
        EXPECT_EQ(probe_line(play.out, "PLAY"), c.play) << play.out;
        const std::string read = probe_line(play.out, "PLAY_READ");
        ASSERT_FALSE(read.empty()) << play.out;
        if (!c.play_open.empty()) {
            std::cout << c.name << ": the play's bounds do not hold yet (" << c.play_open
                      << "): " << read << " bytes, " << play.cpu_seconds << " s of CPU, "
                      << play.peak_rss_bytes << " bytes at the peak" << std::endl;
        } else {
            EXPECT_LT(std::stoull(read), c.play_read_bytes) << "bytes the play read";
            if (kCostBoundsHold) {
                EXPECT_LT(play.cpu_seconds, c.cpu_seconds);
                EXPECT_LT(play.peak_rss_bytes, c.peak_bytes)
                    << "peak memory of the playing process";
            }
        }
        fs::remove_all(file.parent_path() / "playback");
        fs::remove(file);
    }
}

}  // namespace
}  // namespace zunavo::scanner
