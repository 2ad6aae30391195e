// An edit reads the tag as the library does and never saves one that loses what it did not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "scanner/artwork.h"
#include "scanner/song_reader.h"
#include "support/aiff_chunks.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/id3v2_census.h"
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

// The frames of the ID3v2 tag at the file's start, by name, counted apart from the component.
std::map<std::string, int> leading_frames(const fs::path& p) {
    const std::string bytes = file_bytes(p);
    return count_leading_id3v2_frames(bytes.size(),
                                      [&](uint64_t pos, uint8_t* out, size_t n) {
                                          if (pos >= bytes.size()) return size_t{0};
                                          n = std::min<size_t>(n, bytes.size() - pos);
                                          std::copy_n(bytes.data() + pos, n, out);
                                          return n;
                                      })
        .frames;
}

// A tag with an empty frame (a frame header of no bytes) among its frames: the component stops
// reading there, but the editor shows every word the library lists, a genre-only edit keeps the
// words, comment and picture after it, and only the empty frame goes.
TEST(KeptItems, TagsWithAnEmptyFrameReadAsListedAndAnEditKeepsEveryFrame) {
    const Id3Frame empty{"TXXX", ""};
    const Id3Frame title{"TIT2",
                         id3_text("Title \xFF")};  // ends in 0xFF: FF 00 when unsynchronised
    const std::vector<Id3Frame> rest = {
        {"TPE1", id3_text("Artist B")},
        {"TALB", id3_text("Album \xFF")},
        {"COMM", std::string("\0eng\0A comment", 14)},
        {"APIC", std::string("\0image/png\0\x03\0", 13) + png_bytes()},
        {"TCON", id3_text("Rock")},
    };
    const auto frames = [&](std::vector<size_t> empty_at, const std::string& priv) {
        std::vector<Id3Frame> out = {title};
        if (!priv.empty()) out.push_back({"PRIV", priv});
        out.insert(out.end(), rest.begin(), rest.end());
        for (const size_t at : empty_at)  // ascending: each index is where the frame ends up
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), empty);
        return out;
    };
    const struct {
        const char* name;
        Id3Shape shape;
        std::vector<size_t> empty_at;  // indexes of the empty frames among the frames
        std::string priv = {};         // a private frame after the title, when not empty
    } cases[] = {
        {"2.3, one empty frame", {3, false, false, false}, {1}},
        {"2.4, one empty frame", {4, false, false, false}, {1}},
        {"2.3, empty frame first", {3, false, false, false}, {0}},
        {"2.3, several empty frames", {3, false, false, false}, {1, 3, 5}},
        {"2.4, empty frames side by side", {4, false, false, false}, {1, 2}},
        {"2.3, extended header", {3, true, false, false}, {1}},
        {"2.3, extended header with checksum", {3, true, true, false}, {2}},
        {"2.4, extended header", {4, true, false, false}, {1, 4}},
        {"2.3, unsynchronised", {3, false, false, true}, {1}},
        {"2.3, unsynchronised, several", {3, false, false, true}, {1, 3, 6}},
        {"2.3, unsynchronised, extended header", {3, true, false, true}, {1}},
        {"2.3, empty frame last, before the padding", {3, false, false, false}, {6}},
        // Runs of 0xFF, each stored as FF 00, before the empty frame: odd and even offsets.
        {"2.3, unsynchronised, 0xFF bytes before",
         {3, false, false, true},
         {2},
         std::string("a\0", 2) + std::string(100000, '\xFF')},
        {"2.3, unsynchronised, 0xFF bytes before, shifted by one",
         {3, false, false, true},
         {2},
         std::string("ab\0", 3) + std::string(100000, '\xFF')},
    };
    TempDir dir;
    fs::create_directories(dir / "art");  // where the scan keeps the covers it finds
    for (const char* ext : {"mp3", "aac"}) {
        const std::string audio = audio_without_tag(ext);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " ." + ext);
            const fs::path song = dir / (std::string("song.") + ext);
            write_file(song, id3v2_tag_bytes(frames(c.empty_at, c.priv), c.shape) + audio);

            const auto listed = scanned(song);
            EXPECT_EQ(listed.title, "Title ÿ");
            EXPECT_EQ(listed.artist, "Artist B");
            EXPECT_EQ(listed.album, "Album ÿ");
            EXPECT_EQ(listed.genre, "Rock");
            EXPECT_TRUE(listed.artwork_path) << "the picture after the empty frame is listed";
            auto read = read_file_tags(song);
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->fields.title, listed.title);
            EXPECT_EQ(read->fields.artist, listed.artist);
            EXPECT_EQ(read->fields.album, listed.album);
            EXPECT_EQ(read->fields.genre, listed.genre);
            EXPECT_TRUE(read->fields.has_artwork);
            EXPECT_EQ(read->cover, png_bytes());

            TagPatch genre;
            genre.genre = "Jazz";
            const auto written = write_file_tags(song, genre, CoverInstruction::follow_patch());
            ASSERT_TRUE(written) << written.error().text();
            const auto relisted = scanned(song);
            EXPECT_EQ(relisted.title, "Title ÿ");
            EXPECT_EQ(relisted.artist, "Artist B");
            EXPECT_EQ(relisted.album, "Album ÿ");
            EXPECT_EQ(relisted.genre, "Jazz");
            EXPECT_TRUE(relisted.artwork_path);
            read = read_file_tags(song);
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->cover, png_bytes());
            const auto kept = leading_frames(song);
            for (const char* id : {"TIT2", "TPE1", "TALB", "COMM", "APIC", "TCON"})
                EXPECT_EQ(kept.count(id) ? kept.at(id) : 0, 1) << id;
            EXPECT_EQ(kept.contains("PRIV"), !c.priv.empty());
            EXPECT_FALSE(kept.contains("TXXX")) << "the empty frame carried nothing";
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

