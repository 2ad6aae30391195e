/*
 * Builds a fake music library on disk whose contents follow from the album number, the running
 * file number and one seeded generator, so the same count gives the same files. ffmpeg makes one
 * short template per extension, and the templates are then held in memory. Each song is written as
 * a copy of its template first and tagged second, because tag_file edits a file that must already
 * exist. The Song that supplies the tags also supplies the manifest line, which keeps the expected
 * values and the written ones in step. Counters gathered on the way are returned and repeated in
 * the manifest's last line.
 */
#pragma once

// Header-only so that both the benchmark and the scanner tests can build libraries with it.
#include <cstdint>
#include <filesystem>
#include <string>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include "core/json.h"
#include "core/result.h"

namespace zunavo::bench {

// What a generated library holds, as the scan should find it.
struct GeneratedLibrary {
    uint64_t audio_files = 0;  // files with an audio extension (broken ones included)
    // Empty or cut to a fifth of the template. A broken file in an untagged album counts here and
    // not as untagged.
    uint64_t broken_files = 0;
    uint64_t untagged_files = 0;
    // Counts audio files that carry a picture, while folder_covers counts album folders that hold
    // a cover.png.
    uint64_t embedded_covers = 0;
    uint64_t folder_covers = 0;
};

namespace detail {

namespace fs = std::filesystem;

// The order matters: album n uses entry n % 8, so moving an entry changes the format of whole
// albums and which of them can embed a cover.
inline constexpr std::array<const char*, 8> kFormats = {"mp3", "m4a", "aac",  "wav",
                                                        "ogg", "aif", "flac", "aiff"};

// Gives the ffmpeg output options for an extension. Both "aif" and "aiff" fall through to the last
// line, and "aac" differs from "m4a" by forcing a bare ADTS stream instead of an MP4 container.
inline std::string codec_for(const std::string& ext) {
    if (ext == "mp3") return "-c:a libmp3lame -b:a 64k";
    if (ext == "m4a") return "-c:a aac -b:a 64k";
    if (ext == "aac") return "-c:a aac -b:a 64k -f adts";
    if (ext == "wav") return "-c:a pcm_s16le -ar 8000";
    if (ext == "ogg") return "-c:a libvorbis";
    if (ext == "flac") return "-c:a flac -ar 8000";
    return "-c:a pcm_s16be -ar 8000 -f aiff";
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<char> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. A length of 0 leaves an empty file, which half of the broken
// files rely on.
inline void write_bytes(const fs::path& p, const char* data, size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(n));
}

// A small deterministic generator (no dependence on the standard library's engines).
struct Lcg {
    uint64_t s;
    uint32_t next() {
        // The unsigned product wraps modulo 2^64, which is well defined and part of the sequence.
        // The result is the top 31 bits, since the low bits of such a generator repeat after short
        // periods.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
    // Gives 0 to n - 1, so n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
};

// An empty string, or a zero disc or year, means the field is left out of the tags. tag_file does
// not look at `tagged`; the caller decides whether to call it.
struct Song {
    std::string title, artist, album, album_artist, genre, composer;
    int track = 0, disc = 0, year = 0;
    bool tagged = true;
};

inline TagLib::PropertyMap properties(const Song& s) {
    TagLib::PropertyMap m;
    auto put = [&](const char* key, const std::string& v) {
        // The encoding is named because TagLib would otherwise read the bytes as Latin-1.
        if (!v.empty()) m.insert(key, TagLib::StringList(TagLib::String(v, TagLib::String::UTF8)));
    };
    put("TITLE", s.title);
    put("ARTIST", s.artist);
    put("ALBUM", s.album);
    put("ALBUMARTIST", s.album_artist);
    put("GENRE", s.genre);
    put("COMPOSER", s.composer);
    put("TRACKNUMBER", std::to_string(s.track));
    if (s.disc) put("DISCNUMBER", std::to_string(s.disc));
    if (s.year) put("DATE", std::to_string(s.year));
    return m;
}

inline TagLib::ID3v2::AttachedPictureFrame* picture_frame(const std::vector<char>& png) {
    auto* f = new TagLib::ID3v2::AttachedPictureFrame;  // owned by the tag it is added to
    f->setMimeType("image/png");
    f->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    f->setPicture(TagLib::ByteVector(png.data(), static_cast<unsigned>(png.size())));
    return f;
}

// Tags the file in place; `cover` is an embedded front cover or empty.
inline bool tag_file(const fs::path& p, const std::string& ext, const Song& s,
                     const std::vector<char>& cover) {
    // Only the mp3, m4a and flac branches use `cover`. generate_library passes a picture for just
    // these three, so a new format with covers needs a change in both places.
    const auto props = properties(s);
    if (ext == "mp3") {
        TagLib::MPEG::File f(p.c_str(), false);
        // Passing true creates the tag when the template has none; the call on the next line then
        // returns that same tag.
        f.ID3v2Tag(true)->setProperties(props);
        if (!cover.empty()) f.ID3v2Tag()->addFrame(picture_frame(cover));
        return f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers);
    }
    if (ext == "aac") {
        // Raw ADTS has no tag container: an ID3v2 tag goes in front of the stream.
        TagLib::ID3v2::Tag tag;
        tag.setProperties(props);
        const auto bytes = tag.render();
        // The audio has to be in memory before write_bytes truncates the same path.
        const auto audio = read_bytes(p);
        std::string out(bytes.data(), bytes.size());
        out.append(audio.data(), audio.size());
        write_bytes(p, out.data(), out.size());
        return true;
    }
    if (ext == "m4a") {
        TagLib::MP4::File f(p.c_str(), false);
        f.tag()->setProperties(props);
        if (!cover.empty()) {
            TagLib::MP4::CoverArtList list;
            list.append(TagLib::MP4::CoverArt(
                TagLib::MP4::CoverArt::PNG,
                TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size()))));
            f.tag()->setItem("covr", list);
        }
        return f.save();
    }
    if (ext == "flac") {
        TagLib::FLAC::File f(p.c_str(), false);
        f.xiphComment(true)->setProperties(props);
        if (!cover.empty()) {
            auto* pic = new TagLib::FLAC::Picture;  // owned by the file
            pic->setType(TagLib::FLAC::Picture::FrontCover);
            pic->setMimeType("image/png");
            pic->setData(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
            f.addPicture(pic);
        }
        return f.save();
    }
    if (ext == "ogg") {
        TagLib::Ogg::Vorbis::File f(p.c_str(), false);
        f.tag()->setProperties(props);
        return f.save();
    }
    if (ext == "wav") {
        TagLib::RIFF::WAV::File f(p.c_str(), false);
        f.ID3v2Tag()->setProperties(props);
        return f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers);
    }
    TagLib::RIFF::AIFF::File f(p.c_str(), false);
    f.tag()->setProperties(props);
    return f.save();
}

}  // namespace detail

