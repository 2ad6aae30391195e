#include "scanner/song_reader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xingheader.h>
#include <taglib/xiphcomment.h>

#include "audio/decode.h"
#include "audio/format_findings.h"
#include "audio/kept_walk.h"
#include "library/library_folders.h"
#include "scanner/chunk_walk.h"
#include "scanner/content_format.h"
#include "scanner/discovery.h"
#include "scanner/frame_walk.h"
#include "scanner/id3v2_walk.h"
#include "scanner/mp4_walk.h"
#include "scanner/ogg_walk.h"
#include "scanner/song_file.h"
#include "scanner/text_keys.h"
#include "scanner/windowed_stream.h"
#include "tags/tag_properties.h"
#include "tags/tag_view.h"
#include "text/unicode.h"

namespace zunavo::scanner {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string to_utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

// An unsigned decimal with an optional leading "+"; a "/total" suffix is allowed, as number
// frames carry it.
std::optional<int64_t> parse_number(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    const size_t start = i;
    int64_t v = 0;
    while (i < text.size() && is_digit(text[i])) {
        v = v * 10 + (text[i] - '0');
        if (v > 0x7fffffff) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    if (i != text.size() && text[i] != '/') return std::nullopt;
    return v;
}

// A date read leniently: a four-digit year, optionally followed by month, day and time.
std::optional<int64_t> parse_year(const std::string& text) {
    const std::string t = trim_unicode(text);
    if (t.size() < 4) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!is_digit(t[i])) return std::nullopt;
    if (t.size() > 4 && is_digit(t[4])) return std::nullopt;
    const int64_t year = std::stoll(t.substr(0, 4));
    if (year == 0) return std::nullopt;
    return year;
}

// What is used of one opened file: the chosen tag's items, the pictures of all its tags
// and the duration.
struct TagRead {
    TagLib::PropertyMap items;
    bool has_tag = false;
    std::vector<TagPicture> pictures;
    double duration = 0;
    // For uncompressed audio (WAV and AIFF PCM or float): the bytes one second of it takes.
    double pcm_bytes_per_second = 0;
    // And the bytes of one sample of every channel: a file cut short may end inside one.
    uint64_t pcm_frame_bytes = 0;
    // The file's format keeps its tags in ID3v2 first (MP3, AAC, WAV, AIFF).
    bool id3v2_primary = false;
    // The reader found an audio stream of its format, not only a container or a tag.
    bool has_audio = false;
    // Frames were found and walked, and none holds sound: the length is 0, whatever a
    // container's packets would say.
    bool silent = false;
    // The file holds less sound than its header tells (an unfinished download, a reserved file
    // only partly written): a player that believes the header reads it longer than it plays.
    // A stream that changes rate or version, or files joined, are whole.
    bool cut = false;
    // MPEG audio and Ogg: whether its format changes partway, as a walk found it, of which
    // kind of stream, and the parts a play plays of it (none for a file played whole).
    std::optional<bool> format_changes;
    StreamKind stream_kind = StreamKind::Mpeg;
    std::optional<std::vector<StreamPart>> parts;
};

// True when `held` seconds, walked, fall short of the `told` ones of a header.
bool short_of(double held, double told) {
    constexpr double kMargin = 0.5;
    return held + kMargin < told;
}

// Keeps the one picture the cover is taken from (the first front cover, else the first picture):
// a file may hold many large ones (booklet scans), of which no other is used.
void keep_picture(std::vector<TagPicture>& out, bool front, const TagLib::String& mime,
                  const TagLib::ByteVector& bytes) {
    if (!out.empty() && (out.front().front_cover || !front)) return;
    out.assign(1, {front, to_utf8(mime), std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void add_id3v2_pictures(TagLib::ID3v2::Tag* tag, std::vector<TagPicture>& out) {
    if (!tag) return;
    for (auto* frame : tag->frameList("APIC")) {
        auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!pic) continue;
        keep_picture(out, pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover,
                     pic->mimeType(), pic->picture());
    }
}

void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list,
                       std::vector<TagPicture>& out) {
    for (auto* pic : list)
        keep_picture(out, pic->type() == TagLib::FLAC::Picture::FrontCover, pic->mimeType(),
                     pic->data());
}

void add_mp4_pictures(TagLib::MP4::Tag* tag, std::vector<TagPicture>& out) {
    if (!tag || !tag->contains("covr")) return;
    for (const auto& art : tag->item("covr").toCoverArtList()) {
        std::string mime;
        switch (art.format()) {
            case TagLib::MP4::CoverArt::PNG:
                mime = "image/png";
                break;
            case TagLib::MP4::CoverArt::BMP:
                mime = "image/bmp";
                break;
            case TagLib::MP4::CoverArt::GIF:
                mime = "image/gif";
                break;
            case TagLib::MP4::CoverArt::JPEG:
                mime = "image/jpeg";
                break;
            default:
                break;
        }
        keep_picture(out, false, TagLib::String(mime), art.data());
    }
}

// Takes the words of the tag that the tag editor reads too (file_tag_set).
void choose(TagRead& r, TagLib::File& file, bool id3_chunk_cut = false) {
    WordsTag words = file_tag_set(file, id3_chunk_cut).words();
    if (words.tag) {
        r.items = std::move(words.items);
        r.has_tag = true;
    }
}

double seconds_of(const TagLib::AudioProperties* p) {
    return p ? p->lengthInMilliseconds() / 1000.0 : 0.0;
}

double pcm_rate(const TagLib::AudioProperties& p, int bits) {
    return bits > 0 ? static_cast<double>(p.sampleRate()) * p.channels() * ((bits + 7) / 8) : 0.0;
}

// The byte rate of a WAV file's audio when it is PCM or float samples.
double pcm_bytes_per_second(const TagLib::RIFF::WAV::Properties* p) {
    constexpr int kPcm = 1, kFloat = 3;
    if (!p || (p->format() != kPcm && p->format() != kFloat)) return 0;
    return pcm_rate(*p, p->bitsPerSample());
}

// The same for an AIFF file: plain AIFF, or AIFF-C holding uncompressed samples.
double pcm_bytes_per_second(const TagLib::RIFF::AIFF::Properties* p) {
    if (!p) return 0;
    if (p->isAiffC()) {
        const TagLib::ByteVector type = p->compressionType();
        if (type != "NONE" && type != "twos" && type != "sowt" && type != "fl32" &&
            type != "fl64" && type != "raw ")
            return 0;
    }
    return pcm_rate(*p, p->bitsPerSample());
}

// No MPEG audio stream reaches this bit rate (kbit/s; the highest, layer I's, is 448). A length
// that implies more came from a damaged Xing/Info frame count.
constexpr int kMaxMpegKbps = 448;

// True when a Xing/Info or VBRI frame count gives a length at which the stream's bytes make an
// average bit rate below that of its frames: the count is too large. Only the first frames are
// looked at, so an honest variable-rate file that starts louder than it goes on could average
// below them; the margin of half keeps such a file from having all its frames walked.
bool frame_count_too_large(TagLib::MPEG::File& f, SongFile& file, double seconds) {
    const long first_frame = f.firstFrameOffset();
    if (seconds <= 0 || first_frame < 0 || static_cast<uint64_t>(first_frame) >= file.size())
        return false;
    // At most the bytes from the first frame on (trailing tags counted too).
    const double average_kbps =
        static_cast<double>(file.size() - static_cast<uint64_t>(first_frame)) * 8 / seconds / 1000;
    if (average_kbps >= kMaxMpegKbps) return false;
    const auto lowest = lowest_mp3_kbps(file, static_cast<uint64_t>(first_frame));
    return lowest && average_kbps * 2 < *lowest;
}

// True when the Xing/Info or VBRI header counts more bytes of audio, from its own frame on, than
// the file holds from there: the file was cut short (an unfinished download), and the header's
// frame count is that of the whole stream, not of what is left.
bool stream_cut_short(TagLib::MPEG::File& f, const TagLib::MPEG::Properties& props,
                      SongFile& file) {
    const auto* header = props.xingHeader();
    if (!header) return false;
    const long first_frame = f.firstFrameOffset();
    if (first_frame < 0 || static_cast<uint64_t>(first_frame) >= file.size()) return false;
    return header->totalSize() > file.size() - static_cast<uint64_t>(first_frame);
}

// True when the stream goes on past the bytes the Xing/Info or VBRI header counts: files joined
// end to end, whose first header counts only the first.
bool stream_goes_on(TagLib::MPEG::File& f, const TagLib::MPEG::Properties& props, SongFile& file) {
    const auto* header = props.xingHeader();
    const long first_frame = f.firstFrameOffset();
    if (!header || first_frame < 0 || header->totalSize() == 0) return false;
    const auto first = static_cast<uint64_t>(first_frame);
    return mp3_audio_goes_on(file, first, first + header->totalSize());
}

// Keeps whether the MPEG audio file changes format for a later play of it, and answers it: found
// by the length walk when there was one (its parts with it, from the same reading of the file),
// else by the format-change walk, which for a file whose header counts its stream reads only its
// first and last frames.
bool remember_format_changes(SongFile& file, const FrameWalk* walked,
                             std::optional<std::vector<StreamPart>>& parts) {
    SongFileSource source(file);
    const bool changes =
        walked ? walked->format_changes
               : stream_format_changes(source, StreamKind::Mpeg, SongFile::kHeadBytes);
    const auto stamp = stamp_of(file.file().fd());
    if (changes) {
        // A play of a joined file plays its parts: found now, they need no walk of it then, in
        // this process or, kept beside the song, in a later one.
        parts = walked ? mpeg_stream_parts(walked->runs)
                       : stream_parts(source, StreamKind::Mpeg, SongFile::kHeadBytes);
        if (stamp)
            format_findings().remember_parts(file.path(), *stamp, StreamKind::Mpeg, true, *parts);
    } else if (stamp) {
        format_findings().remember(file.path(), *stamp, StreamKind::Mpeg, false);
    }
    return changes;
}

// What is used of an MPEG audio file, whether it was opened by its name or, named as another
// format, by its content: its length is measured the same way in both cases. With `adts` the
// stream is ADTS AAC, of which `f` (opened without audio properties) read only the ID3v2 tag.
TagRead read_mpeg_file(TagLib::MPEG::File& f, SongFile& file, bool adts) {
    TagRead r;
    r.id3v2_primary = true;
    choose(r, f);
    add_id3v2_pictures(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr, r.pictures);
    if (adts) {
        const auto walked = adts_duration_by_frames(file);
        r.duration = walked.value_or(0.0);
        r.has_audio = walked.has_value();
        r.silent = walked == 0.0;
    } else if (const auto* props = f.audioProperties()) {
        r.duration = seconds_of(props);
        r.has_audio = props->sampleRate() > 0;
        // Without a Xing/Info/VBRI header the length is a bit-rate estimate, wrong for
        // variable bit rate; a header whose frame count is too small or too large for the
        // stream's bytes is damaged, one that counts more bytes than the file holds
        // describes the whole of a file cut short, one after whose bytes the stream goes on
        // describes the first of files joined, and one of a file that ends in zeros describes
        // the whole of a download that stopped: count the frames instead. Where no run of
        // frames is found, the frame TagLib took for the first was a chance match in other data.
        const bool estimated = !props->xingHeader();
        const bool cut = !estimated && stream_cut_short(f, *props, file);
        const bool zeros = file_ends_in_zeros(file);
        if (estimated || props->bitrate() > kMaxMpegKbps || cut ||
            stream_goes_on(f, *props, file) || frame_count_too_large(f, file, r.duration) ||
            zeros) {
            const auto walked = mp3_frame_walk(file);
            if (walked) {
                r.cut = (cut || zeros) && short_of(walked->seconds, r.duration);
                r.duration = walked->seconds;
                r.format_changes = remember_format_changes(file, &*walked, r.parts);
            } else if (estimated) {
                r.has_audio = false;
            }
        } else {
            r.format_changes = remember_format_changes(file, nullptr, r.parts);
        }
    }
    return r;
}

std::optional<TagRead> read_mpeg(TagLib::IOStream* stream, SongFile& file, bool adts) {
    // ADTS AAC has no MPEG audio frames: only its ID3v2 tag is read here.
    TagLib::MPEG::File f(stream, TagLib::ID3v2::FrameFactory::instance(), !adts,
                         TagLib::AudioProperties::Average);
    if (!f.isValid()) return std::nullopt;
    return read_mpeg_file(f, file, adts);
}

// The links of an Ogg chain, walked for its length just now, and whether their formats differ,
// for a play of it: a chain with an Opus link plays as its links. Remembered for this process
// as a play's walk would be.
void find_ogg_links(SongFile& song_file, TagRead& r) {
    SongFileSource source(song_file);
    r.stream_kind = StreamKind::Ogg;
    r.format_changes = stream_format_changes(source, StreamKind::Ogg, SongFile::kHeadBytes);
    r.parts = stream_parts(source, StreamKind::Ogg, SongFile::kHeadBytes);
    if (const auto stamp = stamp_of(song_file.file().fd()))
        format_findings().remember_parts(song_file.path(), *stamp, StreamKind::Ogg,
                                         *r.format_changes, *r.parts);
}

// The length of an Ogg Vorbis, Opus or Speex file ends with its last page that decodes: TagLib
// takes it from the granule position of the file's last page, also when that page is cut short
// or damaged, or is of the last of several streams. (FLAC in Ogg has its length from its stream
// information.)
// `r` also gets what a play needs to know of the file's streams: the links of a chain, or none
// for a file of one stream, whose last page tells its length.
double decodable_ogg_seconds(TagLib::File* file, SongFile& song_file, double seconds,
                             int sample_rate, TagRead& r) {
    const bool by_last_page = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file) ||
                              dynamic_cast<TagLib::Ogg::Opus::File*>(file) ||
                              dynamic_cast<TagLib::Ogg::Speex::File*>(file);
    if (!by_last_page) return seconds;
    // Streams one after another: the last page tells only the last one's length.
    if (const auto chained = chained_ogg_seconds(song_file)) {
        find_ogg_links(song_file, r);
        return *chained;
    }
    r.stream_kind = StreamKind::Ogg;
    r.format_changes = false;
    r.parts.emplace();
    if (const auto stamp = stamp_of(song_file.file().fd()))
        format_findings().remember_parts(song_file.path(), *stamp, StreamKind::Ogg, false, {});
    if (seconds <= 0 || sample_rate <= 0) return seconds;
    const auto past = ogg_granules_past_decodable_end(song_file);
    if (!past) return 0.0;
    return std::max(0.0, seconds - static_cast<double>(*past) / sample_rate);
}

// What is used of a file TagLib opened, of whatever format.
std::optional<TagRead> read_file(TagLib::File* file, SongFile& song_file, const TagView& view) {
    if (!file || !file->isValid()) return std::nullopt;
    // MPEG audio that TagLib opened by its content (the name says another format) is read as
    // one named .mp3 is, its length included.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return read_mpeg_file(*mpeg, song_file, false);
    const TagLib::AudioProperties* props = file->audioProperties();
    TagRead r;
    r.duration = seconds_of(props);
    r.has_audio = props && props->sampleRate() > 0;
    choose(r, *file, view.id3_chunk_cut);
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        add_id3v2_pictures(flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr, r.pictures);
        add_flac_pictures(flac->pictureList(), r.pictures);
        // The stream information gives the length of the whole stream, also when the file
        // was cut short.
        if (const auto held = flac_seconds_held(song_file)) {
            r.cut = short_of(*held, r.duration);
            r.duration = *held;
        }
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        add_mp4_pictures(mp4->hasMP4Tag() ? mp4->tag() : nullptr, r.pictures);
        // Likewise the track's header, of a file whose media data is cut short.
        if (const auto held = mp4_seconds_held(song_file)) {
            r.cut = short_of(*held, r.duration);
            r.duration = *held;
        }
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        r.id3v2_primary = true;
        add_id3v2_pictures(wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr, r.pictures);
        r.pcm_bytes_per_second = pcm_bytes_per_second(wav->audioProperties());
        if (const auto* p = wav->audioProperties())
            r.pcm_frame_bytes = uint64_t(p->channels()) * ((p->bitsPerSample() + 7) / 8);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        r.id3v2_primary = true;
        add_id3v2_pictures(aiff->hasID3v2Tag() ? aiff->tag() : nullptr, r.pictures);
        r.pcm_bytes_per_second = pcm_bytes_per_second(aiff->audioProperties());
        if (const auto* p = aiff->audioProperties())
            r.pcm_frame_bytes = uint64_t(p->channels()) * ((p->bitsPerSample() + 7) / 8);
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
        // Ogg streams (Vorbis, Opus, FLAC in Ogg, Speex) carry one Xiph comment.
        add_flac_pictures(xiph->pictureList(), r.pictures);
    }
    if (props) {
        const double told = r.duration;
        r.duration = decodable_ogg_seconds(file, song_file, r.duration, props->sampleRate(), r);
        r.cut = r.cut || short_of(r.duration, told);
    }
    // TagLib was shown a WAV or AIFF file cut short as far as it reaches, but takes its length
    // from header counts of the whole sound: it is measured from what the file holds instead.
    if (view.sound_cut) {
        r.duration = 0;
        r.cut = true;
    }
    return r;
}

