#pragma once

#include <QWidget>

namespace zunavo::shell {

// Asks the window manager to show the window on every workspace (X11 only; elsewhere it
// does nothing).
void set_on_all_workspaces(QWidget* window);

}  // namespace zunavo::shell
