// The tag editor's reading and writing of files made to cost a careless reader dearly, and of
// damaged files the library lists: each is read, then written, in a process of its own, then an
// earlier edit of it is undone in another, each of which must end normally within a bound of CPU
// time and memory. What can be read is shown; where a
// save would be unsafe it is refused in words and the file is left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "support/hostile_files.h"
#include "support/make_audio.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"
#include "tags/tag_writer.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace zunavo::testing;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// One line per step: "READ", then the title, artist, whether there is a picture and the cover's
// third byte, or "READ!" and the error; "WRITE" or "WRITE!" and the error.
TEST(HostileTagsProbe, ReadThenWrite) {
    const std::string file = probe_arg();
    if (file.empty()) GTEST_SKIP() << "run by HostileTags, in a process of its own";
    if (auto tags = read_file_tags(file)) {
        const std::string cover = tags->cover.value_or("");
        std::cout << "READ\t" << tags->fields.title.value_or("") << '\t'
                  << tags->fields.artist.value_or("") << '\t' << tags->fields.has_artwork << '\t'
                  << (cover.size() > 2 ? int(uint8_t(cover[2])) : -1) << std::endl;
    } else {
        std::cout << "READ!\t" << tags.error().text() << std::endl;
    }
    TagPatch patch;
    patch.title = "Changed";
    if (auto st = write_file_tags(file, patch, CoverInstruction::follow_patch()))
        std::cout << "WRITE" << std::endl;
    else
        std::cout << "WRITE!\t" << st.error().text() << std::endl;
    print_probe_peak();
}

// Undoes an earlier edit of the probe's file, whose backup holds the title "Before" and no other
// field: "UNDO", or "UNDO!" and the error.
TEST(HostileTagsProbe, Undo) {
    const std::string file = probe_arg();
    if (file.empty()) GTEST_SKIP() << "run by HostileTags, in a process of its own";
    Backup backup;
    backup.fields.title = "Before";
    if (auto st = restore_file_tags(file, backup, std::nullopt))
        std::cout << "UNDO" << std::endl;
    else
        std::cout << "UNDO!\t" << st.error().text() << std::endl;
    print_probe_peak();
}

