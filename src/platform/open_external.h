#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace zunavo::platform {

// Starts a program with an argument vector (never through a shell) and does not wait for it.
// No thread of this process waits for it either: it runs as a child of init (or of the
// session's subreaper), which reaps it. Fails only when the program cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

// Opens a folder, a web address or a mail link with the desktop's default handler (xdg-open).
Status open_with_explorer(const std::string& target);

}  // namespace zunavo::platform
