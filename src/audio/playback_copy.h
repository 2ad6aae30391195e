#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/decode.h"
#include "audio/format_changes.h"
#include "core/db.h"
#include "core/result.h"

namespace zunavo {

// The extension of the path's last component, ASCII lower-cased: the text after its last dot,
// none when the name has no dot or its only dot is its first character.
std::optional<std::string> lowercase_extension(const std::string& path);

// Which files the web view cannot play as they are: AIFF and CAF always, MP4/M4A when a track
// is Apple Lossless, Ogg when a track is Vorbis, and MP3 and Ogg whose streams change channels
// or sample rate partway (the web view stops at the change; playback_parts answers these with
// their parts where it can). AAC, FLAC, WAV, Opus and MP3 otherwise play.
enum class CopyRule { Never, Always, WhenAlac, WhenVorbis, WhenFormatChanges };
CopyRule copy_rule_for_extension(const std::optional<std::string>& lowercase_ext);

// Copy file name: the SipHash-1-3 key of path, size and time as 16 hex digits + ".wav".
std::string playback_copy_name(const std::string& path, uint64_t size,
                               std::optional<int64_t> mtime_seconds);

// The 44-byte header of a 32-bit float WAV file.
std::array<uint8_t, 44> float_wav_header(uint16_t channels, uint32_t sample_rate,
                                         uint32_t data_bytes);

// The largest data length whose RIFF size (data + 36) still fits 32 bits, rounded to whole
// samples: 4,294,967,256 bytes.
inline constexpr uint64_t kMaxWavDataBytes = 4'294'967'256ull;

// Answers a path the web view can play: the song's own path, or a 32-bit float WAV copy in
// `playback_dir`, made once per file content (size and time) and reused. Copies are made one at
// a time; after a new copy the folder is pruned to its cap, never deleting the copies answered
// last (the player's current and next song). `playback_dir` is this process's own folder of
// copies (OwnedFolder): the cap counts and prunes only this process's copies, never those
// another running process plays from. `make_folder`, when given, makes sure the folder is in
// place before a copy is looked up or made (the owner claiming it again, see
// OwnedFolder::reclaim); without it the folder is created when missing. Errors carry the
// page's texts.
Result<std::string> transcode_for_playback(const std::string& song_path,
                                           const std::filesystem::path& playback_dir,
                                           const std::function<Status()>& make_folder = {});

// One piece of what the web view plays for a song, one after another: a whole file (the song's
// own or a copy), or the bytes [start, end) of the song's file, which play as a file of their
// own. `seconds`: its length as the file's frames or pages count it; 0 for a whole file that is
// the song's only part.
struct PlaybackPart {
    std::string path;
    std::optional<std::pair<uint64_t, uint64_t>> range;
    double seconds = 0;
};

// What the web view plays for a song. A file whose format changes partway (recordings joined
// end to end, an Ogg chain with an Opus link) is answered as its parts, in file order, each in
// its own format: a run the web view plays as it is is a byte range of the file itself, an Ogg
// link it cannot play is a WAV copy of that link alone (made as transcode_for_playback makes
// copies). Any other file is one part: transcode_for_playback's answer.
Result<std::vector<PlaybackPart>> playback_parts(const std::string& song_path,
                                                 const std::filesystem::path& playback_dir,
                                                 const std::function<Status()>& make_folder = {});

// Decodes `source` into a WAV file at `target` (written as is; the caller renames), in `format`
// when given (the richest among the file's parts), else in the channels and sample rate of its
// first decoded packet: parts of another format (files joined end to end, a chain of Ogg
// streams) are converted to it. Fails with
// the decoder's, the writer's, "no audio decoded" or "the song is too long" text, the last as
// soon as the data passes `max_data_bytes`. A failed copy leaves its file behind for the caller.
Status write_playable_copy(const std::string& source, const std::filesystem::path& target,
                           uint64_t max_data_bytes = kMaxWavDataBytes,
                           std::optional<StreamFormat> format = std::nullopt);

}  // namespace zunavo
