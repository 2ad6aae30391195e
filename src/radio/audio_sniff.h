#pragma once

#include <cstddef>
#include <string_view>

namespace zunavo::radio {

// What the first bytes of a stream show.
enum class AudioSniff { Audio, NotAudio, NeedMore };

// The largest ID3v2 tag, header and footer included, that may stand before a stream's first
// audio frame: room for a front cover of several hundred KiB. A larger tag is not waited for.
inline constexpr std::size_t kAudioSniffMaxTag = 1024 * 1024;
// The most bytes the check ever asks for: a tag of the size above, then the search for audio
// frames (a frame may start anywhere in the first 8 KiB, then two more are needed, and an ADTS
// frame may be 8 KiB long). Once a stream has sent this many, its verdict is given.
inline constexpr std::size_t kAudioSniffLimit = kAudioSniffMaxTag + 8192 + 2 * 8191 + 7;

// Judges the first bytes of a stream (its body with any ICY metadata taken out): audio when it
// begins with an Ogg page, a FLAC stream marker or an MP4 file type box (one that names no
// still-image brand), or when MPEG audio or ADTS frames are found in its first 8 KiB: a frame
// header followed by two more valid headers of the same stream, each where the one before says
// its frame ends, so that a station may start mid-frame. An ID3v2 tag before the frames is
// skipped. NeedMore asks for more bytes; `ended` says that no more will come, and then the
// verdict is Audio or NotAudio.
AudioSniff sniff_audio(std::string_view start, bool ended);

}  // namespace zunavo::radio
