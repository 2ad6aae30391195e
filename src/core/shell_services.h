#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace zunavo {

// Which files of a granted folder the page may load.
enum class GrantedFiles {
    // Every file: a folder of the program's own (the artwork cache, the playable copies).
    every_file,
    // A music folder: the files the scanner takes as songs, and pictures (the covers beside
    // them); its other files (texts, keys, documents) stay out of the page's reach.
    songs_and_pictures,
};

// What the core asks of the desktop shell. The Qt program implements it; the headless runner
// (and tests) use a shell-less implementation. Every method may be called from any thread;
// implementations hand window work to the GUI thread themselves.
class ShellServices {
  public:
    virtual ~ShellServices() = default;

    // Adds a folder, with all its subfolders, to what the page may load through the
    // local-file scheme: those of its files that `files` names.
    virtual Status grant_folder(const std::filesystem::path& folder, GrantedFiles files) = 0;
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