// The reader TagLib picks by the file's name (or by its content, when none is named so).
std::optional<TagRead> read_generic(SongFileStream& stream, SongFile& file) {
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    return ref.isNull() ? std::nullopt : read_file(ref.file(), file, stream.view());
}

// TagLib's reader of one format on `stream`; nothing for MPEG audio and ADTS, which read_mpeg
// reads, and for an unknown format.
std::unique_ptr<TagLib::File> open_as(ContentFormat format, TagLib::IOStream* stream) {
    constexpr auto kStyle = TagLib::AudioProperties::Average;
    switch (format) {
        case ContentFormat::flac:
            return std::make_unique<TagLib::FLAC::File>(
                stream, TagLib::ID3v2::FrameFactory::instance(), true, kStyle);
        case ContentFormat::ogg_vorbis:
            return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, true, kStyle);
        case ContentFormat::ogg_opus:
            return std::make_unique<TagLib::Ogg::Opus::File>(stream, true, kStyle);
        case ContentFormat::ogg_flac:
            return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true, kStyle);
        case ContentFormat::wav:
            return std::make_unique<TagLib::RIFF::WAV::File>(stream, true, kStyle);
        case ContentFormat::aiff:
            return std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, kStyle);
        case ContentFormat::mp4:
            return std::make_unique<TagLib::MP4::File>(stream, true, kStyle);
        case ContentFormat::mpeg:
        case ContentFormat::adts:
        case ContentFormat::unknown:
            break;
    }
    return nullptr;
}

