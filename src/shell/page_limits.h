#pragma once

#include <QWebEngineProfile>

namespace zunavo::shell {

// Takes from the pages of `profile` what the program never uses and a script could turn
// against the user: opening windows without the user's gesture, and the constructors of
// WebRTC peer connections, removed from every document as it is created. (A peer connection
// reaches any host and port, beyond the content policy; the engine's command line also keeps
// WebRTC from sending UDP at all, shell/engine_flags.h, for a constructor taken from a frame
// the removal has not reached.) Call before the first page is made.
void limit_pages(QWebEngineProfile& profile);

}  // namespace zunavo::shell