// A WAV file with this chunk added at its end, and the RIFF size mended.
void add_wav_chunk(const fs::path& file, const std::string& id, const std::string& data) {
    std::string bytes = file_bytes(file);
    const auto le32 = [](uint32_t n) {
        return std::string{static_cast<char>(n), static_cast<char>(n >> 8),
                           static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    };
    bytes += id + le32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2) bytes += '\0';
    bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
    write_file(file, bytes);
}

// An empty frame in the ID3 chunk of a WAV or AIFF file: the editor shows the words after it as
// the library lists them; the chunk, written anew at another size inside the file, is not
// counted apart from the component, so the save is refused in words.
TEST(KeptItems, AnId3ChunkWithAnEmptyFrameReadsAsListedAndRefusesASave) {
    const std::string tag = id3v2_tag_bytes(
        {{"TIT2", id3_text("Title A")}, {"TXXX", ""}, {"TPE1", id3_text("Artist B")}}, {});
    TempDir dir;
    for (const char* ext : {"wav", "aiff"}) {
        SCOPED_TRACE(ext);
        const fs::path song = copy_plain(dir.path(), "song", ext);
        if (std::string(ext) == "wav")
            add_wav_chunk(song, "ID3 ", tag);
        else
            add_aiff_chunks(song, {{"ID3 ", tag}});
        const std::string before = file_bytes(song);
        const auto listed = scanned(song);
        EXPECT_EQ(listed.artist, "Artist B");
        const auto read = read_file_tags(song);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->fields.title, listed.title);
        EXPECT_EQ(read->fields.artist, listed.artist);
        TagPatch genre;
        genre.genre = "Jazz";
        const auto written = write_file_tags(song, genre, CoverInstruction::follow_patch());
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().text().find("empty frame"), std::string::npos)
            << written.error().text();
        EXPECT_EQ(file_bytes(song), before);
    }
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
        // The component stops reading at a frame of no bytes; it is shown the tag without it,
        // up to a bound on how many are taken out: past it, the artist after them is unseen.
        {"words after more empty frames than are taken out",
         [] {
             std::vector<Id3Frame> frames = {{"TIT2", id3_text("Title A")}};
             frames.insert(frames.end(), 65, Id3Frame{"TXXX", ""});
             frames.push_back({"TPE1", id3_text("Artist B")});
             return frames;
         }(),
         TagPatch{.genre = "Jazz"}, true},
        {"words after an empty frame",
         {{"TIT2", id3_text("Title A")}, {"TXXX", ""}, {"TPE1", id3_text("Artist B")}},
         TagPatch{.genre = "Jazz"},
         false},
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
