// An edit reads the tag as the library does and never saves one that loses what it did not touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/artwork.h"
#include "scanner/song_reader.h"
#include "support/aiff_chunks.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

scanner::ScannedSong scanned(const fs::path& p) {
    scanner::ArtworkContext ctx(p.parent_path() / "art");
    return scanner::read_song_file(p.string(), p.parent_path().string(), ctx);
}

const std::vector<Id3Frame> kWords = {
    {"TIT2", id3_text("Title A")},
    {"TPE1", id3_text("Artist B")},
    {"TALB", id3_text("Album \xFF")},  // ÿ: unsynchronised as FF 00
    {"TCON", id3_text("Rock")}};

// A tag with an extended header, unsynchronised or not: the editor reads what the scan lists,
// and a genre-only edit keeps every other word, in MP3 and ADTS files alike.
TEST(KeptItems, TagsWithAnExtendedHeaderReadAsListedAndAnEditKeepsThem) {
    const struct {
        const char* name;
        Id3Shape shape;
    } cases[] = {
        {"2.3, extended header", {3, true, false, false}},
        {"2.3, extended header with checksum", {3, true, true, false}},
        {"2.3, unsynchronised, extended header", {3, true, false, true}},
        {"2.3, unsynchronised, extended header with checksum", {3, true, true, true}},
        {"2.4, extended header", {4, true, false, false}},
    };
    TempDir dir;
    for (const char* ext : {"mp3", "aac"}) {
        const std::string audio = audio_without_tag(ext);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " ." + ext);
            const fs::path song = dir / (std::string("song.") + ext);
            write_file(song, id3v2_tag_bytes(kWords, c.shape) + audio);

            const auto listed = scanned(song);
            EXPECT_EQ(listed.title, "Title A");
            EXPECT_EQ(listed.album, "Album ÿ");
            auto read = read_file_tags(song);
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->fields.title, listed.title);
            EXPECT_EQ(read->fields.artist, listed.artist);
            EXPECT_EQ(read->fields.album, listed.album);
            EXPECT_EQ(read->fields.genre, listed.genre);

            TagPatch genre;
            genre.genre = "Jazz";
            const auto written = write_file_tags(song, genre, CoverInstruction::follow_patch());
            ASSERT_TRUE(written) << written.error().text();
            read = read_file_tags(song);
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->fields.title, "Title A");
            EXPECT_EQ(read->fields.artist, "Artist B");
            EXPECT_EQ(read->fields.album, "Album ÿ");
            EXPECT_EQ(read->fields.genre, "Jazz");
            const auto relisted = scanned(song);
            EXPECT_EQ(relisted.title, "Title A");
            EXPECT_EQ(relisted.artist, "Artist B");
            EXPECT_EQ(relisted.genre, "Jazz");
            const std::string after = file_bytes(song);
            ASSERT_GE(after.size(), audio.size());
            EXPECT_TRUE(after.compare(after.size() - audio.size(), audio.size(), audio) == 0)
                << "the audio after the tag is unchanged";
        }
    }
}

// An ID3 chunk inside an AIFF file with the same header reads as listed; the library would write
// the chunk anew at another size inside the file, so the save is refused in words.
TEST(KeptItems, AnAiffId3ChunkWithAnExtendedHeaderReadsAndRefusesASave) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "aiff");
    add_aiff_chunks(song, {{"ID3 ", id3v2_tag_bytes(kWords, {3, true, false, false})}});
    const std::string before = file_bytes(song);
    const auto read = read_file_tags(song);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->fields.title, "Title A");
    EXPECT_EQ(read->fields.title, scanned(song).title);
    TagPatch genre;
    genre.genre = "Jazz";
    const auto written = write_file_tags(song, genre, CoverInstruction::follow_patch());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text().find("extended header"), std::string::npos)
        << written.error().text();
    EXPECT_EQ(file_bytes(song), before);
}

// Where the tag component would save a tag without something it was given, the save is refused
// in words and the song keeps every byte; a frame the edit replaces may go.
TEST(KeptItems, ASaveThatWouldLoseAnUntouchedItemIsRefused) {
    const std::string rvad = std::string("\x03\x10", 2) + std::string(8, '\x01');
    const struct {
        const char* name;
        std::vector<Id3Frame> frames;
        TagPatch patch;
        bool refused;
    } cases[] = {
        // Version 2.4 has no such frame: the component drops it when it saves a 2.3 tag.
        {"a volume adjustment frame",
         {{"TIT2", id3_text("Title A")}, {"RVAD", rvad}, {"TPE1", id3_text("Artist B")}},
         TagPatch{.genre = "Jazz"},
         true},
        // A free-text date has no 2.4 counterpart either; the year beside it is kept as a date.
        {"a free-text recording date",
         {{"TIT2", id3_text("Title A")},
          {"TYER", id3_text("2001")},
          {"TRDA", id3_text("4th-7th June 2001")}},
         TagPatch{.genre = "Jazz"},
         true},
        // The component stops reading at a frame of no bytes: the artist after it is unseen.
        {"words after an empty frame",
         {{"TIT2", id3_text("Title A")}, {"TXXX", ""}, {"TPE1", id3_text("Artist B")}},
         TagPatch{.genre = "Jazz"},
         true},
        {"a second title, with the title edited",
         {{"TIT2", id3_text("Title A")},
          {"TIT2", id3_text("Title B")},
          {"TPE1", id3_text("Artist B")}},
         TagPatch{.title = "New"},
         false},
    };
    TempDir dir;
    const std::string audio = audio_without_tag("mp3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = dir / "song.mp3";
        write_file(song, id3v2_tag_bytes(c.frames, {}) + audio);
        const std::string before = file_bytes(song);
        const auto written = write_file_tags(song, c.patch, CoverInstruction::follow_patch());
        if (c.refused) {
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().text().find("left as it was"), std::string::npos)
                << written.error().text();
            EXPECT_EQ(file_bytes(song), before) << "the song keeps every byte";
        } else {
            ASSERT_TRUE(written) << written.error().text();
            EXPECT_EQ(scanned(song).artist, "Artist B");
        }
    }
}

}  // namespace
}  // namespace zunavo
