/*
 * Checks write_file_tags and read_file_tags on real audio files: the tests put ffmpeg-made files
 * into temporary folders of their own, write patches to them and compare what the reader gives
 * back. Where the reader's view isn't enough, rendered_frames, riff_chunk and id3_chunk_texts look
 * at frames and chunks directly, through TagLib or byte by byte. Several tests first seed a file
 * with TagLib, in a block that closes it before the code under test opens it. The tests share only
 * the plain fixtures, so they don't depend on each other's order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <map>

#include "support/aiff_chunks.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Each extension needs an entry in the codec table of plain_audio_dir: copy_plain copies "plain."
// plus the extension, and copy_file throws when that file doesn't exist.
const char* const kFormats[] = {"mp3", "flac", "m4a", "ogg", "opus", "wav", "aiff", "wv", "aac"};

// Some values are deliberately not in their stored form: the title is padded, the track has a
// leading zero and the lyrics end in a newline. The image goes in as a path, so it must exist when
// a patch like this is written.
TagPatch full_patch(const fs::path& image) {
    TagPatch p;
    p.title = "  Kanmani Anbodu  ";
    p.artist = "இளையராஜா & Kamal";
    p.album = "Guna";
    p.album_artist = "Various";
    p.composer = "Ilaiyaraaja";
    p.genre = "Film";
    p.year = "1991";
    p.track = "03";
    p.disc = "2";
    p.lyrics = "[00:01.00] first line\nsecond line\n";
    p.artwork_path = image.string();
    return p;
}

// Runs the same round trip on every format: write all fields and a cover, read them, clear
// everything, read again. Both halves use one file, so the clearing works on tags that the writer
// itself made.
TEST(TagFile, WritesAndReadsBackEveryFieldInEachFormat) {
    TempDir dir;
    const fs::path image = dir / "cover.png";
    write_file(image, png_bytes());
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const fs::path song = copy_plain(dir.path(), "song", ext);
        ASSERT_TRUE(write_file_tags(song, full_patch(image), CoverInstruction::follow_patch()));
        auto read = read_file_tags(song);
        ASSERT_TRUE(read) << read.error().text();
        TagFields want;
        // What is expected is the normalised form of full_patch: the title loses its outer spaces,
        // "03" reads as 3, and the lyrics lose the final newline but keep the one between their
        // lines.
        want.title = "Kanmani Anbodu";
        want.artist = "இளையராஜா & Kamal";
        want.album = "Guna";
        want.album_artist = "Various";
        want.composer = "Ilaiyaraaja";
        want.genre = "Film";
        want.year = 1991;
        want.track = 3;
        want.disc = 2;
        want.lyrics = "[00:01.00] first line\nsecond line";
        want.has_artwork = true;
        EXPECT_EQ(tag_fields_to_json(read->fields), tag_fields_to_json(want));
        EXPECT_EQ(read->cover, png_bytes());

        // Empty texts remove every field; clearing removes the cover.
        TagPatch clear;
        // A lone space, rather than an empty string, also shows that a text is trimmed before it
        // is judged empty. An unset field would leave the old value in place instead.
        for (auto* f :
             {&clear.title, &clear.artist, &clear.album, &clear.album_artist, &clear.composer,
              &clear.genre, &clear.year, &clear.track, &clear.disc, &clear.lyrics})
            *f = " ";
        clear.clear_artwork = true;
        clear.artwork_path = "/no/such/image";  // never read when clearing
        ASSERT_TRUE(write_file_tags(song, clear, CoverInstruction::follow_patch()));
        read = read_file_tags(song);
        ASSERT_TRUE(read);
        // A default TagFields has no texts, no numbers and no artwork, so any field that survived
        // the clearing in this format makes the two sides differ.
        EXPECT_EQ(tag_fields_to_json(read->fields), tag_fields_to_json(TagFields{}));
        EXPECT_FALSE(read->cover);
    }
}

// Every frame of the ID3v2 tag rendered, by frame id and position among frames of that id.
std::map<std::string, std::string> rendered_frames(const fs::path& p) {
    // The file must have an ID3v2 tag, as the pointer from ID3v2Tag() is used unchecked. The
    // rendered bytes are copied into strings, so the result outlives the file object.
    TagLib::MPEG::File f(p.c_str());
    std::map<std::string, std::string> out;
    std::map<std::string, int> seen;
    for (auto* frame : f.ID3v2Tag()->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        const auto bytes = frame->render();
        // The counter for an id starts at 0, so two TXXX frames become "TXXX#0" and "TXXX#1"; with
        // the id alone as key, the second would overwrite the first. The size is passed because
        // rendered frames can contain zero bytes.
        out[id + "#" + std::to_string(seen[id]++)] = std::string(bytes.data(), bytes.size());
    }
    return out;
}

// Seeds a version 2.3 tag with many kinds of frame plus an ID3v1 tag, edits the title alone, and
// then requires that nothing but TIT2 has changed.
TEST(TagFile, AnId3v23TagKeepsItsVersionAndEveryUntouchedFrame) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "mp3");
    {
        using namespace TagLib;
        MPEG::File f(song.c_str());
        auto* tag = f.ID3v2Tag(true);
        tag->setTitle("Old title");
        tag->setArtist(String("Ilaiyaraaja இசை", String::UTF8));
        // The frames are created with new and never deleted here, because addFrame hands them over
        // to the tag, which frees them.
        auto* txxx = new ID3v2::UserTextIdentificationFrame();
        txxx->setDescription("MOOD");
        txxx->setText("calm");
        tag->addFrame(txxx);
        auto* pic = new ID3v2::AttachedPictureFrame();
        // A back cover, not a front one, serves two later checks: the reader falls back to it when
        // there is no front cover, and clearing the artwork must leave it alone.
        pic->setType(ID3v2::AttachedPictureFrame::BackCover);
        pic->setMimeType("image/jpeg");
        pic->setPicture(ByteVector("back-cover-bytes"));
        tag->addFrame(pic);
        auto* popm = new ID3v2::PopularimeterFrame();
        popm->setEmail("someone@example.org");
        popm->setRating(196);
        popm->setCounter(7);
        tag->addFrame(popm);
        auto* uslt = new ID3v2::UnsynchronizedLyricsFrame();
        uslt->setLanguage("eng");
        uslt->setText("la la la");
        tag->addFrame(uslt);
        auto* comm = new ID3v2::CommentsFrame();
        comm->setLanguage("eng");
        comm->setText("a comment");
        tag->addFrame(comm);
        auto* priv = new ID3v2::PrivateFrame();
        priv->setOwner("org.example.private");
        priv->setData(ByteVector("\x01\x02\x03", 3));
        tag->addFrame(priv);
        f.ID3v1Tag(true)->setTitle("v1 title");
        f.ID3v1Tag()->setArtist("v1 artist");
        // Version 2.3 is asked for explicitly, as the test is about keeping it. DoNotDuplicate
        // stops TagLib from filling blank fields of one tag from the other, so the two tags hold
        // just what was set above.
        ASSERT_TRUE(f.save(MPEG::File::AllTags, File::StripNone, ID3v2::v3, File::DoNotDuplicate));
    }
    const std::string before = file_bytes(song);
    auto frames_before = rendered_frames(song);

    TagPatch p;
    p.title = "Nouveau titre é";
    ASSERT_TRUE(write_file_tags(song, p, CoverInstruction::follow_patch()));

    const std::string after = file_bytes(song);
    // The header starts with "ID3" at offsets 0 to 2, and the byte at offset 3 is the major
    // version.
    EXPECT_EQ(after.substr(3, 1), "\x03") << "the tag is still ID3v2.3";
    // An ID3v1 tag is always the last 128 bytes of a file, so comparing the tails works even
    // though the tag at the front may have changed size.
    EXPECT_EQ(after.substr(after.size() - 128), before.substr(before.size() - 128))
        << "the ID3v1 tag is byte-identical";
    auto frames_after = rendered_frames(song);
    // The title frame has to differ; it is then taken out of both maps so that all the others can
    // be compared byte for byte.
    EXPECT_NE(frames_after["TIT2#0"], frames_before["TIT2#0"]);
    frames_before.erase("TIT2#0");
    frames_after.erase("TIT2#0");
    EXPECT_EQ(frames_after, frames_before);
    // The count catches a frame missing from both maps, which the equality above would let
    // through.
    EXPECT_EQ(frames_after.size(), 7u);  // TPE1, TXXX, APIC, POPM, USLT, COMM, PRIV

    const auto read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.title, "Nouveau titre é");
    EXPECT_EQ(read->fields.artist, "Ilaiyaraaja இசை");
    EXPECT_TRUE(read->fields.has_artwork);
    EXPECT_EQ(read->cover, "back-cover-bytes") << "no front cover: the first picture";

    // Clearing the cover removes front covers only: the back cover stays.
    TagPatch clear;
    clear.clear_artwork = true;
    ASSERT_TRUE(write_file_tags(song, clear, CoverInstruction::follow_patch()));
    // Only TIT2#0 was erased from frames_before, so the original picture frame is still there to
    // compare with. If the picture were gone, the lookup would give an empty string and the check
    // would fail.
    EXPECT_EQ(rendered_frames(song)["APIC#0"], frames_before["APIC#0"]);
}

// The payload of the first RIFF chunk of this id inside a LIST of this type, or of the chunk.
std::string riff_chunk(const std::string& bytes, const std::string& id) {
    // Starts at 12 to skip "RIFF", the four-byte size and the form type. Only top-level ids are
    // compared, so a LIST comes back whole, with its list type as the first four bytes.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string chunk_id = bytes.substr(at, 4);
        // The size is little-endian. Each byte goes through uint8_t first, since a plain char may
        // be signed and a value from 0x80 up would otherwise set all the higher bits.
        const uint32_t size = static_cast<uint8_t>(bytes[at + 4]) |
                              static_cast<uint8_t>(bytes[at + 5]) << 8 |
                              static_cast<uint8_t>(bytes[at + 6]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 7])) << 24;
        if (chunk_id == id) return bytes.substr(at + 8, size);
        // Chunks are padded to an even length and the padding isn't counted in their size: a
        // payload of 5 bytes moves on by 8 + 5 + 1 = 14. Without the last term, every header after
        // an odd chunk would be read one byte early.
        at += 8 + size + (size & 1);
    }
    // A missing chunk and an empty one give the same result, so callers that need the chunk check
    // that it isn't empty.
    return {};
}

TEST(TagFile, WavWritesItsId3ChunkAndKeepsTheInfoList) {
    TempDir dir;
    const fs::path song = dir / "song.wav";
    // ffmpeg copies the audio stream as it is and puts the two metadata values into the INFO list.
    // The paths are in single quotes for the shell, so they must not contain one themselves.
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
        (plain_audio_dir() / "plain.wav").string() +
        "' -metadata title='Info title' -metadata artist='Info artist' -c copy '" + song.string() +
        "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string info_before = riff_chunk(file_bytes(song), "LIST");
    // Makes sure the list is really there; otherwise the later comparison could pass on two empty
    // strings.
    ASSERT_NE(info_before.find("Info title"), std::string::npos);

    // Without an ID3 chunk the INFO list is what is read.
    auto read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.title, "Info title");
    EXPECT_EQ(read->fields.artist, "Info artist");

    TagPatch p;
    p.title = "Id3 title";
    ASSERT_TRUE(write_file_tags(song, p, CoverInstruction::follow_patch()));
    const std::string after = file_bytes(song);
    EXPECT_EQ(riff_chunk(after, "LIST"), info_before);
    // Chunk ids are four characters long, so the trailing space is part of this one.
    EXPECT_FALSE(riff_chunk(after, "ID3 ").empty());
    read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.title, "Id3 title");
    // The patch held only a title. Since the reader turns to the ID3 tag once it has words, the
    // artist would have vanished from view if the write hadn't copied it there.
    EXPECT_EQ(read->fields.artist, "Info artist") << "the new ID3 tag took over the INFO words";
}

// A WAV file from ffmpeg with a title, an artist and an album in its INFO list.
fs::path wav_with_info(const fs::path& dir, const std::string& name) {
    const fs::path song = dir / name;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                            (plain_audio_dir() / "plain.wav").string() +
                            "' -metadata title='Info title' -metadata artist='Info artist' "
                            "-metadata album='Info album' -c copy '" +
                            song.string() + "'";
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns a path.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return song;
}

// The text of the first frame of each id in the file's ID3 chunk, pictures left out.
std::map<std::string, std::string> id3_chunk_texts(const fs::path& song) {
    // Owns whichever file is opened below. The tag belongs to that file, so the file has to live
    // until the frames have been read.
    std::unique_ptr<TagLib::File> file;
    TagLib::ID3v2::Tag* tag = nullptr;
    if (song.extension() == ".wav") {
        auto wav = std::make_unique<TagLib::RIFF::WAV::File>(song.c_str());
        // TagLib returns a tag object here even when the file has no ID3 chunk, so hasID3v2Tag
        // decides, and a file without one gives an empty map.
        tag = wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
        // Moving the pointer hands over ownership but leaves the file object where it is, so tag
        // stays valid.
        file = std::move(wav);
    } else {
        auto aiff = std::make_unique<TagLib::RIFF::AIFF::File>(song.c_str());
        tag = aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
        file = std::move(aiff);
    }
    std::map<std::string, std::string> out;
    if (!tag) return out;
    for (auto* frame : tag->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        // Later frames with an id already seen are skipped. Pictures are left out because this map
        // is for words; the cover is checked through has_artwork.
        if (id != "APIC" && !out.contains(id)) out[id] = frame->toString().to8Bit(true);
    }
    return out;
}

// When a file gets its first words in an ID3 chunk, the words stored elsewhere must be copied in,
// or an edit of one field would hide the rest. Each case states what is read before the edit and
// which frames must be there after it.
TEST(TagFile, WavAndAiffWordsOutsideTheId3ChunkSurviveAOneFieldEdit) {
    TempDir dir;
    struct Case {
        const char* what;
        fs::path song;
        TagFields before;                            // what the editor reads first
        std::map<std::string, std::string> carried;  // what the ID3 chunk then holds beside it
    };
    TagFields info;
    info.title = "Info title", info.artist = "Info artist", info.album = "Info album";
    TagFields info_cover = info;
    info_cover.has_artwork = true;
    TagFields chunks;
    chunks.title = "Chunk title", chunks.artist = "Chunk artist";
    TagFields id3;
    id3.title = "Id3 title";

    // This file has words in INFO and an ID3 chunk with only a picture, so the mere presence of
    // the chunk can't be what decides where words are read from.
    const fs::path cover_only = wav_with_info(dir.path(), "cover_only.wav");
    {
        TagLib::RIFF::WAV::File f(cover_only.c_str());
        auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
        pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        pic->setPicture(TagLib::ByteVector("front-cover-bytes"));
        f.ID3v2Tag()->addFrame(pic);
        // Only the ID3v2 tag is saved, and StripNone keeps the INFO list that this case depends
        // on.
        ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone));
    }
    const fs::path text_aiff = copy_plain(dir.path(), "text", "aiff");
    add_aiff_chunks(text_aiff, {{"NAME", "Chunk title"},
                                {"AUTH", "Chunk artist"},
                                {"ANNO", "A note"},
                                {"(c) ", "2001 Label"}});
    const fs::path both_aiff = copy_plain(dir.path(), "both", "aiff");
    TagPatch title;
    title.title = "Id3 title";
    // The tag has to be written before the text chunks are added. The other way round, the writer
    // would carry "Chunk artist" into the ID3 chunk, and this case needs a chunk that holds only
    // its own title.
    ASSERT_TRUE(write_file_tags(both_aiff, title, CoverInstruction::follow_patch()));
    add_aiff_chunks(both_aiff, {{"NAME", "Chunk title"}, {"AUTH", "Chunk artist"}});

    // In the last case the ID3 chunk already has a word, so the text chunks are neither read nor
    // copied: the artist in AUTH stays out of both expectations.
    const Case cases[] = {
        {"a WAV whose words are all in INFO",
         wav_with_info(dir.path(), "info.wav"),
         info,
         {{"TIT2", "Info title"}, {"TPE1", "Info artist"}, {"TALB", "Info album"}}},
        {"a WAV whose ID3 chunk holds only a cover",
         cover_only,
         info_cover,
         {{"TIT2", "Info title"}, {"TPE1", "Info artist"}, {"TALB", "Info album"}}},
        {"an AIFF with text chunks",
         text_aiff,
         chunks,
         {{"TIT2", "Chunk title"},
          {"TPE1", "Chunk artist"},
          {"COMM", "A note"},
          {"TCOP", "2001 Label"}}},
        {"an AIFF whose ID3 chunk has words of its own", both_aiff, id3, {{"TIT2", "Id3 title"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = read_file_tags(c.song);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(tag_fields_to_json(read->fields), tag_fields_to_json(c.before));

        TagPatch genre;
        genre.genre = "Folk";
        ASSERT_TRUE(write_file_tags(c.song, genre, CoverInstruction::follow_patch()));
        read = read_file_tags(c.song);
        ASSERT_TRUE(read);
        // Apart from the genre, the reader must show the same fields as before, including the
        // cover in the case that has one.
        TagFields after = c.before;
        after.genre = "Folk";
        EXPECT_EQ(tag_fields_to_json(read->fields), tag_fields_to_json(after));
        auto want = c.carried;
        want["TCON"] = "Folk";
        // The whole map is compared, so an unexpected extra frame fails as well as a missing one.
        EXPECT_EQ(id3_chunk_texts(c.song), want);
    }
}

TEST(TagFile, AnMp3WithOnlyId3v1ReadsItAndGetsAnId3v2TagOnWrite) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "mp3");
    {
        TagLib::MPEG::File f(song.c_str());
        f.ID3v1Tag(true)->setTitle("v1 title");
        f.ID3v1Tag()->setYear(1987);
        // StripOthers removes any ID3v2 tag from the copy, so ID3v1 is the only tag the first read
        // can use.
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers));
    }
    auto read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.title, "v1 title");
    EXPECT_EQ(read->fields.year, 1987);
    const std::string v1 = file_bytes(song).substr(file_bytes(song).size() - 128);

    TagPatch p;
    p.genre = "Folk";
    ASSERT_TRUE(write_file_tags(song, p, CoverInstruction::follow_patch()));
    const std::string after = file_bytes(song);
    EXPECT_EQ(after.substr(after.size() - 128), v1);
    read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.genre, "Folk");
    // Unlike the words of an INFO list, those of the ID3v1 tag aren't copied across; they stay in
    // their own 128 bytes.
    EXPECT_FALSE(read->fields.title) << "ID3v2 is read now, and holds only the genre";
}

// The counterpart of the test above: there, one genre in the ID3v2 tag is enough to stop the
// fallback to ID3v1, while here a picture alone is not.
TEST(TagFile, AnId3v2TagWithoutWordsLeavesThemToTheId3v1Tag) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "mp3");
    {
        TagLib::MPEG::File f(song.c_str());
        auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
        pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        pic->setPicture(TagLib::ByteVector("front-cover-bytes"));
        f.ID3v2Tag(true)->addFrame(pic);
        f.ID3v1Tag(true)->setTitle("v1 title");
        // DoNotDuplicate matters here, as TagLib would otherwise copy the ID3v1 title into the
        // ID3v2 tag and there would be no fallback left to test.
        ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                           TagLib::File::DoNotDuplicate));
    }
    // Confirms that setup on a freshly opened file before the reader is judged by it.
    ASSERT_TRUE(TagLib::MPEG::File(song.c_str()).ID3v2Tag()->title().isEmpty());
    const auto read = read_file_tags(song);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fields.title, "v1 title");
    EXPECT_TRUE(read->fields.has_artwork) << "the pictures are the ID3v2 tag's";
    EXPECT_EQ(read->cover, "front-cover-bytes");
}

// Covers the accepted range as well as the syntax. A disc may go up to 4294967295, while a year of
// 20011 or 70000 is refused. Refusals quote the trimmed text, so " 20011 " is reported as "20011".
TEST(TagFile, NumberTextsAndRefusedValues) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "flac");
    struct Case {
        const char* field;
        const char* text;
        std::optional<int64_t> reads;  // what reading gives afterwards
        const char* error;             // or the refusal
    } cases[] = {
        {"year", " +07 ", 7, nullptr},
        {"year", "1999", 1999, nullptr},
        {"year", "9999", 9999, nullptr},
        {"track", "03", 3, nullptr},
        {"disc", "4294967295", 4294967295, nullptr},
        {"year", "12a", std::nullopt, "\"12a\" isn't a number"},
        {"year", "-5", std::nullopt, "\"-5\" isn't a number"},
        {"year", " 20011 ", std::nullopt, "\"20011\" isn't a number"},
        {"year", "70000", std::nullopt, "\"70000\" isn't a number"},
        {"track", " 19 99 ", std::nullopt, "\"19 99\" isn't a number"},
        {"disc", "1e3", std::nullopt, "\"1e3\" isn't a number"},
        {"track", "4294967296", std::nullopt, "\"4294967296\" isn't a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        TagPatch p;
        // The title is valid in every case, so the byte comparison after a refusal also proves
        // that no part of the patch was written.
        p.title = "changed with the number";
        (std::string(c.field) == "year"    ? p.year
         : std::string(c.field) == "track" ? p.track
                                           : p.disc) = c.text;
        // Taken afresh for each case, since all of them work on one file and the accepted ones
        // change it.
        const std::string before = file_bytes(song);
        const Status st = write_file_tags(song, p, CoverInstruction::follow_patch());
        if (c.error) {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.error);
            EXPECT_EQ(file_bytes(song), before) << "a refused value leaves the file as it was";
            continue;
        }
        ASSERT_TRUE(st) << st.error().text();
        const auto read = read_file_tags(song);
        ASSERT_TRUE(read);
        const TagFields& f = read->fields;
        EXPECT_EQ(std::string(c.field) == "year"    ? f.year
                  : std::string(c.field) == "track" ? f.track
                                                    : f.disc,
                  c.reads);
    }
}

TEST(TagFile, FailuresNameTheirCause) {
    TempDir dir;
    write_file(dir / "empty.mp3", "");
    write_file(dir / "text.mp3", std::string(4096, 'x'));
    fs::create_directory(dir / "folder.mp3");
    const fs::path song = copy_plain(dir.path(), "song", "mp3");
    for (const char* name : {"missing.mp3", "empty.mp3", "text.mp3", "folder.mp3"}) {
        SCOPED_TRACE(name);
        const auto read = read_file_tags(dir / name);
        ASSERT_FALSE(read);
        // rfind with position 0 can match only at the very start, which makes this a test for the
        // prefix. The rest of the message differs from one cause to the next.
        EXPECT_EQ(read.error().text().rfind("Can't read tags: ", 0), 0u) << read.error().text();
        // Even an empty patch fails with the reader's message, so a write has to read the file
        // first.
        const Status st = write_file_tags(dir / name, TagPatch{}, CoverInstruction::follow_patch());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text().rfind("Can't read tags: ", 0), 0u);
    }
    EXPECT_EQ(read_file_tags(dir / "missing.mp3").error().text(),
              "Can't read tags: No such file or directory (os error 2)");

    TagPatch p;
    p.title = "never written";
    // The title alone could be written. The comparison with before, further down, shows that an
    // unreadable image stops the whole patch.
    p.artwork_path = (dir / "no-image.png").string();
    const std::string before = file_bytes(song);
    const Status st = write_file_tags(song, p, CoverInstruction::follow_patch());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Can't read the image: No such file or directory (os error 2)");
    p.artwork_path = dir.path().string();
    EXPECT_EQ(write_file_tags(song, p, CoverInstruction::follow_patch()).error().text(),
              "Can't read the image: Is a directory (os error 21)");
    EXPECT_EQ(file_bytes(song), before);

    if (::geteuid() != 0) {  // the superuser writes read-only files
        ::chmod(song.c_str(), 0444);
        // The path still names a folder, which would be a second reason to fail and could hide the
        // permission error.
        p.artwork_path.reset();
        const Status ro = write_file_tags(song, p, CoverInstruction::follow_patch());
        ASSERT_FALSE(ro);
        EXPECT_EQ(ro.error().text(), "Can't write tags: Permission denied (os error 13)");
    }
}

TEST(TagFile, CoverInstructionsAndImageTypes) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "m4a");
    // The patch is empty, so the cover can come only from the instruction. The fill 'z' tells it
    // apart from the default image.
    ASSERT_TRUE(write_file_tags(song, TagPatch{}, CoverInstruction::set_bytes(png_bytes('z'))));
    EXPECT_EQ(read_file_tags(song)->cover, png_bytes('z'));
    ASSERT_TRUE(write_file_tags(song, TagPatch{}, CoverInstruction::remove_front()));
    EXPECT_FALSE(read_file_tags(song)->fields.has_artwork);

    struct Case {
        std::string bytes, mime;
    } cases[] = {{png_bytes(), "image/png"}, {"GIF89a...", "image/gif"},
                 {"BM....", "image/bmp"},    {"GIF", "image/jpeg"},
                 {"", "image/jpeg"},         {"\xff\xd8\xff", "image/jpeg"}};
    // The type is judged by the leading bytes, and whatever isn't recognised counts as JPEG:
    // "GIF89a..." is a GIF, but "GIF" alone is too short, and empty data also gives image/jpeg.
    for (const auto& c : cases) EXPECT_EQ(image_mime_type(c.bytes), c.mime) << c.bytes;
}

}  // namespace
}  // namespace zunavo
