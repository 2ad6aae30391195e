#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zunavo {

// Channel label codes of the page's output: 1 left, 2 right, 3 centre, 4 low-frequency,
// 5/6 surround left/right, 7/8 left/right of centre, 9 centre surround, 33/34 rear surround
// left/right, 0 a position without a code.

// Codes of the set bits of a speaker mask (front left = bit 0 ... side right = bit 10), lowest
// bit first, padded with 0 up to `channels`; a longer list is not shortened.
std::vector<uint32_t> codes_from_speaker_mask(uint32_t mask, unsigned channels);

// The speaker mask of the layout the web view's renderer gives an output of this many
// channels, in its interleaving order; nothing for counts it has no layout for.
std::optional<uint32_t> web_view_speaker_mask(unsigned channels);

// Codes for an output of `channels` channels: the web view's layout for that count, or one 0
// per channel when it has none.
std::vector<uint32_t> codes_for_channel_count(unsigned channels);

// The channel count of the sound server's default output, nothing when no server answers
// within `timeout` or it has no default output.
std::optional<unsigned> default_output_channels(std::chrono::milliseconds timeout);

// Codes of the default output's channels, [] when the layout cannot be read. Never throws.
std::vector<uint32_t> output_channel_layout();

}  // namespace zunavo
