#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace zunavo::shell {

// What the tray's menu items and icon clicks ask for.
struct TrayActions {
    std::function<void(const std::string& action)> player_command;  // "toggle", "next", "prev"
    std::function<void()> show_main;
    std::function<void()> toggle_mini;
    std::function<void()> quit;
};

// The tray icon with its menu: a now-playing line, Play/Pause, Next, Previous, Show, Mini
// Player and Quit. Lives on the GUI thread.
class Tray {
  public:
    // Fails with a Shell error when the desktop has no tray or the icon cannot be decoded.
    static Result<std::unique_ptr<Tray>> build(TrayActions actions);

    void set_texts(const QString& now_line, const QString& toggle_text, const QString& tooltip);

    // For inspection by tests of the menu.
    const QMenu& menu() const { return menu_; }
    const QSystemTrayIcon& icon() const { return icon_; }

  private:
    explicit Tray(TrayActions actions);

    TrayActions actions_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    QAction* now_ = nullptr;
    QAction* toggle_ = nullptr;
};

// Menu texts show '&' literally (it would otherwise mark a keyboard accelerator).
QString menu_text(const QString& text);

}  // namespace zunavo::shell
