// Reading one audio file: tags of every accepted format, durations, defaults, covers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include "audio/decode.h"
#include "audio/loudness.h"
#include "scanner/frame_walk.h"
#include "scanner/id3v2_walk.h"
#include "scanner/song_reader.h"
#include "scanner_fixtures.h"
#include "support/aiff_chunks.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::add_aiff_chunks;
using zunavo::testing::embed_cover;
using zunavo::testing::ffprobe_duration;
using zunavo::testing::ffprobe_tags;
using zunavo::testing::make_audio;
using zunavo::testing::make_png;
using zunavo::testing::shell_quote;
using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;

const std::map<std::string, std::string> kTags = {
    {"title", "The Title"},           {"artist", "The Artist"}, {"album", "The Album"},
    {"album_artist", "Album Person"}, {"composer", "Writer"},   {"genre", "Jazz"},
    {"date", "2019-05-01"},           {"track", "3/12"},        {"disc", "2/2"}};

// ffmpeg writes only RIFF INFO into WAV files: add an ID3v2 chunk with the tags.
void add_wav_id3v2(const fs::path& file, const std::map<std::string, std::string>& tags) {
    TagLib::RIFF::WAV::File f(file.c_str());
    TagLib::PropertyMap map;
    for (const auto& [k, v] : tags) {
        std::string key = k == "album_artist" ? "ALBUMARTIST"
                          : k == "track"      ? "TRACKNUMBER"
                          : k == "disc"       ? "DISCNUMBER"
                                              : k;
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        map.insert(TagLib::String(key, TagLib::String::UTF8),
                   TagLib::StringList(TagLib::String(v, TagLib::String::UTF8)));
    }
    f.ID3v2Tag()->setProperties(map);
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone));
}

struct FormatCase {
    std::string file;
    std::string codec;
};

TEST(ReadSongFile, TagsOfEveryAcceptedFormat) {
    const std::vector<FormatCase> cases = {
        {"a.mp3", "-c:a libmp3lame -id3v2_version 4"},
        {"a.m4a", "-c:a aac"},
        {"a.aac", "-c:a aac -f adts -write_id3v2 1"},
        {"a.wav", "-c:a pcm_s16le"},
        {"a.ogg", "-c:a libvorbis"},
        {"a.flac", "-c:a flac"},
        {"a.aiff", "-c:a pcm_s16be -write_id3v2 1"},
        {"a.aif", "-c:a pcm_s16be -write_id3v2 1 -f aiff"},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = t / "Music" / "Folder" / c.file;
        make_audio(file, kTags, c.codec, "sine=f=440:d=2");
        if (c.file == "a.wav") add_wav_id3v2(file, kTags);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), (t / "Music").string(), ctx);
        EXPECT_EQ(s.title, "The Title");
        EXPECT_EQ(s.artist, "The Artist");
        EXPECT_EQ(s.album, "The Album");
        EXPECT_EQ(s.album_artist, "Album Person");
        EXPECT_EQ(s.composer, "Writer");
        EXPECT_EQ(s.genre, "Jazz");
        EXPECT_EQ(s.year, 2019);
        EXPECT_EQ(s.track_number, 3);
        EXPECT_EQ(s.disc_number, 2);
        EXPECT_NEAR(s.duration, 2.0, 0.1);
        EXPECT_EQ(s.file_size, static_cast<int64_t>(fs::file_size(file)));
        EXPECT_GT(s.file_mtime, 1'600'000'000);
        EXPECT_EQ(s.album_dir, (t / "Music" / "Folder").string());
        EXPECT_EQ(s.artwork_path, std::nullopt);
    }
}

