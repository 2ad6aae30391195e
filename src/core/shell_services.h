#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace zunavo {

// What the core asks of the desktop shell. The Qt program implements it; the headless runner
// (and tests) use a shell-less implementation. Every method may be called from any thread;
// implementations hand window work to the GUI thread themselves.
class ShellServices {
  public:
    virtual ~ShellServices() = default;

    // Adds a folder, with all its subfolders, to what the page may load through the
    // local-file scheme.
    virtual Status grant_folder(const std::filesystem::path& folder) = 0;
    // Puts up the tray icon with its menu; called once by the start-up hook.
    virtual Status build_tray() = 0;
    // Shows, unminimizes and focuses the main window; failures are ignored.
    virtual void show_main() = 0;
    // Opens, shows or closes the mini player window.
    virtual Status toggle_mini_window() = 0;
    // Rewrites the tray's now-playing line, its Play/Pause item and the icon's tooltip.
    virtual void set_tray_texts(const std::string& now_line, const std::string& toggle_text,
                                const std::string& tooltip) = 0;
    // Replaces the clipboard's contents with these files, as a file manager's copy of them;
    // fails when the clipboard cannot be set (no window system, say).
    virtual Status set_clipboard_files(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace zunavo
