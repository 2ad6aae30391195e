#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "text/utf8.h"

namespace zunavo {

// A song's lyrics as the lyrics panel receives them.
struct Lyrics {
    std::string source;  // "lrc" (side file) or "tag" (the audio file's tags)
    std::string text;    // never blank
};

// The side file's path: the song's path with the file name's extension replaced by `ext`, or
// ".ext" appended when the name has no extension (no dot, or only a leading dot).
std::string lyrics_side_path(std::string_view song_path, std::string_view ext);

using text::decode_utf8_lossy;

// The lyrics of the first side file ("lrc", "LRC", "Lrc") that reads and is not blank; its
// text without leading U+FEFF characters and otherwise untouched.
std::optional<std::string> side_file_lyrics(const std::string& song_path);

// The lyrics in the audio file's tags, trimmed; nothing when blank or the file is unreadable.
std::optional<std::string> tag_lyrics(const std::string& song_path);

// Side file first, then the tags. Reads files only; never fails.
std::optional<Lyrics> find_song_lyrics(const std::string& song_path);

// {"source","text"} in that order, or null.
Json lyrics_to_json(const std::optional<Lyrics>& lyrics);

}  // namespace zunavo
