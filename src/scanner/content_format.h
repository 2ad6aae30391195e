#pragma once

#include <string_view>

namespace zunavo::scanner {

class SongFile;

// The audio format a file's first bytes show, whatever its name says.
enum class ContentFormat {
    unknown,
    mpeg,        // MPEG audio frames, or an ID3v2 tag before them
    adts,        // raw AAC in ADTS frames (an ID3v2 tag may come first)
    flac,        // "fLaC" (an ID3v2 tag may come first)
    ogg_vorbis,  // "OggS", its first packet a Vorbis, Opus or FLAC head
    ogg_opus,
    ogg_flac,
    wav,   // "RIFF" .... "WAVE"
    aiff,  // "FORM" .... "AIFF" or "AIFC"
    mp4,   // .... "ftyp"
};

ContentFormat sniff_content_format(SongFile& file);

// The format that files with this extension (".mp3", in lower case) hold; unknown for an
// extension of no audio format. For ".ogg", the Vorbis one.
ContentFormat format_of_extension(std::string_view extension);

// True for the formats whose files begin with a marker of their own ("fLaC", "OggS", "RIFF" and
// "WAVE", "FORM" and "AIFF", "ftyp"): content that shows one is plainly of that format. MPEG
// audio and ADTS are known only by frame headers, which other data can hold by chance.
bool has_format_marker(ContentFormat f);

// True when both formats are read by the same reader (every Ogg stream is one).
bool same_reader(ContentFormat a, ContentFormat b);

}  // namespace zunavo::scanner
