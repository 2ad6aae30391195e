#pragma once

#include <QWidget>
#include <memory>

namespace zunavo::shell {

// A small window that says Zunavo is starting while a launch waits for the Zunavo that is
// closing to let go (shell/single_instance.h), so that a launch from the desktop menu, which has
// no terminal, shows at once that it was heard. Shown until the caller drops it.
std::unique_ptr<QWidget> show_starting_note();

}  // namespace zunavo::shell
