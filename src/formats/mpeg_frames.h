#pragma once

#include <functional>
#include <optional>

#include "formats/byte_window.h"
#include "formats/frame_headers.h"

// The frames of an MPEG audio or ADTS stream, followed for its length (the scan) and for its runs
// of one format (the change walk and the playback copy). Where a stream starts is found by
// formats/frame_runs, which the tag view shares.
namespace zunavo::formats {

// Follows the frames from one to the next by their lengths; where that fails (an ID3 tag, junk,
// the next file's first frame), looks for a frame that its successors confirm, stepping over
// bytes that can begin neither a frame nor a tag a block at a time, and holes without a read.
// Each byte is looked at a bounded number of times. `seen` gets the first frame of each run of
// one format (and, where the first frame's Xing/Info or VBRI header counts the bytes of one
// encoder's stream, the frame that stream ends with, whose frames between are not read) and
// answers whether the walk is over.
void walk_mpeg_runs(ByteWindow& w, const std::function<bool(const MpegFrame&)>& seen);

// A run of frames of one stream, found by the same walk as walk_mpeg_runs: from its first frame's
// first byte to one past its last, in the format of `frame`, `samples` per channel. A stream that
// the first frame's Xing/Info header counts, and that ends in the format it began in, is one run
// of the frames the header counts, read no further.
struct MpegRun {
    uint64_t start = 0;
    uint64_t end = 0;
    MpegFrame frame;
    uint64_t samples = 0;
};

// Walks as walk_mpeg_runs does, every frame counted, and gives `seen` each run once it ends (the
// runs in file order); `seen` answers whether the walk is over.
void walk_mpeg_frame_runs(ByteWindow& w, const std::function<bool(const MpegRun&)>& seen);

// What a walk of a stream's frames for its length found: its seconds, each run at its own rate,
// and whether frames of another format (channels, rate, version or layer: recordings joined end
// to end) came on the way.
struct LengthWalk {
    double seconds = 0;
    bool format_changes = false;
};

// Walks the stream from its first run of frames (after an ID3v2 tag at the start) to the end of
// the source, following each frame by its length. A change of channels goes on the stream, as
// decoders follow it; stray bytes are stepped over, and so are tags between frames and a change
// of rate or version, which starts a run of its own; junk, zeros and holes are passed a block at a
// time. A Xing/Info or VBRI frame at the start holds no sound, nor does an ADTS frame that is its
// header alone. Nothing when no run of frames is found.
std::optional<LengthWalk> mpeg_length_walk(ByteSource& source);
std::optional<LengthWalk> adts_length_walk(ByteSource& source);

// True when a run of MPEG audio frames of one stream begins at `at`: four, or at least two whose
// last ends the source or meets a tag written after the audio.
bool mpeg_run_at(ByteSource& source, uint64_t at);

}  // namespace zunavo::formats