// Reads the file as a file of `format`, whatever its name, showing TagLib `view` of it.
std::optional<TagRead> read_as(ContentFormat format, SongFile& file, const TagView& view) {
    if (format == ContentFormat::mpeg || format == ContentFormat::adts) {
        // TagLib reads every candidate frame header it meets on its own.
        WindowedSongFileStream stream(file);
        stream.set_view(view);
        return read_mpeg(&stream, file, format == ContentFormat::adts);
    }
    SongFileStream stream(file);
    stream.set_view(view);
    const auto opened = open_as(format, &stream);
    return read_file(opened.get(), file, view);
}

// Reads the file by its extension; when that reader finds no audio stream, by the format its
// content shows (a FLAC or Ogg file named .mp3, a WAV file named .aiff), as FFmpeg reads it.
// Content that begins with another format's marker (FLAC, Ogg, WAV, AIFF, MP4) is read as that
// format first: the MPEG audio and ADTS readers look for frame headers anywhere, and other
// formats' data holds byte pairs that look like one.
std::optional<TagRead> read_tags(SongFile& file) {
    // TagLib sees only what a bounded walk of the file's structure allows (survey_file); a file
    // it may not see at all is listed with what its name and its sound tell.
    const TagView view = survey_file(
        file.size(),
        [&file](uint64_t pos, uint8_t* out, size_t n) { return file.read(pos, out, n); },
        file.sound_end());
    if (view.refused) return std::nullopt;
    const std::string ext = text::to_lower_ascii(fs::path(file.path()).extension().string());
    const ContentFormat named = format_of_extension(ext);
    const ContentFormat found = sniff_content_format(file);
    const bool read_by_content_first = has_format_marker(found) && !same_reader(found, named);
    if (read_by_content_first)
        if (auto by_content = read_as(found, file, view); by_content && by_content->has_audio)
            return by_content;
    std::optional<TagRead> read;
    if (named == ContentFormat::mpeg || named == ContentFormat::adts) {
        read = read_as(named, file, view);
    } else {
        SongFileStream stream(file);
        stream.set_view(view);
        read = read_generic(stream, file);
    }
    if (read && read->has_audio) return read;
    if (found == ContentFormat::unknown || same_reader(found, named) || read_by_content_first)
        return read;
    if (auto by_content = read_as(found, file, view); by_content && by_content->has_audio)
        return by_content;
    return read;
}

