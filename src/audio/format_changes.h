#pragma once

#include <string>

namespace zunavo {

// Whether the audio of the file changes its channels or sample rate partway: MPEG audio whose
// frames change layer, rate or between mono and stereo (recordings joined end to end), or an Ogg
// file of several streams one after another (a chain) whose channels or rate differ. The web
// view stops at such a change, so these files play from a copy in one format.
//
// Reads the file once from start to end through a fixed window, in time linear in its size; a
// file that cannot be read, or is of neither kind, has no change.
enum class StreamKind { Mpeg, Ogg };
bool stream_format_changes(const std::string& path, StreamKind kind);

}  // namespace zunavo
