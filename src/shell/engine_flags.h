#pragma once

#include <string>
#include <string_view>

namespace zunavo::shell {

// The web engine's command line as the program wants it: `flags` (what the user set in
// QTWEBENGINE_CHROMIUM_FLAGS, perhaps nothing) with the audio service run inside the program
// rather than in a process of its own. The page plays through that service alone, and its own
// process cost more memory than the sound it makes. Features the user disabled stay disabled.
std::string with_engine_flags(std::string_view flags);

// Sets QTWEBENGINE_CHROMIUM_FLAGS to `with_engine_flags` of its value. Call before the
// application object exists.
void set_engine_flags();

}  // namespace zunavo::shell
