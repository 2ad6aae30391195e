#pragma once

#include <cstdint>
#include <string>

namespace zunavo::scanner {

// What a walk over the frame headers of a file's ID3v2 tag finds: the tag at the start of an
// MP3 or AAC file, or in the ID3 chunk of a WAV or AIFF file. TagLib 1.13 stops reading a tag at
// its first empty or malformed frame and loses every frame after it; FFmpeg steps over such a
// frame and reads the rest.
enum class Id3v2Frames {
    none,      // no tag, or a tag that holds no frame
    readable,  // every frame up to the padding or the tag's end is well formed
    damaged,   // a frame is empty, misnamed or runs past the tag's end
};

class SongFile;

Id3v2Frames inspect_id3v2_frames(SongFile& file);
// The same for the file at `path`; none when it cannot be opened.
Id3v2Frames inspect_id3v2_frames(const std::string& path);

}  // namespace zunavo::scanner