// Writes a deterministic library of `files` audio files in the eight accepted formats under
// `root`: artists with albums, disc folders, compilations, untagged files named like
// "07 - Title.mp3", embedded and folder covers, a few broken files and a link back to the root.
// Each file is a copy of a one-second template made once with ffmpeg, tagged with TagLib.
// `manifest.jsonl` in `root`'s parent lists what every file holds.
inline Result<GeneratedLibrary> generate_library(const std::filesystem::path& root,
                                                 uint64_t files) {
    using namespace detail;
    // Templates and manifest sit beside the root, not in it, so a scan of the root does not count
    // them.
    const fs::path work = root.parent_path() / "templates";
    fs::create_directories(work);
    fs::create_directories(root);
    for (const char* ext : kFormats) {
        const fs::path t = work / (std::string("t.") + ext);
        // A template from an earlier run is used again; after a change to codec_for the old ones
        // must be deleted to take effect.
        if (fs::exists(t)) continue;
        const std::string cmd = fmt::format(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 -map_metadata -1 {} '{}'",
            codec_for(ext), t.string());
        if (std::system(cmd.c_str()) != 0) return AppError::msg("ffmpeg failed: " + cmd);
    }
    const fs::path png = work / "cover.png";
    if (!fs::exists(png)) {
        const std::string cmd = fmt::format(
            "ffmpeg -nostdin -v error -y -f lavfi -i color=blue:s=64x64 -frames:v 1 '{}'",
            png.string());
        if (std::system(cmd.c_str()) != 0) return AppError::msg("ffmpeg failed: " + cmd);
    }
    std::array<std::vector<char>, kFormats.size()> templates;
    for (size_t i = 0; i < kFormats.size(); ++i)
        templates[i] = read_bytes(work / (std::string("t.") + kFormats[i]));
    std::vector<char> cover_bytes = read_bytes(png);

    std::ofstream manifest(root.parent_path() / "manifest.jsonl", std::ios::trunc);
    GeneratedLibrary lib;
    // Each draw moves the sequence on, so adding, removing or reordering a call to below() changes
    // the values drawn after it.
    Lcg rng{42};
    uint64_t made = 0;
    // Counts files, not albums: the last album is cut short once `files` is reached, and 0 makes
    // no album at all.
    for (uint64_t album_no = 0; made < files; ++album_no) {
        // The remainders make the traits overlap in a fixed pattern. Album 5 is the first
        // compilation and 7 the first untagged one, and albums with remainder 2 modulo 3 have no
        // cover. A two-disc album number has the form 9k + 3, which divides by 3, so it never gets
        // a folder cover.
        const bool compilation = album_no % 17 == 5;
        const bool untagged = album_no % 23 == 7;
        const bool two_discs = album_no % 9 == 3;
        const bool embedded = album_no % 3 == 0;
        const bool folder_cover = album_no % 3 == 1;
        // Four consecutive album numbers share an artist: 0 to 3 belong to "Artist 000", except
        // that a compilation takes its slot away.
        const std::string artist =
            compilation ? "Various Artists" : fmt::format("Artist {:03}", album_no / 4);
        const std::string album = compilation ? fmt::format("Compilation {:03}", album_no)
                                              : fmt::format("Album {:04}", album_no);
        const fs::path album_dir =
            root / (compilation ? std::string("Compilations") : artist) / album;
        fs::create_directories(album_dir);
        if (folder_cover) {
            fs::copy_file(png, album_dir / "cover.png", fs::copy_options::overwrite_existing);
            ++lib.folder_covers;
        }
        const size_t fmt_index = album_no % kFormats.size();
        const std::string ext = kFormats[fmt_index];
        // 8 to 14 tracks.
        const int tracks = 8 + static_cast<int>(rng.below(7));
        for (int t = 1; t <= tracks && made < files; ++t, ++made) {
            Song s;
            s.track = t;
            // The tag title names the album but the file name does not, so a title read from tags
            // can be told from one taken from the name.
            s.title = fmt::format("Title {} of {}", t, album);
            s.artist = compilation ? fmt::format("Guest {:03} & Friend", rng.below(500)) : artist;
            s.album = album;
            s.album_artist = compilation ? "Various Artists" : "";
            s.genre = fmt::format("Genre {}", album_no % 12);
            s.composer = t % 4 == 0 ? fmt::format("Writer {}", rng.below(200)) : "";
            s.year = 1960 + static_cast<int>(album_no % 60);
            s.tagged = !untagged;
            fs::path dir = album_dir;
            if (two_discs) {
                // Track numbers run on across discs: with 9 tracks, 1 to 4 are on disc 1 and 5 to
                // 9 on disc 2.
                s.disc = t <= tracks / 2 ? 1 : 2;
                dir = album_dir / fmt::format("Disc {}", s.disc);
                fs::create_directories(dir);
            }
            const fs::path file = dir / fmt::format("{:02} - Title {}.{}", t, t, ext);
            // Hits files 500, 1497, 2494 and so on, counted from 0. The even ones are written
            // empty and the odd ones get the first fifth of the template.
            const bool broken = made % 997 == 500;
            Json entry = {{"path", file.string()},
                          {"format", ext},
                          {"broken", broken},
                          {"tagged", s.tagged && !broken}};
            if (broken) {
                // Truncated or plain junk under an audio name: imported from defaults.
                const auto& tpl = templates[fmt_index];
                write_bytes(file, tpl.data(), made % 2 ? tpl.size() / 5 : 0);
                ++lib.broken_files;
            } else {
                const auto& tpl = templates[fmt_index];
                write_bytes(file, tpl.data(), tpl.size());
                // The format decides too: album 0 is mp3 and album 6 flac, so both embed, while
                // album 3 is wav and has no cover at all.
                const bool with_cover = embedded && (ext == "mp3" || ext == "m4a" || ext == "flac");
                if (s.tagged) {
                    if (!tag_file(file, ext, s, with_cover ? cover_bytes : std::vector<char>{}))
                        return AppError::msg("could not tag " + file.string());
                    entry.update({{"title", s.title},
                                  {"artist", s.artist},
                                  {"album", s.album},
                                  {"track", s.track},
                                  {"disc", s.disc},
                                  {"year", s.year},
                                  {"cover", with_cover     ? "embedded"
                                            : folder_cover ? "folder"
                                                           : ""}});
                    lib.embedded_covers += with_cover;
                } else {
                    ++lib.untagged_files;
                    // The expected title is the one in the file name: "07 - Title 7.aiff" should
                    // give "Title 7" and track 7.
                    entry.update({{"title", fmt::format("Title {}", t)}, {"track", t}});
                }
            }
            manifest << entry.dump() << "\n";
            ++lib.audio_files;
        }
    }
    // A link back to the library's root: the walk must not loop through it.
    std::error_code ec;
    // The error code keeps a failure from throwing, as when the link exists from an earlier run or
    // the library ends before album 5 and has no Compilations folder.
    fs::create_directory_symlink(root, root / "Compilations" / "loop", ec);
    // The last line has a "summary" key instead of "path", so a reader must treat it apart from
    // the file lines.
    manifest << Json({{"summary",
                       {{"audioFiles", lib.audio_files},
                        {"brokenFiles", lib.broken_files},
                        {"untaggedFiles", lib.untagged_files},
                        {"embeddedCovers", lib.embedded_covers},
                        {"folderCovers", lib.folder_covers}}}})
                    .dump()
             << "\n";
    return lib;
}

}  // namespace zunavo::bench
