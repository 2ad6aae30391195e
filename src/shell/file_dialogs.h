#pragma once

#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/given_paths.h"

namespace zunavo::shell {

enum class DialogKind { Open, Save };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What the page asks of a dialog; every field is optional and a field of the wrong type is
// taken as absent.
struct DialogOptions {
    std::string title;
    std::optional<std::string> default_path;
    bool directory = false;
    bool multiple = false;
    std::vector<DialogFilter> filters;
};

DialogOptions parse_dialog_options(const std::string& json);

// Where a dialog opens: the folder it shows and, in a save dialog, the name in its name field
// (empty for none). A file is never chosen in advance in an open dialog.
struct DialogStart {
    std::filesystem::path folder;
    std::string name;

    bool operator==(const DialogStart&) const = default;
};

// What the shell knows of the places a dialog may start in.
struct StartPlaces {
    // The music folders of this run, whose folders a page may name as a dialog's start.
    std::vector<std::filesystem::path> music_folders;
    // The desktop's standard folders: for folders, for pictures, and the home folder for the
    // rest. They need not exist.
    std::filesystem::path music;
    std::filesystem::path pictures;
    std::filesystem::path home;
};

// The standard places from the desktop's settings (XDG user folders), with these music folders.
StartPlaces standard_places(std::vector<std::filesystem::path> music_folders);

// What a dialog chooses: folders (an open dialog for a folder), pictures (every filter takes
// pictures only) or anything else.
DialogChooses dialog_chooses(DialogKind kind, const DialogOptions& opts);

// What dialog_start asks of the disk.
struct FolderLookup {
    // Whether a path is an existing folder (following symbolic links).
    std::function<bool(const std::filesystem::path&)> is_folder;
    // The path with every symbolic link resolved; nothing when it cannot be resolved.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> resolve;
};

// Where a dialog starts. The page names its dialog's `defaultPath`, and so could aim a dialog
// answered by one Enter at a file of its choosing: the shell decides instead. An open dialog
// starts in the page's folder only when, with its symbolic links resolved, it is a music folder,
// inside one, or a folder given in this run (a link in a music folder that leads elsewhere is
// not); a save dialog takes only the file name of it, in the folder the shell chooses.
// Otherwise a dialog starts in the folder of the last answer of a dialog that chose the same
// kind of thing, else in the standard place for what it chooses (folders, pictures, anything
// else), else in the home folder or the root: never the program's working directory.
DialogStart dialog_start(DialogKind kind, const DialogOptions& opts, const GivenPaths& given,
                         const StartPlaces& places, const FolderLookup& disk);

// Qt name filters: "Audio (*.mp3 *.flac)".
QStringList name_filters(const std::vector<DialogFilter>& filters);

// What a closed dialog answers.
struct DialogAnswer {
    // For the page, as JSON text: the chosen path, a list of paths when `multiple`, or null
    // when the dialog was cancelled.
    std::string json;
    // Every path the answer names: paths the user gave.
    std::vector<std::filesystem::path> chosen;
    // What they were given for: files chosen to open are read (and the page may show them at
    // once, a cover picture), a file chosen to save is written, a chosen folder is a music
    // folder or an export's destination.
    PathUse use = PathUse::read;
    // What the dialog chose (`dialog_chooses`): the next dialog of that kind starts where this
    // one was answered.
    DialogChooses chooses = DialogChooses::other;
};

// The answer to a closed dialog. A file to save whose name lacks every extension of the page's
// filters (when none of them takes any file) gets the first one, as the dialog's default suffix
// would: the answer is the path to write.
DialogAnswer dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                           QStringList files);

// Shows a native dialog opened at `start` without blocking and calls `done` once with its
// answer (`dialog_answer`).
void show_file_dialog(QWidget* parent, DialogKind kind, const DialogOptions& opts,
                      const DialogStart& start, std::function<void(const DialogAnswer&)> done);

}  // namespace zunavo::shell
