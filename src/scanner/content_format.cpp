#include "scanner/content_format.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "formats/frame_headers.h"
#include "formats/ogg_pages.h"
#include "scanner/frame_walk.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

bool starts_with(const uint8_t* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

// MPEG audio or ADTS frames: seven bytes of a frame header.
ContentFormat frame_format(const uint8_t* bytes) {
    if (is_adts_frame_header(bytes)) return ContentFormat::adts;
    if (is_mpeg_frame_header(bytes)) return ContentFormat::mpeg;
    return ContentFormat::unknown;
}

// What follows an ID3v2 tag at the start of a file: FLAC, ADTS or else MPEG audio, the formats
// that carry such a tag there.
ContentFormat after_id3v2(SongFile& file, uint64_t tag_length) {
    std::array<uint8_t, 7> next{};
    if (!file.read_exact(tag_length, next.data(), next.size())) return ContentFormat::mpeg;
    if (starts_with(next.data(), "fLaC")) return ContentFormat::flac;
    if (is_adts_frame_header(next.data())) return ContentFormat::adts;
    return ContentFormat::mpeg;
}

// The codec of an Ogg stream, from the first packet of the page whose header is at `header` (the
// file's first), whatever its version byte: the tag component reads such a file.
ContentFormat ogg_format(SongFile& file, const uint8_t* header) {
    const auto page = formats::parse_ogg_page_header(header, 0, /*any_version=*/true);
    if (!page) return ContentFormat::unknown;
    std::array<uint8_t, formats::kOggIdentification> id{};
    const size_t got = file.read(page->body_at(), id.data(), id.size());
    const auto stream = formats::identify_ogg_stream(id.data(), got);
    if (!stream) return ContentFormat::unknown;
    switch (stream->codec) {
        case formats::OggCodec::opus:
            return ContentFormat::ogg_opus;
        case formats::OggCodec::vorbis:
            return ContentFormat::ogg_vorbis;
        case formats::OggCodec::flac:
            return ContentFormat::ogg_flac;
    }
    return ContentFormat::unknown;
}

bool is_ogg(ContentFormat f) {
    return f == ContentFormat::ogg_vorbis || f == ContentFormat::ogg_opus ||
           f == ContentFormat::ogg_flac;
}

}  // namespace

ContentFormat sniff_content_format(SongFile& file) {
    std::array<uint8_t, formats::kOggPageHeader> head{};
    const size_t got = file.read(0, head.data(), head.size());
    if (got < 12) return ContentFormat::unknown;
    const uint8_t* b = head.data();
    if (starts_with(b, "fLaC")) return ContentFormat::flac;
    if (starts_with(b, "OggS"))
        return got == head.size() ? ogg_format(file, b) : ContentFormat::unknown;
    if (starts_with(b, "RIFF") && starts_with(b + 8, "WAVE")) return ContentFormat::wav;
    if (starts_with(b, "FORM") && (starts_with(b + 8, "AIFF") || starts_with(b + 8, "AIFC")))
        return ContentFormat::aiff;
    if (starts_with(b + 4, "ftyp")) return ContentFormat::mp4;
    if (const uint64_t tag = formats::id3v2_tag_length(b)) return after_id3v2(file, tag);
    return frame_format(b);
}

ContentFormat format_of_extension(std::string_view extension) {
    if (extension == ".mp3") return ContentFormat::mpeg;
    if (extension == ".aac") return ContentFormat::adts;
    if (extension == ".flac") return ContentFormat::flac;
    if (extension == ".ogg") return ContentFormat::ogg_vorbis;
    if (extension == ".wav") return ContentFormat::wav;
    if (extension == ".aif" || extension == ".aiff") return ContentFormat::aiff;
    if (extension == ".m4a") return ContentFormat::mp4;
    return ContentFormat::unknown;
}

bool has_format_marker(ContentFormat f) {
    return f == ContentFormat::flac || is_ogg(f) || f == ContentFormat::wav ||
           f == ContentFormat::aiff || f == ContentFormat::mp4;
}

bool same_reader(ContentFormat a, ContentFormat b) {
    return a == b || (is_ogg(a) && is_ogg(b));
}

}  // namespace zunavo::scanner
