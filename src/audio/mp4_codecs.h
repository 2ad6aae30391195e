#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/format_changes.h"
#include "core/result.h"

namespace zunavo {

// The codes of the sample entries of an MP4 file's tracks ("alac", "mp4a", ...), found by
// following the box sizes from the top of the file down moov, trak, mdia, minf, stbl and stsd:
// no other box's body is read, so items, covers and comments of any size cost nothing. Nothing
// when the source is no MP4 file, its boxes do not add up, or the walk looks at more boxes than
// a real file holds.
std::optional<std::vector<std::string>> mp4_sample_entry_codes(ByteSource& source);

// The codecs of the tracks of the file at `path`: of an .m4a or .mp4 file by the walk above,
// else, or where that cannot tell, by the decoder's probe (probe_track_codecs).
Result<std::vector<TrackCodec>> track_codecs_of(const std::string& path);

}  // namespace zunavo