// The tag items FFmpeg reads from the container, under TagLib's property names; nothing when it
// reads none of them. TagLib 1.13 stops reading an ID3v2 tag at its first empty or broken frame,
// where FFmpeg skips the frame and reads the rest.
std::optional<TagLib::PropertyMap> container_tag_items(const std::string& path) {
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"title", "TITLE"},       {"artist", "ARTIST"},
        {"album", "ALBUM"},       {"album_artist", "ALBUMARTIST"},
        {"composer", "COMPOSER"}, {"genre", "GENRE"},
        {"date", "DATE"},         {"track", "TRACKNUMBER"},
        {"disc", "DISCNUMBER"},
    };
    auto metadata = read_container_metadata(path);
    if (!metadata) return std::nullopt;
    TagLib::PropertyMap items;
    for (const auto& [key, value] : *metadata)
        for (const auto& [ffmpeg, taglib] : kNames)
            if (key == ffmpeg && !items.contains(taglib))
                items.insert(taglib,
                             TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    if (items.isEmpty()) return std::nullopt;
    return items;
}

// A duration a song can be stored with: finite, above 0, and no longer than its size allows, at
// the exact byte rate of uncompressed audio or else at the lowest bit rate any format we read
// uses. TagLib 1.13 gives a negative length for an MP3 whose Xing frame count overflows, 0 for
// WAV or AIFF data running past the end of the file, multiplexed Ogg, and a file it cannot read
// as audio at all (a FLAC file whose marker is damaged), and takes an AIFF header's frame count or
// an MP4 track's time scale as they stand: such lengths are measured instead, from the sound's
// bytes for uncompressed audio, else from the container's packets, else by decoding. A length
// that nothing gives is 0.
double checked_duration(const std::string& path, const std::optional<TagRead>& read,
                        int64_t file_size) {
    constexpr double kMinBytesPerSecond = 125;  // 1 kbit/s
    if (read && read->silent) return 0.0;
    const double tagged = read ? read->duration : 0.0;
    const double pcm = read ? read->pcm_bytes_per_second : 0.0;
    const auto plausible = [&](double d) {
        if (!std::isfinite(d) || d <= 0) return false;
        if (file_size <= 0) return true;
        const double size = static_cast<double>(file_size);
        return pcm > 0 ? d <= size / pcm + 0.01 : d <= size / kMinBytesPerSecond + 1;
    };
    if (plausible(tagged)) return tagged;
    const uint64_t frame = read ? read->pcm_frame_bytes : 0;
    if (pcm > 0)
        if (auto bytes = pcm_sound_bytes(path)) {
            const uint64_t whole = frame > 0 ? *bytes - *bytes % frame : *bytes;
            if (plausible(static_cast<double>(whole) / pcm))
                return static_cast<double>(whole) / pcm;
        }
    if (auto measured = measure_audio_duration(path); measured && plausible(*measured))
        return *measured;
    if (auto decoded = decoded_audio_duration(path); decoded && plausible(*decoded))
        return *decoded;
    return 0.0;
}

