#pragma once

#include <QWidget>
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

// Shows a native dialog without blocking and calls `done` once with the answer as JSON text:
// the chosen path, a list of paths when `multiple`, or null when cancelled.
void show_file_dialog(QWidget* parent, DialogKind kind, const std::string& options_json,
                      std::function<void(const std::string&)> done);

}  // namespace zunavo::shell
