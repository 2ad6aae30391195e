#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "formats/byte_window.h"
#include "formats/frame_headers.h"

// The frames of an MPEG audio or ADTS stream, followed once for its length (the scan), whether its
// format changes and its runs of one format (the change walk and the playback copy). Where a stream
// starts is found by formats/frame_runs, which the tag view shares.
namespace zunavo::formats {

// The one walk of an MPEG audio stream's frames, which its length, whether its format changes and
// its runs of one format are all taken from. It starts at the first run of frames (after an ID3v2
// tag at the start, where the tag view looks for it too) and follows each frame by its length. A
// change of channels goes on the stream, as decoders follow it; stray bytes are stepped over, and
// so are tags between frames and a change of rate or version, which starts a run of its own; junk,
// zeros and holes are passed a block at a time, and each byte is looked at a bounded number of
// times. The walk ends at the end of the source or at a tag written after the audio (ID3v1,
// APEv2).

// A frame the walk followed; `sound` is false for a Xing/Info or VBRI frame at the start.
struct MpegFrameAt {
    uint64_t at = 0;
    MpegFrame frame;
    bool sound = true;
};

// The stream that the first frame's Xing/Info or VBRI header counts the bytes of (one encoder's):
// from that frame to `end`, where a run of frames in the format of `last` ends; `frames` of audio
// when the header counts them (else 0).
struct CountedMpegStream {
    uint64_t start = 0;
    uint64_t end = 0;
    MpegFrame first;
    MpegFrame last;
    uint64_t frames = 0;
};

// What a visitor answers: go on, the walk is over, or (of a counted stream) go on after its bytes
// without reading those between.
enum class MpegWalkOn { on, over, past_count };

struct MpegWalkVisitor {
    std::function<MpegWalkOn(const MpegFrameAt&)> frame;
    // Asked first of a counted stream; without it, its frames are walked one by one.
    std::function<MpegWalkOn(const CountedMpegStream&)> counted{};
};

// Walks the frames of the window's source; false when no run of frames is found.
bool walk_mpeg_frames(ByteWindow& w, const MpegWalkVisitor& visit);

// A run of frames of one format (layer, rate and channels) from its first frame's first byte to
// one past its last, `samples` per channel of sound; runs of one format with only junk, tags,
// zeros or holes between them are one.
struct MpegRun {
    uint64_t start = 0;
    uint64_t end = 0;
    MpegFrame frame;
    uint64_t samples = 0;
};

// No more runs than this are kept of one stream: a file of more is no recording joined.
inline constexpr size_t kMostMpegRuns = 4096;

// What the walk of a stream's frames found: its seconds, each run at its own rate; whether frames
// of another format (channels, rate, version or layer: recordings joined end to end) came on the
// way; and (MPEG audio) its runs of one format, none when there are more than kMostMpegRuns.
struct LengthWalk {
    double seconds = 0;
    bool format_changes = false;
    std::vector<MpegRun> runs{};
};

// The walk above carried to the end, every frame read. A Xing/Info or VBRI frame at the start
// holds no sound, nor does an ADTS frame that is its header alone. Nothing when no run of frames
// is found.
std::optional<LengthWalk> mpeg_length_walk(ByteSource& source);
std::optional<LengthWalk> adts_length_walk(ByteSource& source);

// The runs of one format of the window's stream, by the same walk; a stream that its first frame's
// header counts, and that ends in the format it began in, is one run of the frames the header
// counts, read no further. None when no run is found or there are more than kMostMpegRuns.
std::vector<MpegRun> mpeg_runs(ByteWindow& w);

// True when a run of MPEG audio frames of one stream begins at `at`: four, or at least two whose
// last ends the source or meets a tag written after the audio.
bool mpeg_run_at(ByteSource& source, uint64_t at);

}  // namespace zunavo::formats
