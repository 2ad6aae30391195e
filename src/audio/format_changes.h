#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_window.h"
#include "formats/mpeg_frames.h"

namespace zunavo {

// Whether the audio of the file changes its channels or sample rate partway: MPEG audio whose
// frames change layer, rate or between mono and stereo (recordings joined end to end), or an Ogg
// file of several streams one after another (a chain) whose channels or rate differ. The web
// view stops at such a change, so these files play as their parts (stream_parts), one after
// another.
enum class StreamKind { Mpeg, Ogg };

// Where the walk reads (a file, or a stand-in in tests), and a file read through its descriptor.
using ByteSource = formats::ByteSource;
using FdSource = formats::FdSource;

// The walk reads the file once, in time linear in what it reads: frames are followed by their
// lengths, and junk, zeros (a reserved download's unwritten space, whatever the file system says
// of it) and holes are stepped over a block at a time. Where the first MPEG frame carries a
// Xing/Info or VBRI header, the bytes it counts are one encoder's stream: only their last frames
// are looked at, and the walk goes on after them. A source that cannot be read, or is of neither
// kind, has no change. `window_bytes` (64 KB at least) is read at a time.
bool stream_format_changes(ByteSource& source, StreamKind kind, size_t window_bytes);
bool stream_format_changes(const std::string& path, StreamKind kind);

// The highest sample rate and the most channels among the parts of the source, by the same walk
// carried to the end: the format in which a copy keeps every part at its quality. Nothing when
// no part is found.
struct StreamFormat {
    uint32_t sample_rate = 0;
    unsigned channels = 0;
};
std::optional<StreamFormat> richest_stream_format(ByteSource& source, StreamKind kind);

// Where each link of an Ogg chain begins: the first of each run of pages that begin streams.
std::vector<uint64_t> ogg_chain_links(ByteSource& source);

// What a part's audio is coded in: MPEG audio Layer III (Mpeg) or Layer I or II (MpegLayer12).
enum class PartCodec { Mpeg, MpegLayer12, Opus, Vorbis, Flac, Other };

// One run of the source in one format, which a player can read as a file of its own: the MPEG
// frames of one layer, rate and channel mode (runs of one format with only tags or junk between
// them are one part), or one link of an Ogg chain, its pages from the first that begins it.
struct StreamPart {
    uint64_t start = 0;  // the first byte of its first frame or page
    uint64_t end = 0;    // one past its last byte
    PartCodec codec = PartCodec::Other;
    uint32_t sample_rate = 0;
    unsigned channels = 0;
    uint64_t samples = 0;  // per channel, as the frames or the pages' positions count them
    bool operator==(const StreamPart&) const = default;
};

// No more parts than this are kept of one file: a file of more is no joined recording.
inline constexpr size_t kMostStreamParts = formats::kMostMpegRuns;

// The parts of the source by the same bounded walk carried to the end, in file order; nothing
// when none is found or there are more than kMostStreamParts.
std::vector<StreamPart> stream_parts(ByteSource& source, StreamKind kind, size_t window_bytes);

// The parts of an MPEG audio stream whose runs of one format a walk found (the scan's walk of its
// length, which reads every frame): no second walk of the file for them.
std::vector<StreamPart> mpeg_stream_parts(const std::vector<formats::MpegRun>& runs);

}  // namespace zunavo
