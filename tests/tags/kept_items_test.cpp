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

struct Frame {
    std::string id;
    std::string body;
};

// A text frame's body: Latin-1, as version 2.3 writers store it.
std::string text(const std::string& latin1) {
    return std::string(1, '\0') + latin1;
}

std::string be32_bytes(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}
std::string syncsafe_bytes(uint32_t n) {
    return {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F),
            static_cast<char>(n >> 7 & 0x7F), static_cast<char>(n & 0x7F)};
}

struct TagShape {
    int version = 3;
    bool extended = false;
    bool checksum = false;  // a version 2.3 extended header with its CRC: 10 bytes, not 6
    bool unsync = false;
};

// An ID3v2 tag of these frames, 64 bytes of padding included.
std::string id3v2_tag(const std::vector<Frame>& frames, const TagShape& s) {
    constexpr uint32_t kPadding = 64;
    std::string body;
    if (s.extended && s.version == 3)
        body += s.checksum ? be32_bytes(10) + std::string("\x80\x00", 2) + be32_bytes(kPadding) +
                                 be32_bytes(0x1234)
                           : be32_bytes(6) + std::string(2, '\0') + be32_bytes(kPadding);
    else if (s.extended)
        body += syncsafe_bytes(6) + std::string("\x01\x00", 2);  // its size counts itself in 2.4
    for (const auto& f : frames) {
        const auto n = static_cast<uint32_t>(f.body.size());
        body += f.id + (s.version == 3 ? be32_bytes(n) : syncsafe_bytes(n)) + std::string(2, '\0') +
                f.body;
    }
    body += std::string(kPadding, '\0');
    if (s.unsync) {
        std::string out;
        for (char c : body) {
            out += c;
            if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
        }
        body = out;
    }
    const char flags = static_cast<char>((s.extended ? 0x40 : 0) | (s.unsync ? 0x80 : 0));
    return std::string("ID3") + static_cast<char>(s.version) + '\0' + flags +
           syncsafe_bytes(static_cast<uint32_t>(body.size())) + body;
}

// The plain file's audio, without the tag the encoder put before it.
std::string audio_of(const std::string& ext) {
    const std::string bytes = file_bytes(plain_audio_dir() / ("plain." + ext));
    if (bytes.compare(0, 3, "ID3") != 0) return bytes;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(bytes[i]) & 0x7F);
    return bytes.substr(10 + size);
}

scanner::ScannedSong scanned(const fs::path& p) {
    scanner::ArtworkContext ctx(p.parent_path() / "art");
    return scanner::read_song_file(p.string(), p.parent_path().string(), ctx);
}

const std::vector<Frame> kWords = {{"TIT2", text("Title A")},
                                   {"TPE1", text("Artist B")},
                                   {"TALB", text("Album \xFF")},  // ÿ: unsynchronised as FF 00
                                   {"TCON", text("Rock")}};

// A tag with an extended header, unsynchronised or not: the editor reads what the scan lists,
// and a genre-only edit keeps every other word, in MP3 and ADTS files alike.
TEST(KeptItems, TagsWithAnExtendedHeaderReadAsListedAndAnEditKeepsThem) {
    const struct {
        const char* name;
        TagShape shape;
    } cases[] = {
        {"2.3, extended header", {3, true, false, false}},
        {"2.3, extended header with checksum", {3, true, true, false}},
        {"2.3, unsynchronised, extended header", {3, true, false, true}},
        {"2.3, unsynchronised, extended header with checksum", {3, true, true, true}},
        {"2.4, extended header", {4, true, false, false}},
    };
    TempDir dir;
    for (const char* ext : {"mp3", "aac"}) {
        const std::string audio = audio_of(ext);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " ." + ext);
            const fs::path song = dir / (std::string("song.") + ext);
            write_file(song, id3v2_tag(kWords, c.shape) + audio);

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
    add_aiff_chunks(song, {{"ID3 ", id3v2_tag(kWords, {3, true, false, false})}});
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
        std::vector<Frame> frames;
        TagPatch patch;
        bool refused;
    } cases[] = {
        // Version 2.4 has no such frame: the component drops it when it saves a 2.3 tag.
        {"a volume adjustment frame",
         {{"TIT2", text("Title A")}, {"RVAD", rvad}, {"TPE1", text("Artist B")}},
         TagPatch{.genre = "Jazz"},
         true},
        // The component stops reading at a frame of no bytes: the artist after it is unseen.
        {"words after an empty frame",
         {{"TIT2", text("Title A")}, {"TXXX", ""}, {"TPE1", text("Artist B")}},
         TagPatch{.genre = "Jazz"},
         true},
        {"a second title, with the title edited",
         {{"TIT2", text("Title A")}, {"TIT2", text("Title B")}, {"TPE1", text("Artist B")}},
         TagPatch{.title = "New"},
         false},
    };
    TempDir dir;
    const std::string audio = audio_of("mp3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = dir / "song.mp3";
        write_file(song, id3v2_tag(c.frames, {}) + audio);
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
