#pragma once

#include <string>
#include <string_view>

namespace zunavo::shell {

// The web engine's command line as the program wants it: `flags` (what the user set in
// QTWEBENGINE_CHROMIUM_FLAGS, perhaps nothing) with two processes fewer, each of which cost more
// memory than its work needs:
// - the audio service runs inside the program; the page plays through it alone;
// - no unsandboxed zygote waits to start helper processes without a sandbox: the program starts
//   none (its GPU, network and audio work run inside it), and one that came would be started
//   directly. The renderers' zygote and sandbox stay as they are.
// WebRTC, which the program has no use for, is kept to what could go through a proxy: it sends
// no UDP, so a peer connection sends no STUN request to the host and port a page names; this
// value replaces any the user gave. Features the user disabled stay disabled.
std::string with_engine_flags(std::string_view flags);

// Sets QTWEBENGINE_CHROMIUM_FLAGS to `with_engine_flags` of its value. Call before the
// application object exists.
void set_engine_flags();

}  // namespace zunavo::shell