TEST(ReadSongFile, DefaultsFromNamesAndFolders) {
    TempDir t;
    const fs::path root = t / "Music";
    struct Case {
        fs::path file;
        std::string title, album, album_dir;
        std::optional<int64_t> track;
    };
    const std::vector<Case> cases = {
        {root / "Band" / "Record" / "Disc 2" / "07 - Song Name.flac", "Song Name", "Record",
         (root / "Band" / "Record").string(), 7},
        {root / "loose.mp3", "loose", "Unknown Album", root.string(), std::nullopt},
        {root / "Discography" / "2024 Live.mp3", "2024 Live", "Discography",
         (root / "Discography").string(), std::nullopt},
        {root / "CD" / "01.mp3", "01", "CD", (root / "CD").string(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        make_audio(c.file, {}, c.file.extension() == ".flac" ? "-c:a flac" : "-c:a libmp3lame");
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(c.file.string(), root.string(), ctx);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.track_number, c.track);
        EXPECT_EQ(s.album, c.album);
        EXPECT_EQ(s.album_dir, c.album_dir);
        EXPECT_EQ(s.artist, "Unknown Artist");
        EXPECT_EQ(s.disc_number, std::nullopt);  // a disc folder alone gives no disc number
        EXPECT_EQ(s.year, std::nullopt);
    }
}

TEST(ReadSongFile, BrokenFilesGiveDefaultsAndStillAFolderCover) {
    TempDir t;
    const fs::path album = t / "Music" / "Album";
    make_png(album / "cover.png");
    write_file(album / "03 Broken.mp3", "not audio at all");
    write_file(album / "empty.flac", "");
    make_audio(album / "whole.m4a", {{"title", "Whole"}}, "-c:a aac");
    // Cut a real file short.
    {
        const auto size = fs::file_size(album / "whole.m4a");
        fs::copy_file(album / "whole.m4a", album / "cut.m4a");
        fs::resize_file(album / "cut.m4a", size / 3);
    }
    for (const char* name : {"03 Broken.mp3", "empty.flac", "cut.m4a"}) {
        SCOPED_TRACE(name);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((album / name).string(), (t / "Music").string(), ctx);
        EXPECT_EQ(s.artist, "Unknown Artist");
        EXPECT_EQ(s.album, "Album");
        EXPECT_EQ(s.artwork_path, (album / "cover.png").string());
        EXPECT_GE(s.duration, 0.0);
    }
    ArtworkContext ctx(t / "cache");
    const auto broken = read_song_file((album / "03 Broken.mp3").string(), t.path().string(), ctx);
    EXPECT_EQ(broken.title, "Broken");
    EXPECT_EQ(broken.track_number, 3);
    EXPECT_EQ(broken.duration, 0.0);
    EXPECT_EQ(broken.file_size, 16);
}

// A FIFO (which would block the open) or a link to /dev/zero (which never ends) in place of a
// song is not read: the song gets the defaults of its name, at once.
TEST(ReadSongFile, FifosAndDevicesAreNotRead) {
    TempDir t;
    const fs::path album = t / "Music" / "Album";
    fs::create_directories(album);
    ASSERT_EQ(::mkfifo((album / "01 Fifo.mp3").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", album / "02 Zero.flac");
    fs::create_symlink("/dev/zero", album / "03 Zero.aac");
    struct Case {
        const char* name;
        const char* title;
        int64_t track;
    } cases[] = {
        {"01 Fifo.mp3", "Fifo", 1}, {"02 Zero.flac", "Zero", 2}, {"03 Zero.aac", "Zero", 3}};
    for (const auto& c : cases) {
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((album / c.name).string(), (t / "Music").string(), ctx);
        EXPECT_EQ(s.title, c.title) << c.name;
        EXPECT_EQ(s.track_number, c.track) << c.name;
        EXPECT_EQ(s.artist, "Unknown Artist") << c.name;
        EXPECT_EQ(s.duration, 0.0) << c.name;
    }
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Recordings of other sample rates or MPEG versions joined end to end (what ad insertion makes of
// a podcast): the listed length is that of every part, as a decoder plays them, and the file is
// whole, not cut; each part is made with an Info header counting only itself, or without one, or
// behind a tag of its own. A cut file is told apart.
TEST(ReadSongFile, MpegStreamsThatChangeRateOrVersionAreListedWhole) {
    TempDir t;
    struct Part {
        std::string options;  // ffmpeg's
        int seconds;
    };
    const auto join = [&](const std::string& name, const std::vector<Part>& parts,
                          const std::string& more) {
        std::string bytes;
        for (size_t i = 0; i < parts.size(); ++i) {
            const fs::path part = t / ("part" + std::to_string(i) + ".mp3");
            make_audio(part, {{"title", "Part"}},
                       parts[i].options + " -c:a libmp3lame -b:a 64k " + more,
                       "sine=f=440:d=" + std::to_string(parts[i].seconds));
            bytes += file_bytes(part);
        }
        write_file(t / name, bytes);
    };
    const std::vector<Part> rates = {{"-ar 44100", 6}, {"-ar 48000", 6}};
    const std::vector<Part> versions = {{"-ar 22050", 6}, {"-ar 44100", 6}};
    const std::vector<Part> six = {{"-ar 44100", 3}, {"-ar 48000", 3}, {"-ar 44100", 3},
                                   {"-ar 48000", 3}, {"-ar 44100", 3}, {"-ar 48000", 3}};
    const std::vector<Part> intro = {{"-ar 44100", 4}, {"-ar 48000", 30}};
    join("rates.mp3", rates, "-id3v2_version 0");
    join("rates, tagged.mp3", rates, "");
    join("rates, no header.mp3", rates, "-id3v2_version 0 -write_xing 0");
    join("versions.mp3", versions, "-id3v2_version 0");
    join("six parts.mp3", six, "-id3v2_version 0");
    join("intro, then body.mp3", intro, "-id3v2_version 0");
    join("intro, then body, tagged.mp3", intro, "");
    for (const char* name :
         {"rates.mp3", "rates, tagged.mp3", "rates, no header.mp3", "versions.mp3", "six parts.mp3",
          "intro, then body.mp3", "intro, then body, tagged.mp3"}) {
        SCOPED_TRACE(name);
        const fs::path file = t / name;
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        const auto decoded = decoded_audio_duration(file.string());
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_NEAR(s.duration, *decoded, *decoded * 0.02);
        EXPECT_FALSE(song_file_cut_short(file.string()));
    }
    // The first part of the joined file, cut short within its sound: its Info header tells
    // more than it holds.
    make_audio(t / "whole.mp3", {}, "-ar 44100 -c:a libmp3lame -b:a 64k -id3v2_version 0",
               "sine=f=440:d=6");
    const std::string whole = file_bytes(t / "whole.mp3");
    write_file(t / "cut.mp3", whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(song_file_cut_short((t / "cut.mp3").string()));
    EXPECT_FALSE(song_file_cut_short((t / "whole.mp3").string()));
}

// Lengths TagLib 1.13 cannot give are measured: a negative length from an MP3 whose Xing frame
// count overflows, 0 for WAV and AIFF data running past the end of the file (a cut copy, a WAV
// written to a pipe), for multiplexed Ogg, and for content that does not match the extension;
// the first file's length for MP3s joined end to end (the channels change, or an Info header
// counts only the first) and the last stream's for chained Ogg. Every fixture holds 2 s of audio
// (1 s once cut in half, 4 s when two are joined).
TEST(ReadSongFile, LengthsTagLibCannotGiveAreMeasured) {
    TempDir t;
    const fs::path d = t / "music";
    const std::string tone = "sine=f=440:d=2";
    make_audio(d / "xing.mp3", {}, "-ac 1 -ar 22050 -c:a libmp3lame -b:a 32k", tone);
    std::string mp3 = file_bytes(d / "xing.mp3");
    const size_t info = mp3.find("Info");
    ASSERT_NE(info, std::string::npos);
    mp3.replace(info + 8, 4, "\xff\xff\xff\xff");  // the frame count
    write_file(d / "xing_overflow.mp3", mp3);
    for (const char* ext : {"wav", "aiff"}) {
        make_audio(d / (std::string("whole.") + ext), {}, "-ac 1 -ar 8000", tone);
        const std::string whole = file_bytes(d / (std::string("whole.") + ext));
        write_file(d / (std::string("cut.") + ext), whole.substr(0, whole.size() / 2));
    }
    // A short AIFF whose ID3 chunk follows the sound, cut within the sound: FFmpeg's reader
    // meets the file's end while it looks for that chunk.
    make_audio(d / "tagged.aiff", {{"title", "T"}}, "-ac 1 -ar 8000 -write_id3v2 1", tone);
    const std::string tagged = file_bytes(d / "tagged.aiff");
    write_file(d / "cut_tagged.aiff", tagged.substr(0, tagged.size() / 2));
    ASSERT_EQ(
        std::system(("ffmpeg -nostdin -v error -f lavfi -i " + tone +
                     " -ac 1 -ar 8000 -f wav pipe:1 > " + shell_quote((d / "pipe.wav").string()))
                        .c_str()),
        0);
    make_audio(d / "two_streams.ogg", {},
               "-filter_complex asplit=2[a][b] -map [a] -map [b] -ac 1 -ar 8000 -c:a libvorbis",
               tone);
    make_audio(d / "flac_named.mp3", {}, "-ac 1 -ar 8000 -c:a flac -f flac", tone);
    // Two files joined end to end, stereo then mono (with an Info header counting only the
    // first, or without); two Ogg streams one after the other.
    const auto join = [&](const std::string& name, const std::string& codec) {
        make_audio(t / "first", {}, "-ac 2 " + codec, tone);
        make_audio(t / "second", {}, "-ac 1 " + codec, tone);
        write_file(d / name, file_bytes(t / "first") + file_bytes(t / "second"));
    };
    join("joined_info.mp3", "-ar 22050 -c:a libmp3lame -b:a 32k -f mp3");
    join("joined_frames.mp3", "-ar 22050 -c:a libmp3lame -b:a 32k -write_xing 0 -f mp3");
    join("chained.ogg", "-c:a libvorbis -f ogg");
    join("chained_opus.ogg", "-c:a libopus -f ogg");

    struct Case {
        const char* name;
        double low, high;
    } cases[] = {
        {"xing.mp3", 2.0, 2.1},        {"xing_overflow.mp3", 2.0, 2.1},
        {"whole.wav", 2.0, 2.0},       {"cut.wav", 0.99, 1.0},
        {"whole.aiff", 2.0, 2.0},      {"cut.aiff", 0.99, 1.0},
        {"pipe.wav", 2.0, 2.0},        {"two_streams.ogg", 2.0, 2.05},
        {"flac_named.mp3", 2.0, 2.0},  {"cut_tagged.aiff", 0.99, 1.0},
        {"joined_info.mp3", 4.0, 4.2}, {"joined_frames.mp3", 4.0, 4.2},
        {"chained.ogg", 4.0, 4.05},    {"chained_opus.ogg", 4.0, 4.05},
    };
    for (const auto& c : cases) {
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((d / c.name).string(), t.path().string(), ctx);
        EXPECT_GE(s.duration, c.low) << c.name;
        EXPECT_LE(s.duration, c.high) << c.name;
    }
}

// Header lengths that the file's size makes impossible are measured instead: an MP3 whose Xing
// frame count is 1 (TagLib: one frame, 0.07 s), an AIFF whose header claims 0xFFFFFFFF sample
// frames (which FFmpeg refuses to open), an M4A whose track time scale is 1 (its header and its
// packets' timing both say hours; the samples decoded do not). Each is compared with what
// ffprobe gives for the file before the damage.
TEST(ReadSongFile, ImpossibleHeaderLengthsAreMeasured) {
    TempDir t;
    const fs::path d = t / "music";
    make_audio(t / "xing.mp3", {}, "-ac 1 -ar 8000 -c:a libmp3lame -b:a 8k", "sine=f=440:d=10");
    make_audio(t / "frames.aiff", {}, "-ac 1 -ar 8000", "sine=f=440:d=1");
    make_audio(t / "scale.m4a", {}, "-ac 1 -ar 16000 -c:a aac -b:a 16k", "sine=f=440:d=2");
    struct Case {
        const char* name;
        const char* after;  // the damaged field: its bytes after this box or marker
        size_t skip;
        std::string bytes;
        double tolerance;  // the frame holding the Xing data; an AAC encoder's delay and padding
    } cases[] = {
        {"xing.mp3", "Info", 8, std::string("\0\0\0\1", 4), 0.1},
        {"frames.aiff", "COMM", 10, "\xff\xff\xff\xff", 0.001},
        {"scale.m4a", "mdhd", 16, std::string("\0\0\0\1", 4), 0.15},
    };
    for (const auto& c : cases) {
        std::string bytes = file_bytes(t / c.name);
        const size_t at = bytes.find(c.after);
        ASSERT_NE(at, std::string::npos) << c.name;
        bytes.replace(at + c.skip, c.bytes.size(), c.bytes);
        write_file(d / c.name, bytes);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((d / c.name).string(), t.path().string(), ctx);
        const auto probed = ffprobe_duration(t / c.name);
        ASSERT_TRUE(probed) << c.name;
        EXPECT_NEAR(s.duration, *probed, c.tolerance) << c.name;
    }
}

// A frame of an ID3v2.3 tag holding ISO-8859-1 text; without text, an empty frame.
std::string id3v23_frame(const std::string& id, const std::optional<std::string>& text) {
    const std::string data = text ? std::string(1, '\0') + *text : std::string();
    const auto n = static_cast<uint32_t>(data.size());
    return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} +
           std::string(2, '\0') + data;
}

std::string id3v23_tag(const std::string& frames) {
    const auto n = static_cast<uint32_t>(frames.size());  // below 2^28, written 7 bits a byte
    return std::string("ID3\x03\x00\x00", 6) +
           std::string{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                       char(n & 0x7f)} +
           frames;
}

// An ID3v2.3 tag of about `size` bytes, as a file joined after another begins with.
std::string id3v2_tag_of(size_t size) {
    return id3v23_tag(id3v23_frame("TIT2", "Second") +
                      id3v23_frame("PRIV", std::string(size, 'x')));
}

// The number before an ID3v2 number frame's "/total".
std::optional<int64_t> leading_number(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return std::stoll(text);
}

// TagLib 1.13 stops reading an ID3v2 tag at its first empty or misnamed frame and loses every
// frame after it. Those frames are read through FFmpeg, which steps over the damaged one: every
// field is what ffprobe reads, in MP3 files and in a WAV file's ID3 chunk.
TEST(ReadSongFile, Id3v2FramesAfterADamagedOneAreRead) {
    TempDir t;
    make_audio(t / "plain.mp3", {}, "-ac 1 -ar 22050 -c:a libmp3lame -b:a 32k -id3v2_version 0");
    make_audio(t / "plain.wav", {}, "-ac 1 -ar 8000 -c:a pcm_s16le -bitexact");
    const auto f = id3v23_frame;
    const std::string head = f("TIT2", "Title") + f("TPE1", "Artist") + f("TALB", "Album");
    const std::string tail = f("TCOM", "Composer") + f("TCON", "Jazz") + f("TRCK", "4/9") +
                             f("TPOS", "2/2") + f("TYER", "2011");
    const std::string empty_first = f("TXXX", std::nullopt) + head + tail;
    const std::string empty_middle = head + f("TENC", std::nullopt) + tail;
    const std::string misnamed_middle = head + f("t3nc", "Encoder") + tail;
    write_file(t / "Album" / "empty_first.mp3",
               id3v23_tag(empty_first) + file_bytes(t / "plain.mp3"));
    write_file(t / "Album" / "empty_middle.mp3",
               id3v23_tag(empty_middle) + file_bytes(t / "plain.mp3"));
    write_file(t / "Album" / "misnamed_middle.mp3",
               id3v23_tag(misnamed_middle) + file_bytes(t / "plain.mp3"));
    // The WAV file with an "id3 " chunk after its data, and its RIFF size grown to hold it.
    std::string wav = file_bytes(t / "plain.wav");
    std::string tag = id3v23_tag(empty_middle);
    if (tag.size() % 2) tag += '\0';
    const auto le32 = [](size_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    wav += "id3 " + le32(tag.size()) + tag;
    wav.replace(4, 4, le32(wav.size() - 8));
    write_file(t / "Album" / "empty_middle.wav", wav);

    for (const char* name :
         {"empty_first.mp3", "empty_middle.mp3", "misnamed_middle.mp3", "empty_middle.wav"}) {
        SCOPED_TRACE(name);
        const fs::path file = t / "Album" / name;
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        auto probed = ffprobe_tags(file);
        EXPECT_EQ(s.title, probed["title"]);
        EXPECT_EQ(s.artist, probed["artist"]);
        EXPECT_EQ(s.album, probed["album"]);
        EXPECT_EQ(s.composer, probed["composer"]);
        EXPECT_EQ(s.genre, probed["genre"]);
        EXPECT_EQ(s.year, leading_number(probed["date"]));
        EXPECT_EQ(s.track_number, leading_number(probed["track"]));
        EXPECT_EQ(s.disc_number, leading_number(probed["disc"]));
        // What ffprobe read is what the tag holds.
        EXPECT_EQ(s.composer, "Composer");
        EXPECT_EQ(s.disc_number, 2);
        EXPECT_GT(s.duration, 0.9);
    }
}

// The frame walk that tells a tag TagLib reads only in part, over the tag versions and the
// ways frames are laid out.
TEST(Id3v2Walk, TellsDamagedTagsFromReadableOnes) {
    using namespace std::string_literals;
    TempDir t;
    const auto be32 = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    const auto syncsafe = [](uint32_t n) {
        return std::string{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                           char(n & 0x7f)};
    };
    const auto tag = [&](int version, uint8_t flags, const std::string& body) {
        return std::string("ID3") + char(version) + '\0' + char(flags) +
               syncsafe(static_cast<uint32_t>(body.size())) + body;
    };
    const auto v22 = [](const std::string& id, const std::string& data) {
        const auto n = static_cast<uint32_t>(data.size());
        return id + std::string{char(n >> 16), char(n >> 8), char(n)} + data;
    };
    const auto v24 = [&](const std::string& id, const std::string& data, bool plain_size) {
        const auto n = static_cast<uint32_t>(data.size());
        return id + (plain_size ? be32(n) : syncsafe(n)) + std::string(2, '\0') + data;
    };
    const std::string text(200, 'x');  // a size of 200 is not the same syncsafe and plain
    const std::string f = id3v23_frame("TIT2", "Title") + id3v23_frame("TALB", "Album");
    const std::string padding(64, '\0');
    // A frame whose text holds 0xFF 0xE0: unsynchronised, it is written 0xFF 0x00 0xE0.
    const std::string ff = "\0a\xff\xe0"s;
    const std::string unsynced = "TIT2" + be32(static_cast<uint32_t>(ff.size())) +
                                 std::string(2, '\0') + "\0a\xff\x00\xe0"s + f;
    make_audio(t / "tagged.aiff", {{"title", "T"}}, "-ac 1 -ar 8000 -write_id3v2 1");

    struct Case {
        std::string name;
        std::string bytes;  // empty: the file is already there
        Id3v2Frames want;
    } cases[] = {
        {"untagged.mp3", std::string(100, '\xff'), Id3v2Frames::none},
        {"padding_only.mp3", tag(3, 0, padding), Id3v2Frames::none},
        {"v23.mp3", tag(3, 0, f + padding), Id3v2Frames::readable},
        {"v23_empty.mp3", tag(3, 0, f + id3v23_frame("TENC", std::nullopt) + f),
         Id3v2Frames::damaged},
        {"v23_too_long.mp3", tag(3, 0, f + "TCOM" + be32(5000) + std::string(2, '\0') + "x"),
         Id3v2Frames::damaged},
        {"v23_extended.mp3", tag(3, 0x40, be32(6) + std::string(6, '\0') + f),
         Id3v2Frames::readable},
        {"v23_unsynchronised.mp3", tag(3, 0x80, unsynced), Id3v2Frames::readable},
        {"v24_syncsafe.mp3", tag(4, 0, v24("TIT2", text, false) + f), Id3v2Frames::readable},
        {"v24_plain_sizes.mp3", tag(4, 0, v24("TIT2", text, true) + f), Id3v2Frames::readable},
        {"v22.mp3", tag(2, 0, v22("TT2", "\0Title"s) + v22("TAL", "\0Album"s)),
         Id3v2Frames::readable},
        {"v22_empty.mp3", tag(2, 0, v22("TT2", "") + v22("TAL", "\0Album"s)), Id3v2Frames::damaged},
        {"tagged.aiff", "", Id3v2Frames::readable},
    };
    for (const auto& c : cases) {
        if (!c.bytes.empty()) write_file(t / c.name, c.bytes);
        EXPECT_EQ(inspect_id3v2_frames((t / c.name).string()), c.want) << c.name;
    }
}

TEST(ReadSongFile, ModificationBefore1970GivesZeroSizeAndTime) {
    TempDir t;
    write_file(t / "old.mp3", "abc");
    struct utimbuf times {};
    times.actime = -86400;
    times.modtime = -86400;
    ASSERT_EQ(::utime((t / "old.mp3").c_str(), &times), 0);
    ArtworkContext ctx(t / "cache");
    const auto s = read_song_file((t / "old.mp3").string(), t.path().string(), ctx);
    EXPECT_EQ(s.file_size, 0);
    EXPECT_EQ(s.file_mtime, 0);
}

// ID3v1 tag of 128 bytes with the given title.
std::string id3v1(const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(127, '\0');
    tag.push_back(static_cast<char>(255));  // no genre
    return tag;
}

TEST(ReadSongFile, Id3v2WinsOverId3v1AndId3v1AloneIsRead) {
    TempDir t;
    make_audio(t / "both.mp3", {{"title", "From V2"}}, "-c:a libmp3lame");
    make_audio(t / "v1.mp3", {}, "-c:a libmp3lame -id3v2_version 0 -write_xing 0");
    {
        std::ofstream(t / "both.mp3", std::ios::app | std::ios::binary) << id3v1("From V1");
        std::ofstream(t / "v1.mp3", std::ios::app | std::ios::binary) << id3v1("Only V1");
    }
    ArtworkContext ctx(t / "cache");
    EXPECT_EQ(read_song_file((t / "both.mp3").string(), t.path().string(), ctx).title, "From V2");
    EXPECT_EQ(read_song_file((t / "v1.mp3").string(), t.path().string(), ctx).title, "Only V1");
}

// The words of a WAV or AIFF file are read from its INFO list or text chunks when its ID3 chunk
// has none, as the tag editor reads them; an ID3 chunk with words of its own wins.
TEST(ReadSongFile, WordsBesideAnId3ChunkWithoutThem) {
    TempDir t;
    const fs::path dir = t / "Music" / "Folder";
    make_audio(dir / "info_cover.wav",
               {{"title", "Info Title"}, {"artist", "Info Artist"}, {"album", "Info Album"}},
               "-c:a pcm_s16le");
    make_png(t / "cover.png");
    {
        const std::string png = file_bytes(t / "cover.png");
        TagLib::RIFF::WAV::File f((dir / "info_cover.wav").c_str());
        auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
        pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        pic->setMimeType("image/png");
        pic->setPicture(TagLib::ByteVector(png.data(), static_cast<unsigned>(png.size())));
        f.ID3v2Tag()->addFrame(pic);
        ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone));
    }
    make_audio(dir / "name.aiff", {}, "-c:a pcm_s16be");
    add_aiff_chunks(dir / "name.aiff", {{"NAME", "Chunk Title"}, {"AUTH", "Chunk Artist"}});
    make_audio(dir / "both.aiff", {{"title", "Id3 Title"}}, "-c:a pcm_s16be -write_id3v2 1");
    add_aiff_chunks(dir / "both.aiff", {{"NAME", "Chunk Title"}, {"AUTH", "Chunk Artist"}});
    make_audio(dir / "plain.aiff", {}, "-c:a pcm_s16be");
    add_aiff_chunks(dir / "plain.aiff", {{"ANNO", "only a note"}});

    struct Case {
        std::string file, title, artist, album;
        bool cover;
    } cases[] = {
        {"info_cover.wav", "Info Title", "Info Artist", "Info Album", true},
        {"name.aiff", "Chunk Title", "Chunk Artist", "Folder", false},
        {"both.aiff", "Id3 Title", "Unknown Artist", "Folder", false},
        {"plain.aiff", "plain", "Unknown Artist", "Folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::create_directories(t / "cache");
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((dir / c.file).string(), (t / "Music").string(), ctx);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.artist, c.artist);
        EXPECT_EQ(s.album, c.album);
        EXPECT_EQ(s.artwork_path.has_value(), c.cover);
        EXPECT_NEAR(s.duration, 1.0, 0.05);
    }
}

TEST(ReadSongFile, TagValuesThatLeaveTheDefaults) {
    TempDir t;
    struct Case {
        std::map<std::string, std::string> tags;
        std::string title;
        std::optional<int64_t> year, track;
    };
    const std::vector<Case> cases = {
        {{{"title", "   "}, {"date", "0000"}, {"track", "x"}}, "05 Name", std::nullopt, 5},
        {{{"date", "1999"}, {"track", "+9"}}, "05 Name", 1999, 9},
        {{{"date", "not a date"}}, "05 Name", std::nullopt, 5},
    };
    for (const auto& c : cases) {
        const fs::path file = t / "x" / "05 Name.flac";
        make_audio(file, c.tags, "-c:a flac");
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        // A title of spaces is empty after cleaning: the stem's title stays.
        EXPECT_EQ(s.title, c.title == "05 Name" ? "Name" : c.title);
        EXPECT_EQ(s.year, c.year);
        EXPECT_EQ(s.track_number, c.track);
    }
}

TEST(ReadSongFile, EmbeddedCoversOfMp3FlacAndM4a) {
    TempDir t;
    make_png(t / "red.png", "red");
    make_audio(t / "src.wav", {}, "-c:a pcm_s16le");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c.mp3", ""}, {"c.flac", ""}, {"c.m4a", ""}};
    std::optional<std::string> first;
    for (const auto& [name, _] : cases) {
        SCOPED_TRACE(name);
        const fs::path tmp = t / ("tmp-" + name);
        make_audio(tmp, {{"title", "Cover"}},
                   name == "c.mp3"    ? "-c:a libmp3lame"
                   : name == "c.flac" ? "-c:a flac"
                                      : "-c:a aac");
        embed_cover(tmp, t / "red.png", t / "songs" / name);
        fs::create_directories(t / "cache");
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file((t / "songs" / name).string(), t.path().string(), ctx);
        ASSERT_TRUE(s.artwork_path);
        EXPECT_EQ(fs::path(*s.artwork_path).parent_path(), t / "cache");
        EXPECT_EQ(fs::path(*s.artwork_path).extension(), ".png");
        // One picture, one cache file, whatever file it came from.
        if (first) {
            EXPECT_EQ(*s.artwork_path, *first);
        }
        first = s.artwork_path;
    }
}

// A file whose content is of another format than its extension names is read by its content:
// the tags and the length, as if it had been named right.
TEST(ReadSongFile, ContentOfAnotherFormatIsReadByItsContent) {
    TempDir t;
    struct Case {
        const char* name;   // the wrong extension
        const char* codec;  // what the file holds
    } cases[] = {
        {"flac_as.mp3", "-c:a flac -f flac"},
        {"opus_as.mp3", "-c:a libopus -f ogg"},
        {"vorbis_as.mp3", "-c:a libvorbis -f ogg"},
        {"m4a_as.mp3", "-c:a aac -f ipod"},
        {"wav_as.aiff", "-c:a pcm_s16le -f wav"},
        {"flac_as.wav", "-c:a flac -f flac"},
        {"aiff_as.wav", "-c:a pcm_s16be -write_id3v2 1 -f aiff"},
        {"mp3_as.m4a", "-c:a libmp3lame -f mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = t / "Album" / c.name;
        make_audio(file, {{"title", "Named Wrong"}, {"artist", "Someone"}, {"track", "4"}},
                   std::string("-ac 1 -ar 48000 ") + c.codec, "sine=f=440:d=2");
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        EXPECT_EQ(s.title, "Named Wrong");
        EXPECT_EQ(s.artist, "Someone");
        EXPECT_EQ(s.track_number, 4);
        EXPECT_NEAR(s.duration, 2.0, 0.05);  // an MP3 encoder's delay and padding
    }
}

// MPEG audio is measured by its frames whatever the file is named: a variable-rate MP3 without a
// Xing header, named as another format, keeps the length and tags it has as .mp3. (An estimate
// from the bit rate of its first, tonal frames makes the minute of audio a fraction of that.)
TEST(ReadSongFile, MisnamedVariableRateMp3KeepsItsLength) {
    TempDir t;
    const std::string tone_then_noise =
        "aevalsrc=if(lt(t\\,30)\\,0.5*sin(2*PI*440*t)\\,random(0)-0.5):d=60:s=44100";
    make_audio(t / "vbr.mp3", {{"title", "Tone Then Noise"}},
               "-c:a libmp3lame -q:a 2 -write_xing 0", tone_then_noise);
    for (const char* extension : {".mp3", ".m4a", ".flac", ".ogg"}) {
        SCOPED_TRACE(extension);
        const fs::path file = t / "Album" / (std::string("song") + extension);
        fs::create_directories(file.parent_path());
        fs::copy_file(t / "vbr.mp3", file);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        EXPECT_NEAR(s.duration, 60.0, 1.0);
        EXPECT_EQ(s.title, "Tone Then Noise");
    }
}

// The Xing or Info frame count of an MP3, at its place after the marker and the flags.
size_t xing_count_at(const std::string& mp3) {
    size_t at = mp3.find("Xing");
    if (at == std::string::npos) at = mp3.find("Info");
    return at == std::string::npos ? at : at + 8;
}

uint32_t be32_at(const std::string& s, size_t at) {
    return (uint32_t{uint8_t(s[at])} << 24) | (uint32_t{uint8_t(s[at + 1])} << 16) |
           (uint32_t{uint8_t(s[at + 2])} << 8) | uint32_t{uint8_t(s[at + 3])};
}

// A file cut short (an unfinished download) is as long as the audio it holds, not as its header
// says: an MP3's Xing or Info header (whose byte count is larger than what follows its frame), a
// FLAC file's stream information (the frame numbers near the end tell how far it goes), an M4A's
// track header when its index comes first (its sample table tells which samples the file
// holds). The variable-rate files are a tone, then noise, so their first 60 % of bytes hold more
// than 60 % of their time; the reference is what the cut file decodes to.
TEST(ReadSongFile, CutFileIsAsLongAsTheAudioItHolds) {
    TempDir t;
    const std::string tone_then_noise =
        "aevalsrc=if(lt(t\\,15)\\,0.5*sin(2*PI*440*t)\\,random(0)-0.5):d=30:s=44100";
    const std::map<std::string, std::string> title = {{"title", "Cut Short"}};
    make_audio(t / "vbr.mp3", title, "-ac 2 -c:a libmp3lame -q:a 2", tone_then_noise);
    make_audio(t / "cbr.mp3", title, "-ac 2 -c:a libmp3lame -b:a 128k", tone_then_noise);
    make_audio(t / "a.flac", title, "-ac 2 -c:a flac", tone_then_noise);
    make_audio(t / "mono8k.flac", title, "-ac 1 -ar 8000 -c:a flac", tone_then_noise);
    make_audio(t / "aac.m4a", title, "-ac 2 -c:a aac -b:a 128k -movflags +faststart",
               tone_then_noise);
    make_audio(t / "alac.m4a", title, "-ac 2 -c:a alac -movflags +faststart", tone_then_noise);
    struct Case {
        const char* from;
        double kept;  // the share of the file's bytes left
    } cases[] = {{"vbr.mp3", 0.6}, {"vbr.mp3", 0.3}, {"cbr.mp3", 0.6},     {"cbr.mp3", 0.9},
                 {"a.flac", 0.5},  {"a.flac", 0.1},  {"mono8k.flac", 0.9}, {"aac.m4a", 0.5},
                 {"aac.m4a", 0.1}, {"alac.m4a", 0.9}};
    for (const auto& c : cases) {
        const std::string whole = file_bytes(t / c.from);
        if (fs::path(c.from).extension() == ".mp3") {
            ASSERT_NE(xing_count_at(whole), std::string::npos) << c.from;
        }
        const std::string name = std::to_string(int(c.kept * 100)) + "_" + c.from;
        SCOPED_TRACE(name);
        const fs::path file = t / "Album" / name;
        write_file(file, whole.substr(0, static_cast<size_t>(whole.size() * c.kept)));
        const auto decoded = decoded_audio_duration(file.string());
        ASSERT_TRUE(decoded) << decoded.error().text();
        ASSERT_LT(*decoded, 30.0 * c.kept + 8);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        EXPECT_NEAR(s.duration, *decoded, *decoded * 0.05);
        EXPECT_EQ(s.title, "Cut Short");
    }
}

// Small files of other formats, named as MPEG audio or raw AAC, are read as what they hold, with
// their tags: bytes in their data that look like a frame header, whose frame would run past the
// end, are no stream, nor is a cover picture holding MPEG audio frames. An MP3 named .aac is read
// as MPEG audio.
TEST(ReadSongFile, SmallFilesNamedAsFrameStreamsAreReadByTheirContent) {
    TempDir t;
    const std::string silence = "anullsrc=d=3.7:r=44100";
    const std::string quiet = "aevalsrc=0.002*sin(2*PI*440*t):d=3.7:s=44100";
    const std::map<std::string, std::string> tags = {{"title", "Quiet One"},
                                                     {"artist", "Somebody"}};
    make_audio(t / "frames.mp3", {}, "-ac 1 -c:a libmp3lame -b:a 32k -write_xing 0", quiet);
    make_audio(t / "framed_cover.flac", tags, "-ac 1 -c:a flac -f flac", silence);
    {
        TagLib::FLAC::File flac((t / "framed_cover.flac").c_str());
        auto picture = std::make_unique<TagLib::FLAC::Picture>();
        const std::string frames = file_bytes(t / "frames.mp3");
        picture->setData(TagLib::ByteVector(frames.data(), static_cast<unsigned>(frames.size())));
        picture->setMimeType("image/png");
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        flac.addPicture(picture.release());  // the file owns it now
        ASSERT_TRUE(flac.save());
    }
    struct Source {
        const char* name;
        const char* codec;
        const std::string& input;
    } sources[] = {
        {"silence.flac", "-ac 1 -c:a flac -f flac", silence},
        {"quiet.aiff", "-ac 1 -ar 8000 -c:a pcm_s16be -write_id3v2 1 -f aiff", quiet},
        {"quiet.m4a", "-ac 1 -c:a alac -f ipod", quiet},
        {"quiet.mp3", "-ac 1 -c:a libmp3lame -b:a 32k -f mp3", quiet},
        {"framed_cover.flac", nullptr, silence},
    };
    for (const auto& source : sources) {
        if (source.codec) make_audio(t / source.name, tags, source.codec, source.input);
        for (const char* extension : {".aac", ".mp3"}) {
            if (fs::path(source.name).extension() == extension) continue;
            const std::string name = std::string(source.name) + extension;
            SCOPED_TRACE(name);
            const fs::path file = t / "Album" / name;
            fs::create_directories(file.parent_path());
            fs::copy_file(t / source.name, file);
            ArtworkContext ctx(t / "cache");
            const auto s = read_song_file(file.string(), t.path().string(), ctx);
            EXPECT_NEAR(s.duration, 3.7, 0.1);
            EXPECT_EQ(s.title, "Quiet One");
            EXPECT_EQ(s.artist, "Somebody");
        }
    }
}

// A FLAC file whose "fLaC" marker has one damaged byte has no stream information TagLib can
// read; its length is what its frames decode to, and its loudness is measured as the intact
// file's.
TEST(ReadSongFile, FlacWithDamagedMarkerKeepsItsLength) {
    TempDir t;
    make_audio(t / "whole.flac", {}, "-ac 1 -ar 44100 -c:a flac", "sine=f=440:d=3");
    const std::string whole = file_bytes(t / "whole.flac");
    ASSERT_EQ(whole.substr(0, 4), "fLaC");
    const auto intact = analyze_loudness((t / "whole.flac").string());
    ASSERT_TRUE(intact) << intact.error().text();
    constexpr double kBlock = 4608.0 / 44100;  // one frame of the encoder's
    for (size_t at = 0; at < 4; ++at) {
        SCOPED_TRACE(at);
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        const fs::path file = t / "Album" / ("damaged" + std::to_string(at) + ".flac");
        write_file(file, bytes);
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        EXPECT_NEAR(s.duration, 3.0, kBlock);
        const auto loudness = analyze_loudness(file.string());
        ASSERT_TRUE(loudness) << loudness.error().text();
        EXPECT_NEAR(loudness->loudness, intact->loudness, 0.1);
    }
}

// A Xing or Info frame count 10 or 100 times too large implies an average bit rate below that
// of the stream's frames: the frames are counted instead. An honest count is used as it stands
// (a walk would count the Xing frame too, 26 ms more).
TEST(ReadSongFile, XingCountsTooLargeForTheStreamAreNotBelieved) {
    TempDir t;
    make_audio(t / "cbr.mp3", {}, "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k", "sine=f=440:d=20");
    make_audio(t / "vbr.mp3", {}, "-ac 2 -ar 44100 -c:a libmp3lame -q:a 2",
               "aevalsrc=0.5*sin(440*2*PI*t)*(1+random(0))/2:d=20:s=44100");
    for (const char* name : {"cbr.mp3", "vbr.mp3"}) {
        const std::string mp3 = file_bytes(t / name);
        const size_t count_at = xing_count_at(mp3);
        ASSERT_NE(count_at, std::string::npos) << name;
        const uint32_t count = be32_at(mp3, count_at);
        for (uint32_t factor : {1u, 10u, 100u}) {
            SCOPED_TRACE(std::string(name) + " x" + std::to_string(factor));
            std::string bytes = mp3;
            const uint32_t n = count * factor;
            bytes.replace(count_at, 4,
                          std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)});
            const fs::path file = t / "Album" / (std::to_string(factor) + name);
            write_file(file, bytes);
            ArtworkContext ctx(t / "cache");
            const auto s = read_song_file(file.string(), t.path().string(), ctx);
            if (factor == 1)
                EXPECT_NEAR(s.duration, count * 1152.0 / 44100, 0.002);
            else
                EXPECT_NEAR(s.duration, 20.0, 0.1);
        }
    }
}

// Where the Ogg pages of a file start.
std::vector<size_t> ogg_pages(const std::string& bytes) {
    std::vector<size_t> pages;
    for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 1))
        pages.push_back(at);
    return pages;
}

// An Ogg file cut within a page, or whose last page is damaged, is as long as what decodes up
// to the last whole page whose checksum holds: as long as the file without the broken page, not
// as the broken page's granule position says (a page of audio, about a second, longer).
TEST(ReadSongFile, OggCutWithinAPageIsAsLongAsWhatDecodes) {
    TempDir t;
    make_audio(t / "v.ogg", {}, "-ac 1 -ar 44100 -c:a libvorbis", "sine=f=440:d=4.5");
    make_audio(t / "o.ogg", {}, "-ac 1 -ar 48000 -c:a libopus", "sine=f=440:d=4.5");
    struct Case {
        const char* name;
        const char* from;
        bool cut;  // else one byte of the last page's body is changed
    } cases[] = {
        {"vorbis_cut.ogg", "v.ogg", true},
        {"opus_cut.ogg", "o.ogg", true},
        {"vorbis_damaged.ogg", "v.ogg", false},
        {"opus_damaged.ogg", "o.ogg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = file_bytes(t / c.from);
        const auto pages = ogg_pages(bytes);
        ASSERT_GE(pages.size(), 4u);
        // The broken page: the one before the last, cut half way; or the last, damaged.
        const size_t broken = c.cut ? pages[pages.size() - 2] : pages.back();
        if (c.cut)
            bytes.resize(broken + (pages.back() - broken) / 2);
        else
            bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x55);
        const fs::path file = t / "Album" / c.name;
        write_file(file, bytes);
        const fs::path whole_pages = t / ("whole_pages_" + std::string(c.name));
        write_file(whole_pages, bytes.substr(0, broken));
        const auto decoded = decoded_audio_duration(whole_pages.string());
        ASSERT_TRUE(decoded) << decoded.error().text();
        ArtworkContext ctx(t / "cache");
        const auto s = read_song_file(file.string(), t.path().string(), ctx);
        EXPECT_NEAR(s.duration, *decoded, 0.03);
    }
}

TEST(FrameWalk, VariableBitRateMp3WithoutXingHeader) {
    TempDir t;
    // Three seconds of silence, then three of noise: the bit rate swings from the lowest to
    // the highest, so an estimate from the first frame is far off.
    const std::string input = "aevalsrc=if(lt(t\\,3)\\,0\\,random(0)-0.5):d=6:s=44100";
    make_audio(t / "vbr.mp3", {{"title", "V"}}, "-c:a libmp3lame -q:a 0 -write_xing 0", input);
    make_audio(t / "xing.mp3", {{"title", "X"}}, "-c:a libmp3lame -q:a 0", input);
    ArtworkContext ctx(t / "cache");
    const auto vbr = read_song_file((t / "vbr.mp3").string(), t.path().string(), ctx);
    const auto xing = read_song_file((t / "xing.mp3").string(), t.path().string(), ctx);
    EXPECT_NEAR(vbr.duration, 6.0, 0.1);
    EXPECT_NEAR(xing.duration, 6.0, 0.1);
    EXPECT_NEAR(*mp3_duration_by_frames((t / "vbr.mp3").string()), 6.0, 0.1);
    EXPECT_EQ(mp3_duration_by_frames((t / "missing.mp3").string()), std::nullopt);
}

TEST(FrameWalk, AdtsDurationAndJunk) {
    TempDir t;
    make_audio(t / "a.aac", {{"title", "T"}}, "-c:a aac -f adts -write_id3v2 1",
               "sine=f=300:d=4.5");
    EXPECT_NEAR(*adts_duration_by_frames((t / "a.aac").string()), 4.5, 0.1);
    write_file(t / "junk.aac", std::string(5000, '\x55'));
    EXPECT_EQ(adts_duration_by_frames((t / "junk.aac").string()), std::nullopt);
    EXPECT_EQ(mp3_duration_by_frames((t / "junk.aac").string()), std::nullopt);
}

// One ADTS frame (AAC LC, 44.1 kHz, 1024 samples; mono, or of another channel configuration)
// of `length` bytes, header included.
std::string adts_frame(uint32_t length, uint8_t channels = 1) {
    std::string frame(length, '\0');
    const uint8_t header[7] = {0xFF,
                               0xF1,
                               0x50,
                               static_cast<uint8_t>((channels << 6) | (length >> 11)),
                               static_cast<uint8_t>(length >> 3),
                               static_cast<uint8_t>((length << 5) | 0x1F),
                               0xFC};
    frame.replace(0, 7, reinterpret_cast<const char*>(header), 7);
    return frame;
}

// `n` ADTS frames of `channels`.
std::string adts_frames(int n, uint8_t channels = 1) {
    std::string frames;
    for (int i = 0; i < n; ++i) frames += adts_frame(200 + 10 * (i % 5), channels);
    return frames;
}

// A stream is a run of frames that follow one another: a lone header whose frame runs past the
// end of the file is none, two frames that end where the file ends are one. Once found, the
// stream goes on across a change of channels, stray bytes and junk of any length, and the tag of
// a second file joined to the first; an ID3v1 tag at the file's end ends it.
TEST(FrameWalk, AStreamNeedsARunOfFrames) {
    TempDir t;
    const std::string junk(300, '\x55');
    const std::string id3v1 = "TAG" + std::string(125, '\x20');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> seconds;
    } cases[] = {
        {"lone header", junk + adts_frame(2000).substr(0, 600), std::nullopt},
        {"header then other data", junk + adts_frame(200) + junk, std::nullopt},
        {"two frames to the end", junk + adts_frame(200) + adts_frame(300), 2048.0 / 44100},
        {"five frames",
         adts_frame(200) + adts_frame(210) + adts_frame(220) + adts_frame(230) + adts_frame(240),
         5120.0 / 44100},
        {"stereo, then mono", adts_frames(6, 2) + adts_frames(6, 1), 12 * 1024.0 / 44100},
        {"a stray byte after every third frame",
         adts_frames(4) + adts_frames(3) + '\0' + adts_frames(3) + '\0' + adts_frames(3),
         13 * 1024.0 / 44100},
        {"20 KB of zeros between frames",
         adts_frames(5) + std::string(20000, '\0') + adts_frames(5), 10 * 1024.0 / 44100},
        {"a second file's ID3v2 tag", adts_frames(5) + id3v2_tag_of(10000) + adts_frames(5),
         10 * 1024.0 / 44100},
        {"ID3v1 at the end", adts_frames(5) + id3v1, 5 * 1024.0 / 44100},
        {"junk, then a lone header", adts_frames(5) + junk + adts_frame(2000).substr(0, 600),
         5 * 1024.0 / 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(t / "a.aac", c.bytes);
        const auto seconds = adts_duration_by_frames((t / "a.aac").string());
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
        }
    }
}

