#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/byte_window.h"
#include "formats/limits.h"

// Where an MPEG audio or ADTS stream starts: the first frame header followed by more of one
// stream. The scanner's length walk and the tag view both look for it here, within the same
// bound, so a file whose start the walk cannot find is one the tag component is not shown to
// search byte by byte either.
namespace zunavo::formats {

// How far from where its search starts a stream's first frame is looked for.
inline constexpr uint64_t kFirstFrameSearch = limits::kFirstFrameSearch;

// The first frame, at `from` or at most `limit` bytes after it, that starts a run of frames of
// one stream: four, each beginning where the one before ends, or at least two whose last ends at
// `size` (the end of the file, or of its sound) or at a tag written after the audio (ID3v1,
// APEv2). In a frame's data, a byte pair that reads as a header turns up often, a run of
// agreeing ones hardly ever. Nothing when there is none.
std::optional<uint64_t> find_mpeg_run(const ReadAt& read, uint64_t size, uint64_t from,
                                      uint64_t limit = kFirstFrameSearch);
std::optional<uint64_t> find_adts_run(const ReadAt& read, uint64_t size, uint64_t from,
                                      uint64_t limit = kFirstFrameSearch);

// True when the MPEG audio frame whose first `n` bytes are at `p` holds a Xing, Info or VBRI
// header: it tells the stream's length and holds no sound.
bool holds_vbr_header(const uint8_t* p, size_t n);

}  // namespace zunavo::formats
