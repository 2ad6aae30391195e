#pragma once

#include <QMimeData>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/result.h"

namespace zunavo::shell {

// The clipboard formats of a file manager's copy of these files: a URI list, GNOME's and KDE's
// "copy, not cut" marks, and the paths as plain text.
std::unique_ptr<QMimeData> file_copy_mime_data(const std::vector<std::filesystem::path>& files);

// Puts the files on the system clipboard as a copy, so that a paste in a file manager copies
// them. GUI thread only.
Status set_clipboard_files_now(const std::vector<std::filesystem::path>& files);

}  // namespace zunavo::shell
