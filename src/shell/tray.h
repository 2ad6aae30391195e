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

// The tray's menu: a disabled now-playing line, Play/Pause, Next, Previous, Show Zunavo, Mini
// Player and Quit Zunavo, with separators between the groups. Items carry their ids as object
// names ("now", "toggle", "next", "prev", "show", "mini", "quit").
class TrayMenu {
  public:
    explicit TrayMenu(TrayActions actions);

    QMenu& menu() { return menu_; }
    void set_texts(const QString& now_line, const QString& toggle_text);

  private:
    TrayActions actions_;
    QMenu menu_;
    QAction* now_ = nullptr;
    QAction* toggle_ = nullptr;
};

// The tray icon with its menu (opened by a right click; a left click shows the main window).
// Lives on the GUI thread.
class Tray {
  public:
    // Fails with a Shell error when the desktop has no tray or the icon cannot be decoded.
    static Result<std::unique_ptr<Tray>> build(TrayActions actions);

    void set_texts(const QString& now_line, const QString& toggle_text, const QString& tooltip);

  private:
    Tray(TrayActions actions, const QImage& image);

    std::function<void()> show_main_;
    TrayMenu menu_;
    QSystemTrayIcon icon_;
};

// Menu texts show '&' literally (it would otherwise mark a keyboard accelerator).
QString menu_text(const QString& text);

}  // namespace zunavo::shell
