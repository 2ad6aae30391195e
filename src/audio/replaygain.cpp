#include "audio/replaygain.h"

#include <charconv>
#include <memory>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/file_read.h"
#include "tags/file_stream.h"
#include "tags/tag_properties.h"
#include "tags/tag_view.h"

namespace zunavo {
namespace {

// Code point before byte offset `end`, and the offset where it starts.
UChar32 previous_code_point(std::string_view s, int32_t& end) {
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, end, c);
    return c;
}

std::string_view trim_end(std::string_view s, bool letters_too) {
    int32_t end = static_cast<int32_t>(s.size());
    while (end > 0) {
        int32_t at = end;
        const UChar32 c = previous_code_point(s, at);
        if (!(u_isUWhiteSpace(c) || (letters_too && u_isUAlphabetic(c)))) break;
        end = at;
    }
    return s.substr(0, static_cast<size_t>(end));
}

std::string_view trim_start(std::string_view s) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t next = i;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), next, n, c);
        if (!u_isUWhiteSpace(c)) break;
        i = next;
    }
    return s.substr(static_cast<size_t>(i));
}

std::optional<double> first_number(const TagLib::PropertyMap& props, const char* key) {
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return std::nullopt;
    return parse_replaygain_value(it->second.front().to8Bit(true));
}

std::optional<ReplayGainTags> from_properties(const TagLib::PropertyMap& props) {
    const auto gain = first_number(props, "REPLAYGAIN_TRACK_GAIN");
    if (!gain) return std::nullopt;
    return ReplayGainTags{*gain, first_number(props, "REPLAYGAIN_TRACK_PEAK")};
}

// MP4 keeps ReplayGain in free-form iTunes items; their name's case varies between taggers.
std::optional<double> mp4_freeform_number(const TagLib::MP4::Tag& tag, const char* name) {
    const TagLib::String wanted = TagLib::String("----:com.apple.iTunes:") + name;
    for (const auto& [key, item] : tag.itemMap()) {
        if (key.upper() != wanted.upper()) continue;
        const auto values = item.toStringList();
        if (values.isEmpty()) return std::nullopt;
        return parse_replaygain_value(values.front().to8Bit(true));
    }
    return std::nullopt;
}

std::optional<ReplayGainTags> from_mp4(const TagLib::MP4::Tag& tag) {
    const auto gain = mp4_freeform_number(tag, "REPLAYGAIN_TRACK_GAIN");
    if (!gain) return std::nullopt;
    return ReplayGainTags{*gain, mp4_freeform_number(tag, "REPLAYGAIN_TRACK_PEAK")};
}

// The APE tag, else the ID3v1 tag, of the file types that carry those two.
template <typename File>
const TagLib::Tag* ape_else_id3v1(File& f) {
    if (f.hasAPETag()) return f.APETag();
    if (f.hasID3v1Tag()) return f.ID3v1Tag();
    return nullptr;
}

// The tag whose values count: the kind native to the file type, else the first one present,
// in the order the reader keeps a file's tags.
const TagLib::Tag* primary_tag(TagLib::File& file) {
    using namespace TagLib;
    if (auto* f = dynamic_cast<MPEG::File*>(&file)) {
        if (f->hasID3v2Tag()) return f->ID3v2Tag();
        return ape_else_id3v1(*f);
    }
    if (auto* f = dynamic_cast<FLAC::File*>(&file)) {
        if (f->hasXiphComment()) return f->xiphComment();
        if (f->hasID3v2Tag()) return f->ID3v2Tag();
        if (f->hasID3v1Tag()) return f->ID3v1Tag();
        return nullptr;
    }
    if (auto* f = dynamic_cast<RIFF::WAV::File*>(&file)) {
        if (f->hasID3v2Tag()) return f->ID3v2Tag();
        if (f->hasInfoTag()) return f->InfoTag();
        return nullptr;
    }
    if (auto* f = dynamic_cast<RIFF::AIFF::File*>(&file))
        return f->hasID3v2Tag() ? f->tag() : nullptr;
    if (auto* f = dynamic_cast<APE::File*>(&file)) return ape_else_id3v1(*f);
    if (auto* f = dynamic_cast<MPC::File*>(&file)) return ape_else_id3v1(*f);
    if (auto* f = dynamic_cast<WavPack::File*>(&file)) return ape_else_id3v1(*f);
    // MP4 item lists, Ogg's Vorbis comments and the other types hold one tag.
    return file.tag();
}

}  // namespace

std::optional<double> parse_replaygain_value(std::string_view text) {
    std::string_view s = trim_start(trim_end(text, false));
    s = trim_start(trim_end(s, true));
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    const std::string_view digits = (!plus && !s.empty() && s.front() == '-') ? s.substr(1) : s;
    // from_chars would also take "inf" and "nan"; a number starts with a digit or a point.
    if (digits.empty() ||
        !(digits.front() == '.' || (digits.front() >= '0' && digits.front() <= '9')))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<ReplayGainTags> read_replaygain_tags(const std::string& path) {
    auto opened = ReadOnlyFile::open(path);
    if (!opened) return std::nullopt;
    // TagLib sees what a bounded walk of the file allows, as for the scan: a huge comment is
    // shown cut at the text bound, a file it may not see at all has no tags here.
    const int fd = opened->fd();
    TagView view = survey_file(opened->size(), [fd](uint64_t pos, uint8_t* out, size_t n) {
        return pread_full(fd, pos, out, n);
    });
    if (view.refused) return std::nullopt;
    ReadOnlyTagStream stream(std::move(opened).value());
    stream.set_view(std::move(view));
    TagLib::FileRef ref(&stream, /*readAudioProperties=*/false);
    if (ref.isNull() || ref.file() == nullptr || !ref.file()->isValid()) return std::nullopt;
    TagLib::File& file = *ref.file();
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&file)) {
        const TagLib::MP4::Tag* tag = mp4->tag();
        return tag ? from_mp4(*tag) : std::nullopt;
    }
    const TagLib::Tag* tag = primary_tag(file);
    if (tag == nullptr) return std::nullopt;
    return from_properties(tag_properties(*tag));
}

}  // namespace zunavo
