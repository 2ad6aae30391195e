#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "tags/lyrics.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// A short silent-ish MP3 and FLAC without tags, made once per test program.
const fs::path& audio_dir() {
    static const testing::TempDir dir;
    static const bool made = [] {
        const std::string base =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "sine=frequency=440:duration=0.2 -map_metadata -1 ";
        return std::system(
                   (base + "-c:a libmp3lame '" + (dir / "plain.mp3").string() + "'").c_str()) ==
                   0 &&
               std::system((base + "-c:a flac '" + (dir / "plain.flac").string() + "'").c_str()) ==
                   0;
    }();
    if (!made) ADD_FAILURE() << "ffmpeg could not make the audio fixtures";
    return dir.path();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Adds one USLT frame (language XXX, no description) to an MP3 file.
void add_uslt(const fs::path& p, const std::string& text) {
    TagLib::MPEG::File f(p.c_str());
    ASSERT_TRUE(f.isValid());
    auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    frame->setLanguage("XXX");
    frame->setText(TagLib::String(text, TagLib::String::UTF8));
    f.ID3v2Tag(true)->addFrame(frame);  // the tag owns the frame
    ASSERT_TRUE(f.save());
}

void add_vorbis_comment(const fs::path& p, const std::string& key, const std::string& text) {
    TagLib::FLAC::File f(p.c_str());
    ASSERT_TRUE(f.isValid());
    f.xiphComment(true)->addField(key, TagLib::String(text, TagLib::String::UTF8), false);
    ASSERT_TRUE(f.save());
}

int64_t insert_song(AppFixture& f, const std::string& path) {
    auto db = f.app.state().lock_db();
    EXPECT_TRUE(db->execute(
        "INSERT INTO songs (path, title, artist, date_added, missing) VALUES (?1, 't', 'a', 0, 0)",
        {path}));
    return db->last_insert_rowid();
}

TEST(LyricsDecode, ReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
         "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"caf\xE9 na\xEFve", "caf" + R + " na" + R + "ve"},  // Latin-1 letters between letters
        {"\x80\xBF", R + R},                                 // stray continuation bytes
        {"\xC0\xAF", R + R},                                 // overlong lead byte
        {"\xE0\x80\xAF", R + R + R},                         // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},                         // surrogate
        {"\xF0\x9F\x8E", R},                                 // truncated at the end
        {"\xF0\x9F\x8Ex", R + "x"},                          // truncated before a letter
        {"\xE2\x82\xC3\xA9", R + "\xC3\xA9"},                // cut by a new character
        {"\xF4\x90\x80\x80", R + R + R + R},                 // above U+10FFFF
        {"\xF5\xFF", R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(LyricsSidePath, ReplacesTheNameExtension) {
    struct Case {
        std::string song, side;
    } cases[] = {
        {"/m/Song.mp3", "/m/Song.lrc"}, {"/m/a.b.flac", "/m/a.b.lrc"},
        {"/m/Song", "/m/Song.lrc"},     {"/m/.hidden", "/m/.hidden.lrc"},
        {"/m.d/Song", "/m.d/Song.lrc"},  // a dot in a folder name is not an extension
        {"/m/Song.", "/m/Song.lrc"},    {"Song.ogg", "Song.lrc"},
    };
    for (const auto& c : cases) EXPECT_EQ(lyrics_side_path(c.song, "lrc"), c.side) << c.song;
    EXPECT_EQ(lyrics_side_path("/m/Song.mp3", "LRC"), "/m/Song.LRC");
}

TEST(SongLyricsCommand, SideFilesThenTags) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const std::string BOM = "\xEF\xBB\xBF";
    enum class Audio { none, mp3, flac };
    struct Case {
        std::string name;
        std::string song;  // file name of the song
        Audio audio;       // the audio file, when it exists
        std::string uslt;  // MP3 lyrics frame to add, when not empty
        std::vector<std::pair<std::string, std::string>> comments;  // FLAC comments to add
        std::map<std::string, std::string> files;  // side files and decoys: name -> bytes
        std::vector<std::string> folders;          // folders beside the song
        std::string answer;                        // compact JSON
    } cases[] = {
        {"side file wins over tags",
         "Song.mp3",
         Audio::mp3,
         "tag words",
         {},
         {{"Song.lrc", "[00:01.00]side\n"}},
         {},
         R"({"source":"lrc","text":"[00:01.00]side\n"})"},
        {"blank and BOM-only side files fall through to the tags",
         "Song.mp3",
         Audio::mp3,
         "  tag words \n",
         {},
         {{"Song.lrc", " \n\t"}, {"Song.LRC", BOM + BOM + " \r\n"}},
         {},
         R"({"source":"tag","text":"tag words"})"},
        {"a blank side file gives way to the next name",
         "Song.mp3",
         Audio::mp3,
         "",
         {},
         {{"Song.lrc", "\xE2\x80\x83\n"}, {"Song.Lrc", "third"}},
         {},
         R"({"source":"lrc","text":"third"})"},
        {"upper-case name when the lower-case one is absent",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.LRC", "upper"}, {"Song.Lrc", "mixed"}},
         {},
         R"({"source":"lrc","text":"upper"})"},
        {"a folder of that name is skipped",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.LRC", "upper"}},
         {"Song.lrc"},
         R"({"source":"lrc","text":"upper"})"},
        {"leading BOMs go, an inner one stays",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.lrc", BOM + BOM + "line" + BOM}},
         {},
         R"({"source":"lrc","text":"line﻿"})"},
        {"Latin-1 letters become replacement characters",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.lrc", "caf\xE9 ol\xE9"}},
         {},
         R"({"source":"lrc","text":"caf� ol�"})"},
        {"leading blank lines and surrounding space are kept",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.lrc", "\n\r\n  [ar:x]\nla  "}},
         {},
         R"({"source":"lrc","text":"\n\r\n  [ar:x]\nla  "})"},
        {"only the last dot starts the extension",
         "a.b.flac",
         Audio::none,
         "",
         {},
         {{"a.lrc", "wrong"}, {"a.b.flac.lrc", "wrong"}, {"a.b.lrc", "dots"}},
         {},
         R"({"source":"lrc","text":"dots"})"},
        {"a name without a dot",
         "Song",
         Audio::none,
         "",
         {},
         {{"Song.lrc", "bare"}},
         {},
         R"({"source":"lrc","text":"bare"})"},
        {"a name with only a leading dot",
         ".hidden",
         Audio::none,
         "",
         {},
         {{".lrc", "wrong"}, {".hidden.lrc", "dotfile"}},
         {},
         R"({"source":"lrc","text":"dotfile"})"},
        {"no side file, lyrics frame in the tags",
         "Song.mp3",
         Audio::mp3,
         "\n  first line\nsecond line \t\n",
         {},
         {},
         {},
         R"({"source":"tag","text":"first line\nsecond line"})"},
        {"no side file, FLAC lyrics comment",
         "Song.flac",
         Audio::flac,
         "",
         {{"LYRICS", " flac words "}},
         {},
         {},
         R"({"source":"tag","text":"flac words"})"},
        {"a blank unsynced comment hides the lyrics comment",
         "Song.flac",
         Audio::flac,
         "",
         {{"UNSYNCEDLYRICS", "  "}, {"LYRICS", "hidden"}},
         {},
         {},
         "null"},
        {"no side file and no lyrics in the tags", "Song.mp3", Audio::mp3, "", {}, {}, {}, "null"},
        {"blank tag lyrics", "Song.mp3", Audio::mp3, " \n ", {}, {}, {}, "null"},
        {"missing audio file without a side file", "Song.mp3", Audio::none, "", {}, {}, {}, "null"},
        {"an unreadable audio file",
         "Song.mp3",
         Audio::none,
         "",
         {},
         {{"Song.mp3", "not audio at all"}},
         {},
         "null"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = f.dir / ("case" + std::to_string(n++));
        fs::create_directories(dir);
        const fs::path song = dir / c.song;
        if (c.audio == Audio::mp3) fs::copy_file(audio_dir() / "plain.mp3", song);
        if (c.audio == Audio::flac) fs::copy_file(audio_dir() / "plain.flac", song);
        if (!c.uslt.empty()) add_uslt(song, c.uslt);
        for (const auto& [key, text] : c.comments) add_vorbis_comment(song, key, text);
        for (const auto& [name, bytes] : c.files) write_bytes(dir / name, bytes);
        for (const auto& folder : c.folders) fs::create_directory(dir / folder);

        const int64_t id = insert_song(f, song.string());
        const auto r = f.call("song_lyrics", {{"songId", id}});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.value.dump();
        EXPECT_EQ(r.value.dump(), c.answer) << c.name;
    }
}

TEST(SongLyricsCommand, ReadsWithoutChangingTheFile) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const fs::path song = f.dir / "Song.mp3";
    fs::copy_file(audio_dir() / "plain.mp3", song);
    add_uslt(song, "words");
    const auto size = fs::file_size(song);
    const auto time = fs::last_write_time(song);
    const auto r = f.call("song_lyrics", {{"songId", insert_song(f, song.string())}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), R"({"source":"tag","text":"words"})");
    EXPECT_EQ(fs::file_size(song), size);
    EXPECT_EQ(fs::last_write_time(song), time);
}

// A FIFO would block the look-up for ever and a link to /dev/zero would be read for ever, as a
// song or as its side file: neither is read, and the other source still answers.
TEST(SongLyricsCommand, FifosAndDevicesAreNotRead) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; };
    const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    const fs::path tagged = f.dir / "Tagged.mp3";
    fs::copy_file(audio_dir() / "plain.mp3", tagged);
    add_uslt(tagged, "tag words");
    fs::copy_file(tagged, f.dir / "Tagged2.mp3");
    fifo(f.dir / "Tagged.lrc");
    zero(f.dir / "Tagged2.lrc");
    fifo(f.dir / "Fifo.mp3");
    zero(f.dir / "Zero.flac");
    std::ofstream(f.dir / "Zero.lrc") << "side words";
    struct Case {
        const char* song;
        const char* answer;
    } cases[] = {
        {"Tagged.mp3", R"({"source":"tag","text":"tag words"})"},
        {"Tagged2.mp3", R"({"source":"tag","text":"tag words"})"},
        {"Fifo.mp3", "null"},
        {"Zero.flac", R"({"source":"lrc","text":"side words"})"},
    };
    std::map<std::string, int64_t> ids;
    for (const auto& c : cases) {
        ids[c.song] = insert_song(f, (f.dir / c.song).string());
        const auto r = f.call("song_lyrics", {{"songId", ids[c.song]}});
        ASSERT_TRUE(r.ok) << c.song << ": " << r.value.dump();
        EXPECT_EQ(r.value.dump(), c.answer) << c.song;
    }
    // Without its side file, the song's own tags are not read from /dev/zero.
    fs::remove(f.dir / "Zero.lrc");
    const auto r = f.call("song_lyrics", {{"songId", ids["Zero.flac"]}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
}

// A look-up only reads: opening the song for writing (TagLib's default for a path) makes the
// system report the file as written when it is closed, which wakes the folder watcher. Every
// close reported for the folder up to a marker written afterwards is read back.
TEST(SongLyricsCommand, TheSongIsNeverOpenedForWriting) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const fs::path folder = f.dir / "music";
    fs::create_directories(folder);
    fs::copy_file(audio_dir() / "plain.mp3", folder / "Song.mp3");
    add_uslt(folder / "Song.mp3", "words");
    const int64_t id = insert_song(f, (folder / "Song.mp3").string());

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    const auto r = f.call("song_lyrics", {{"songId", id}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), R"({"source":"tag","text":"words"})");
    std::ofstream(folder / "marker") << "x";

    std::vector<std::string> closes;  // "w name" or "r name", in order
    alignas(inotify_event) char buf[4096];
    while (closes.empty() || closes.back() != "w marker") {
        const ssize_t n = ::read(watch, buf, sizeof buf);
        ASSERT_GT(n, 0);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            closes.push_back(std::string(e->mask & IN_CLOSE_WRITE ? "w " : "r ") + e->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    EXPECT_NE(std::find(closes.begin(), closes.end(), "r Song.mp3"), closes.end());
    EXPECT_EQ(std::find(closes.begin(), closes.end(), "w Song.mp3"), closes.end());
}

TEST(SongLyricsCommand, UnknownIdsAndBadArguments) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const auto unknown = f.call("song_lyrics", {{"songId", 424242}});
    ASSERT_TRUE(unknown.ok);
    EXPECT_TRUE(unknown.value.is_null());

    struct Case {
        Json args;
        std::string text;
    } cases[] = {
        {Json::object(),
         "invalid args `songId` for command `song_lyrics`: command song_lyrics missing required "
         "key songId"},
        {{{"songId", "7"}},
         "invalid args `songId` for command `song_lyrics`: invalid type: string \"7\", expected "
         "i64"},
        {{{"songId", 1.5}},
         "invalid args `songId` for command `song_lyrics`: invalid type: floating point `1.5`, "
         "expected i64"},
    };
    for (const auto& c : cases) {
        const auto r = f.call("song_lyrics", c.args);
        ASSERT_FALSE(r.ok) << c.args.dump();
        EXPECT_EQ(r.value, c.text);
    }
}

TEST(SongLyricsCommand, DatabaseFailureIsTheAnswer) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(db->exec("ALTER TABLE songs RENAME TO songs_gone"));
    }
    const auto r = f.call("song_lyrics", {{"songId", 1}});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("no such table: songs"), std::string::npos)
        << r.value.dump();
}

}  // namespace
}  // namespace zunavo
