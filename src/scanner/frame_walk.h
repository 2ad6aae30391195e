#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/mpeg_frames.h"

namespace zunavo::scanner {

// Durations found by walking an audio stream's frame headers, for files whose headers carry
// no reliable length: MP3 without a Xing/Info/VBRI header (variable bit rate makes the usual
// bit-rate estimate wrong) and raw ADTS AAC, which the tag reader cannot open as audio.
// Nothing when no run of valid frames is found.
class SongFile;

std::optional<double> mp3_duration_by_frames(SongFile& file);
std::optional<double> adts_duration_by_frames(SongFile& file);
// What the walk of an MPEG audio file found: its seconds, whether frames of another format
// (channels, rate, version or layer: recordings joined end to end) came on the way, and its runs
// of one format (none when there are too many), all from one reading of the file.
struct FrameWalk {
    double seconds = 0;
    bool format_changes = false;
    std::vector<formats::MpegRun> runs;
};
std::optional<FrameWalk> mp3_frame_walk(SongFile& file);
// The same for the file at `path`; nothing when it cannot be opened.
std::optional<double> mp3_duration_by_frames(const std::string& path);
std::optional<double> adts_duration_by_frames(const std::string& path);

// The seconds of audio a FLAC file holds when it ends before its stream does (an unfinished
// download): up to the last frame the file holds whole, found from the frame numbers in the
// headers near its end; a frame counts only when it holds subframes up to the next header. 0 when
// no frame near the end does and the stream's first frame is not there whole either (frame
// headers alone play nothing). Nothing for a whole file (its last frame ends the stream, as told
// by the stream information), or when the headers cannot tell.
std::optional<double> flac_seconds_held(SongFile& file);

// True when the bytes (seven of them) begin a valid MPEG audio or ADTS frame header.
bool is_mpeg_frame_header(const uint8_t* bytes);
bool is_adts_frame_header(const uint8_t* bytes);

// True when the file's last 4 KB (before an ID3v1 tag) are zeros: a download whose space was
// reserved and only partly written, whose headers tell the length of the whole.
bool file_ends_in_zeros(SongFile& file);

// True when the bytes at `audio_end`, where a Xing/Info or VBRI header says the MPEG audio
// stream whose first frame is at `first_frame` ends, go on with more of it: two frames that
// continue the stream, or an ID3v2 tag (two files joined end to end, the header counting only
// the first).
bool mp3_audio_goes_on(SongFile& file, uint64_t first_frame, uint64_t audio_end);

// The lowest bit rate (kbit/s) of the MPEG audio frames that follow, one after another, the
// frame at `first_frame` (which, holding a Xing/Info or VBRI header, is not counted), among
// those within a few kilobytes of it; nothing when none is there.
std::optional<int> lowest_mp3_kbps(SongFile& file, uint64_t first_frame);

}  // namespace zunavo::scanner
