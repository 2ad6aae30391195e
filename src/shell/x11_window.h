#pragma once

#include <QWidget>

namespace zunavo::shell {

// Asks the window manager to show the window on every workspace (X11 only; elsewhere it
// does nothing).
void set_on_all_workspaces(QWidget* window);

// Asks for the dark variant of the window manager's frame and title bar (the hint GTK-based
// desktops read; X11 only).
void set_dark_frame(QWidget* window);

// Sends the requests made so far to the display at once (X11 only): without a running event
// loop they would wait for its next turn.
void flush_display();

}  // namespace zunavo::shell