// ADTS audio one of whose frames holds, by chance, two MPEG audio frame headers 72 bytes apart
// (MPEG-2.5 Layer III, 8 kbit/s, 8 kHz, mono): named .mp3, it is not read as a pair of MPEG
// frames but as the ADTS stream it is.
TEST(ReadSongFile, ChanceMpegFramesInAdtsAudioAreNoStream) {
    TempDir t;
    std::string mpeg_frame(72, '\0');
    mpeg_frame.replace(0, 4, "\xFF\xE3\x18\xC0");
    std::string adts;
    for (int i = 0; i < 50; ++i) {
        std::string frame = adts_frame(300);
        if (i == 10) frame.replace(20, 2 * mpeg_frame.size(), mpeg_frame + mpeg_frame);
        adts += frame;
    }
    write_file(t / "Album" / "adts.mp3", adts);
    EXPECT_EQ(mp3_duration_by_frames((t / "Album" / "adts.mp3").string()), std::nullopt);
    ArtworkContext ctx(t / "cache");
    const auto s = read_song_file((t / "Album" / "adts.mp3").string(), t.path().string(), ctx);
    EXPECT_NEAR(s.duration, 50 * 1024.0 / 44100, 1e-3);
}

}  // namespace
}  // namespace zunavo::scanner
