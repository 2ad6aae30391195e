#pragma once

namespace zunavo::shell {

// SIGTERM and SIGINT (session end, Ctrl+C) end the event loop like the tray's quit item, so
// the windows close in order and the page's storage is written out.
void quit_on_termination_signals();

}  // namespace zunavo::shell
