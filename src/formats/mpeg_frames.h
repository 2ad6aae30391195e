#pragma once

#include <functional>

#include "formats/byte_window.h"
#include "formats/frame_headers.h"

// The runs of MPEG audio frames in a file, as the change walk and the playback copy follow them.
// (Where a stream starts is found by formats/frame_runs, which the scan's length walk and the tag
// view share.)
namespace zunavo::formats {

// Follows the frames from one to the next by their lengths; where that fails (an ID3 tag, junk,
// the next file's first frame), looks for a frame that its successors confirm, stepping over
// bytes that can begin neither a frame nor a tag a block at a time, and holes without a read.
// Each byte is looked at a bounded number of times. `seen` gets the first frame of each run of
// one format (and, where the first frame's Xing/Info or VBRI header counts the bytes of one
// encoder's stream, the frame that stream ends with, whose frames between are not read) and
// answers whether the walk is over.
void walk_mpeg_runs(ByteWindow& w, const std::function<bool(const MpegFrame&)>& seen);

}  // namespace zunavo::formats
