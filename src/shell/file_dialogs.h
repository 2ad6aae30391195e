#pragma once

#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Qt name filters: "Audio (*.mp3 *.flac)".
QStringList name_filters(const std::vector<DialogFilter>& filters);

// What a closed dialog answers.
struct DialogAnswer {
    // For the page, as JSON text: the chosen path, a list of paths when `multiple`, or null
    // when the dialog was cancelled.
    std::string json;
    // Every path the answer names: paths the user gave.
    std::vector<std::filesystem::path> chosen;
    // Whether they are files chosen to open, which the page may then read (a cover picture
    // shown at once); a chosen folder or a file to save is not read by the page.
    bool files_to_open = false;
};

// The answer to a closed dialog. A file to save whose name lacks every extension of the page's
// filters (when none of them takes any file) gets the first one, as the dialog's default suffix
// would: the answer is the path to write.
DialogAnswer dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                           QStringList files);

// Shows a native dialog without blocking and calls `done` once with its answer
// (`dialog_answer`).
void show_file_dialog(QWidget* parent, DialogKind kind, const std::string& options_json,
                      std::function<void(const DialogAnswer&)> done);

}  // namespace zunavo::shell