std::string line_of(const std::string& out, const std::string& head) {
    const size_t at = out.find("\n" + head);
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

struct HostileCase {
    std::string name;
    std::string codec;
    std::map<std::string, std::string> tags;
    std::function<void(const fs::path&)> spoil;
    std::string read;   // the READ line expected, or the start of the READ! line
    std::string write;  // a part of the WRITE! and UNDO! lines expected, or "WRITE" for a save
    double cpu_seconds = 3;
    uint64_t peak_bytes = 200 * kMiB;
};

void cut_in_half(const fs::path& f) {
    fs::resize_file(f, fs::file_size(f) / 2);
}

// `mp3` (without a tag) behind an ID3v2.3 tag of these frames, unsynchronised or not.
void put_id3_frames(const fs::path& mp3, const std::vector<Id3Frame>& frames, bool unsync) {
    write_file(mp3, id3v2_tag_bytes(frames, {3, false, false, unsync}) + file_bytes(mp3));
}

TEST(HostileTags, ReadWhatCanBeReadAndRefuseOnlyAnUnsafeSave) {
    const std::vector<HostileCase> cases = {
        {"nested boxes.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { nest_mp4_boxes(f, 70000); },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "nested too deeply"},
        {"huge frame.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) { put_huge_id3_frame(f, "Big Frame", 200 * kMiB); },
         "READ\tBig Frame\t\t0\t-1",
         "larger than can be changed safely"},
        // The front cover is the sixth picture, its third byte 5.
        {"booklet.flac",
         "-c:a flac",
         {{"title", "Booklet"}},
         [](const fs::path& f) { add_flac_pictures(f, 12, 15 * kMiB, 5); },
         "READ\tBooklet\t\t1\t5",
         "larger than can be changed safely",
         10},
        {"cut.aiff",
         "-c:a pcm_s16be",
         {{"title", "Cut Title"}},
         cut_in_half,
         "READ\tCut Title\t\t0\t-1",
         "cut short"},
        {"cut.wav",
         "-c:a pcm_s16le",
         {{"title", "Cut Title"}},
         cut_in_half,
         "READ\tCut Title\t\t0\t-1",
         "cut short"},
        {"long comment.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) {
             add_mp4_item(f,
                          "\xA9"
                          "cmt",
                          100 * kMiB);
         },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "larger than can be changed safely"},
        {"huge cover.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { add_mp4_item(f, "covr", 100 * kMiB); },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "larger than can be changed safely"},
        {"many tracks.m4a",
         "-c:a aac -b:a 64k",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { add_mp4_boxes(f, "trak", 70000); },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "too many boxes",
         8},
        {"long comment.ogg",
         "-c:a libvorbis",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) { grow_ogg_comment(f, 100 * kMiB); },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "larger than can be changed safely",
         8},
        // Pages whose version byte is not 0, which the tag component reads all the same: the
        // bound on the comment holds for them too.
        {"long comment, pages of another version.ogg",
         "-c:a libvorbis",
         {{"title", "Seed"}, {"artist", "Seed Artist"}},
         [](const fs::path& f) {
             grow_ogg_comment(f, 100 * kMiB);
             std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
             for (uint64_t at = 0;;) {
                 char h[27 + 255];
                 io.seekg(static_cast<std::streamoff>(at));
                 if (!io.read(h, 27) || std::string_view(h, 4) != "OggS") break;
                 const auto segments = static_cast<uint8_t>(h[26]);
                 if (!io.read(h + 27, segments)) break;
                 uint64_t body = 0;
                 for (unsigned i = 0; i < segments; ++i) body += static_cast<uint8_t>(h[27 + i]);
                 io.seekp(static_cast<std::streamoff>(at + 4));
                 io.put('\x01');
                 at += 27 + segments + body;
             }
         },
         "READ\tSeed\tSeed Artist\t0\t-1",
         "larger than can be changed safely",
         8},
        {"illustrated chapters.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) { put_illustrated_chapters(f, "Chapters", "Podcast", 90, 200000); },
         "READ\tChapters\t\t0\t-1",
         "WRITE",
         10},
        // The component stops at each frame of no bytes; it is shown the tag without them up to
        // a bound, past which the artist stays unseen and a save that would drop it is refused.
        {"many empty frames.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) {
             std::vector<Id3Frame> frames = {{"TIT2", id3_text("Seed")}};
             frames.insert(frames.end(), 200000, Id3Frame{"TXXX", ""});
             frames.push_back({"TPE1", id3_text("Seed Artist")});
             put_id3_frames(f, frames, false);
         },
         "READ\tSeed\t\t0\t-1",
         "would have dropped"},
        // An unsynchronised tag is walked decoded to find its empty frames: a picture of 0xFF
        // bytes, each stored as two, after one.
        {"unsynchronised empty frame.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) {
             put_id3_frames(f,
                            {{"TIT2", id3_text("Seed")},
                             {"TXXX", ""},
                             {"TPE1", id3_text("Seed Artist")},
                             {"APIC", std::string("\0image/jpeg\0\x03\0", 14) +
                                          std::string(8 * kMiB, '\xFF')}},
                            true);
         },
         "READ\tSeed\tSeed Artist\t1\t255",
         "WRITE",
         10},
        {"8 MB of frame syncs.mp3",
         "-c:a libmp3lame -b:a 64k -id3v2_version 0",
         {},
         [](const fs::path& f) {
             std::string syncs;
             for (int i = 0; i < 2 << 20; ++i) syncs += "\xFF\xFB\x90\x64";
             std::ofstream(f, std::ios::binary | std::ios::trunc) << syncs;
         },
         "READ!\tCan't read tags: not a recognised audio file",
         "Can't read tags: "},
        {"reserved as data.mp3",
         "-c:a libmp3lame -b:a 64k -write_xing 0",
         {{"title", "Seed"}},
         [](const fs::path& f) { append_written_zeros(f, 192 * kMiB); },
         "READ\tSeed\t\t0\t-1",
         "unfinished download"},
        // ADTS carries an MP3's tag, at its start: the hole after the frames is never read,
        // though a save copies the whole file and moves it along by the new tag's size.
        {"reserved.aac",
         "-c:a aac -b:a 64k -f adts",
         {},
         [](const fs::path& f) { grow_with_hole(f, 256 * kMiB); },
         "READ\t\t\t0\t-1",
         "WRITE",
         10},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = t / c.name;
        ASSERT_NO_FATAL_FAILURE(make_audio(file, c.tags, c.codec, "sine=f=440:d=4"));
        c.spoil(file);
        struct stat was {};
        ASSERT_EQ(::stat(file.c_str(), &was), 0);
        const ProbeRun run = run_probe("HostileTagsProbe.ReadThenWrite", file.string());
        if (!run.exited) {
            ADD_FAILURE() << "the reading ended by a signal\n" << run.out;
            fs::remove(file);
            continue;
        }
        const std::string read = line_of(run.out, "READ");
        EXPECT_EQ(read.substr(0, c.read.size()), c.read) << run.out;
        const std::string write = line_of(run.out, "WRITE");
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        if (c.write == "WRITE") {
            EXPECT_EQ(write, c.write) << run.out;
            EXPECT_NE(now.st_ino, was.st_ino) << "the song was not replaced";
            const auto tags = read_file_tags(file);
            ASSERT_TRUE(tags) << tags.error().text();
            EXPECT_EQ(tags->fields.title, "Changed");
        } else {
            EXPECT_NE(write.find(c.write), std::string::npos) << run.out;
            EXPECT_EQ(now.st_size, was.st_size);
            EXPECT_EQ(now.st_ino, was.st_ino) << "the song was replaced";
        }
        EXPECT_LT(run.cpu_seconds, c.cpu_seconds);
        EXPECT_LT(run.peak_rss_bytes, c.peak_bytes) << "peak memory of the reading process";

        // An undo reads and writes the file the same way, in a process of its own.
        const ProbeRun undo = run_probe("HostileTagsProbe.Undo", file.string());
        ASSERT_TRUE(undo.exited) << "the undo ended by a signal\n" << undo.out;
        const std::string undone = line_of(undo.out, "UNDO");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        if (c.write == "WRITE") {
            EXPECT_EQ(undone, "UNDO") << undo.out;
            const auto tags = read_file_tags(file);
            ASSERT_TRUE(tags) << tags.error().text();
            EXPECT_EQ(tags->fields.title, "Before");
        } else {
            EXPECT_NE(undone.find(c.write), std::string::npos) << undo.out;
            EXPECT_EQ(after.st_size, now.st_size);
            EXPECT_EQ(after.st_ino, now.st_ino) << "the song was replaced by the undo";
        }
        EXPECT_LT(undo.cpu_seconds, c.cpu_seconds);
        EXPECT_LT(undo.peak_rss_bytes, c.peak_bytes) << "peak memory of the undoing process";
        fs::remove(file);
    }
}

}  // namespace
}  // namespace zunavo
