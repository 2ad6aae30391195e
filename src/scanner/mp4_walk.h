#pragma once

#include <optional>

namespace zunavo::scanner {

class SongFile;

// The seconds of audio an MP4 file's sound track holds when its media data runs past the end of
// the file (an unfinished download of a file whose index comes first): the samples the track's
// sample table places wholly inside the file. Nothing for a file that holds its media data
// whole (the boxes before it are all that is looked at), or when the table cannot tell.
std::optional<double> mp4_seconds_held(SongFile& file);

}  // namespace zunavo::scanner
