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

// The seconds an Ogg file of several Vorbis or Opus streams lasts, one after another (chained:
// tracks joined, a recorded radio show) or side by side: for each group of streams that begin
// together, the longest, summed over the groups; only whole pages count. Nothing when the file's
// first and last pages are of one stream (the last page's granule position tells the length), or
// when it holds no stream of these kinds.
std::optional<double> chained_ogg_seconds(SongFile& file);

}  // namespace zunavo::scanner
