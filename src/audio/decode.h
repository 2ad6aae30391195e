#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zunavo {

// The format of one decoded packet.
struct PacketSpec {
    uint32_t sample_rate = 0;
    // One bit per channel position; the number of set bits is the channel count.
    uint32_t channel_mask = 0;
};

inline unsigned channel_count(const PacketSpec& spec) {
    return static_cast<unsigned>(__builtin_popcount(spec.channel_mask));
}

// Receives each decoded packet as interleaved 32-bit floats (frames x channels values). The
// span is valid only during the call. An error ends the decoding with that error unchanged.
using SampleSink = std::function<Status(const PacketSpec&, std::span<const float>)>;

// Decodes the first audio track of the file at `path` packet by packet into `sink`, on the
// calling thread. Succeeds when the stream ended normally, also when no packet reached the sink.
// Damaged data is stepped over: what the demuxer or the decoder cannot read is left out and the
// rest delivered; when nothing could be decoded, the file fails with what stood in the way. A
// read error of the file, a lack of memory and the sink's own error end the decoding.
// Only the audio containers the library reads are accepted, and the demuxer may open nothing
// besides this one file. Failures carry the texts the page shows, for example
// "no audio track" or "unsupported feature: core (probe): no suitable format reader found".
Status decode_audio_file(const std::string& path, const SampleSink& sink);
// The same for the bytes [from, to) of the file, seen as a file of their own: one stream of an
// Ogg chain whose streams are of different codecs, which the demuxer cannot follow from one to
// the next.
Status decode_audio_range(const std::string& path, uint64_t from, uint64_t to,
                          const SampleSink& sink);

// The length of the first audio track in seconds, measured from the container's packets (their
// durations, else the span of their timestamps; nothing is decoded), for files whose headers
// give no length or a wrong one. Fails like decode_audio_file when the file cannot be opened or
// probed, or has no audio track.
Result<double> measure_audio_duration(const std::string& path);

// The length of the first audio track in seconds, from the samples decoding it gives: for files
// whose headers and packet timing are both wrong. Fails like decode_audio_file.
Result<double> decoded_audio_duration(const std::string& path);

// The container's metadata as FFmpeg names it ("title", "artist", "album_artist", "track",
// "disc", "date", ...), in its order; for MP3 files, their ID3v2 tag. Fails like
// decode_audio_file when the file cannot be opened or probed.
Result<std::vector<std::pair<std::string, std::string>>> read_container_metadata(
    const std::string& path);

// Codecs of every track of the file, as the container's header lists them (no packet is
// decoded). Used to tell Apple Lossless from AAC in MP4 containers and Vorbis from Opus in Ogg.
// Fails like decode_audio_file when the file cannot be opened or probed.
enum class TrackCodec { Alac, Vorbis, Other };
Result<std::vector<TrackCodec>> probe_track_codecs(const std::string& path);

}  // namespace zunavo
