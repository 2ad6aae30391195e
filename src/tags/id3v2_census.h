#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "formats/id3v2_tag.h"
#include "tags/tag_view.h"

namespace zunavo {

// The frames of the ID3v2 tag at a file's start, counted by a walk of its own that reads the tag
// as the format describes it, not as the tag component does: the extended header of version 2.3,
// whose size leaves out its own four bytes, the tag-wide unsynchronisation of version 2.3, and a
// frame of no bytes, which the walk steps over. A save that loses a frame counted here
// would lose something the component may not have read at all.
struct Id3v2Census {
    // False when there is no tag at the start, or one of version 2.2, whose frame names the
    // component renames on a save.
    bool walked = false;
    // Frames by name. Names the component converts between versions count as one item each
    // ("TDRC" for the date frames TYER, TDAT and TIME, "TIPL" for IPLS and TMCL, "TDOR" for
    // TORY), present or not.
    std::map<std::string, int> frames;
    // The walk stopped at its bound on frames before the tag's end: what follows is not counted,
    // so a save can promise to keep none of it.
    bool cut = false;
};

Id3v2Census count_leading_id3v2_frames(uint64_t size, const ReadBytes& read);

// The names of the census that are missing from `after`, or held fewer times, leaving out those
// in `changed` (frames an edit was meant to change).
std::set<std::string> frames_lost(const Id3v2Census& before, const Id3v2Census& after,
                                  const std::set<std::string>& changed);

// Where the frames of a version 2.3 tag begin, counted from the end of its 10-byte header, given
// the four size bytes of its extended header: the size leaves out those four bytes.
inline uint64_t id3v23_frames_start(const uint8_t* ext_size) {
    return formats::id3v2_frames_start(3, ext_size);
}

}  // namespace zunavo
