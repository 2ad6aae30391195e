#pragma once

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

// The answer to a closed dialog as JSON text: the chosen path, a list of paths when `multiple`,
// or null when it was cancelled. Each file chosen to open is first handed to `opened` (the page
// may then read that file); a chosen folder or a file to save is not.
std::string dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                          QStringList files,
                          const std::function<void(const std::filesystem::path&)>& opened);

// Shows a native dialog without blocking and calls `done` once with the answer as JSON text:
// the chosen path, a list of paths when `multiple`, or null when cancelled (`dialog_answer`,
// which also hands each file chosen to open to `opened`).
void show_file_dialog(QWidget* parent, DialogKind kind, const std::string& options_json,
                      std::function<void(const std::filesystem::path&)> opened,
                      std::function<void(const std::string&)> done);

}  // namespace zunavo::shell
