#pragma once

#include <cstdint>
#include <optional>

namespace zunavo::scanner {

class SongFile;

// How far the granule position of an Ogg file's last page (the last "OggS" in the file, where a
// tag reader takes the length from) lies past the end of what decodes: the last page of the same
// stream before it that is whole and whose checksum holds. In granule units (samples; Opus counts
// at 48 kHz). 0 when the last page is itself whole and sound; nothing when no sound page is found.
std::optional<int64_t> ogg_granules_past_decodable_end(SongFile& file);

}  // namespace zunavo::scanner
