#pragma once

namespace zunavo::shell {

// SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C, a closed terminal or a logout) end the event
// loop like the tray's quit item, so the windows close in order, the page's state is written out
// and the library's log is folded. A signal the process holds ignored (inherited from `nohup`)
// stays ignored. The wake-up of the loop is made once; a later call only catches again the
// signals that are not ignored now.
void quit_on_termination_signals();

}  // namespace zunavo::shell