// Fills the items `items` lacks from `more`, keeping those it has.
void fill_missing_items(TagLib::PropertyMap& items, const TagLib::PropertyMap& more) {
    for (const auto& [key, values] : more)
        if (!items.contains(key) || items[key].isEmpty()) items.insert(key, values);
}

std::optional<std::string> first_value(const TagLib::PropertyMap& items, const char* key) {
    auto it = items.find(key);
    if (it == items.end() || it->second.isEmpty()) return std::nullopt;
    return to_utf8(it->second.front());
}

void apply_text(const TagLib::PropertyMap& items, const char* key, std::string& field) {
    if (auto v = clean_tag_text(first_value(items, key))) field = std::move(*v);
}

void apply_text(const TagLib::PropertyMap& items, const char* key,
                std::optional<std::string>& field) {
    if (auto v = clean_tag_text(first_value(items, key))) field = std::move(v);
}

}  // namespace

bool song_file_cut_short(const std::string& path) {
    auto file = SongFile::open(path);
    const auto read = file ? read_tags(*file) : std::nullopt;
    return read && read->cut;
}

std::optional<std::string> clean_tag_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim_unicode(*text);
    const size_t b = t.find_first_not_of('\0');
    if (b == std::string::npos) return std::nullopt;
    const size_t e = t.find_last_not_of('\0');
    t = t.substr(b, e - b + 1);
    if (t.empty()) return std::nullopt;
    return t;
}

