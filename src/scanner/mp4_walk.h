#pragma once

#include <optional>

namespace zunavo::scanner {

class SongFile;

// The seconds of audio an MP4 file's sound track holds, when that is not what its track header
// says: its media data runs past the end of the file (an unfinished download of a file whose
// index comes first), or ends in zeros (a download whose space was reserved and only partly
// written), counting the samples the sample table places wholly inside the file and before the
// first chunk of zeros; or its time scale is damaged, when the sample rate its sample description
// gives tells the time instead. Nothing for a file whose header tells its length, or when the
// table cannot tell.
std::optional<double> mp4_seconds_held(SongFile& file);

}  // namespace zunavo::scanner