NameDefaults name_defaults(const std::string& stem) {
    size_t digits = 0;
    while (digits < stem.size() && is_digit(stem[digits])) ++digits;
    if (digits >= 1 && digits <= 3) {
        size_t i = digits;
        while (i < stem.size() &&
               (stem[i] == ' ' || stem[i] == '-' || stem[i] == '.' || stem[i] == '_'))
            ++i;
        std::string title = trim_unicode(std::string_view(stem).substr(i));
        if (title.empty()) title = trim_unicode(stem);
        return {std::move(title), std::stoll(stem.substr(0, digits))};
    }
    return {trim_unicode(stem), std::nullopt};
}

bool is_disc_folder_name(const std::string& name) {
    const std::string lower = text::is_valid_utf8(name) ? lower_unicode(name) : std::string();
    std::string rest;
    if (lower.rfind("disc", 0) == 0 || lower.rfind("disk", 0) == 0)
        rest = lower.substr(4);
    else if (lower.rfind("cd", 0) == 0)
        rest = lower.substr(2);
    else
        return false;
    rest = trim_unicode(rest);
    if (rest.empty()) return false;
    for (char c : rest)
        if (!is_digit(c)) return false;
    return true;
}

ScannedSong read_song_file(const std::string& path, const std::string& root, ArtworkContext& ctx) {
    ScannedSong song;
    // Opened once for both readings of its tags; its size and time are those of the opening,
    // else (a file that cannot be opened) of a look at the path.
    auto file = SongFile::open(path);
    if (const auto stamp = file ? file_stamp(file->file()) : file_stamp(path)) {
        song.file_size = stamp->size;
        song.file_mtime = stamp->mtime;
    }

    const fs::path p(path);
    std::string stem = p.stem().string();
    if (!p.has_filename() || !text::is_valid_utf8(stem)) stem = "Untitled";
    NameDefaults defaults = name_defaults(stem);
    song.title = std::move(defaults.title);
    song.track_number = defaults.track_number;

    const fs::path song_folder = p.has_parent_path() ? p.parent_path() : p;
    fs::path album_folder = song_folder;
    if (is_disc_folder_name(song_folder.filename().string()) && song_folder.has_parent_path())
        album_folder = song_folder.parent_path();
    song.album_dir = album_folder.string();

    const std::string album_name = album_folder.filename().string();
    if (same_folder(song.album_dir, root) || album_name.empty() || !text::is_valid_utf8(album_name))
        song.album = "Unknown Album";
    else
        song.album = album_name;
    song.artist = "Unknown Artist";

    auto read = file ? read_tags(*file) : std::nullopt;
    // Frames TagLib could not read (the whole tag, or those after a damaged frame) are taken
    // from FFmpeg's reading of the same tag; TagLib's own items stay as they are.
    const Id3v2Frames frames =
        file && (!read || read->id3v2_primary) ? inspect_id3v2_frames(*file) : Id3v2Frames::none;
    if (frames == Id3v2Frames::damaged ||
        (frames == Id3v2Frames::readable && (!read || read->items.isEmpty())))
        if (auto items = container_tag_items(path)) {
            if (!read) read.emplace();
            fill_missing_items(read->items, *items);
            read->has_tag = true;
        }
    song.duration = checked_duration(path, read, song.file_size);
    // What the walks found is kept for the content read, as song_file_cut_short would find it.
    // A finding of another kind of stream than the file's name tells (MPEG audio named .ogg)
    // is not kept: a play looks for the kind the name tells.
    const bool kind_named = read && kept_stream_kind(path) == read->stream_kind;
    const std::optional<bool> changes = kind_named ? read->format_changes : std::nullopt;
    if (const auto stamp = file ? stamp_of(file->file().fd()) : std::nullopt) {
        song.file_walk = encode_walk({changes, read && read->cut}, *stamp);
        if (changes && read->parts) song.file_parts = encode_parts(*read->parts);
    }
    if (read) {
        if (read->has_tag) {
            const auto& items = read->items;
            apply_text(items, "TITLE", song.title);
            apply_text(items, "ARTIST", song.artist);
            apply_text(items, "ALBUM", song.album);
            apply_text(items, "ALBUMARTIST", song.album_artist);
            apply_text(items, "COMPOSER", song.composer);
            apply_text(items, "GENRE", song.genre);
            auto date = first_value(items, "DATE");
            if (!date) date = first_value(items, "YEAR");
            if (date) song.year = parse_year(*date);
            if (auto t = first_value(items, "TRACKNUMBER"))
                if (auto n = parse_number(*t)) song.track_number = n;
            if (auto d = first_value(items, "DISCNUMBER")) song.disc_number = parse_number(*d);
        }
    }
    song.artwork_path = song_artwork(read ? &read->pictures : nullptr, song_folder.string(),
                                     album_folder.string(), ctx);
    return song;
}

}  // namespace zunavo::scanner
