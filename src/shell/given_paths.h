#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zunavo::shell {

// What the user gave a path for, by the dialog that answered it or by what was dropped. A path
// admits only the commands its use allows: a picture chosen to open is read as a cover, never
// written over; a file named in a save dialog is written; a chosen folder becomes a music
// folder or an export's destination.
enum class PathUse : unsigned char {
    read = 1,    // a file chosen in an open dialog, or a dropped file
    write = 2,   // a file named in a save dialog
    folder = 4,  // a folder chosen in a folder dialog, or a dropped folder
};

// What a dialog chooses, for where the next dialog of its kind starts: folders, pictures or
// anything else.
enum class DialogChooses : unsigned char { folders, pictures, other };

// The paths the user gave the program in this run through the desktop: every path a file or
// folder dialog answered and every file or folder dropped on a window, each with what it was
// given for. A command from the page that reads or writes at a path it is given runs only with
// such a path, given for what the command does with it, so that a page made to misbehave (by
// text from the outside world it shows) cannot reach a file the user never pointed at, nor
// write over a file the user only let it read. Kept in memory for the run; used on the GUI
// thread only.
class GivenPaths {
  public:
    void add(const std::filesystem::path& path, PathUse use);
    // A dialog's answer: every path it names, given for `use`. The folder it was answered in
    // (the chosen folder, or the folder of the first chosen file) is where the next dialog that
    // chooses the same kind of thing starts.
    void add_answer(const std::vector<std::filesystem::path>& paths, PathUse use,
                    DialogChooses chooses);
    // Dropped paths: a folder is given as a folder, anything else as a file to read. Looks at
    // the disk.
    void add_dropped(const std::vector<std::filesystem::path>& paths);

    // Whether the user gave exactly this path for `use`: a folder admits itself, nothing in it.
    bool holds(std::string_view path, PathUse use) const;
    // The folder of the last answer in this run of a dialog that chooses `chooses`.
    const std::optional<std::filesystem::path>& last_folder(DialogChooses chooses) const {
        return last_folders_[static_cast<size_t>(chooses)];
    }

    // The refusal of a page's call to one of the commands that read or write at a path they
    // are given, when one of those paths is not a path given for what the command does with
    // it; nothing when the call may run. Arguments the command cannot read are left to its own
    // argument error.
    std::optional<AppError> refusal(std::string_view command, const Json& args) const;

  private:
    // Each path with the uses it was given for, as a mask of PathUse bits.
    std::map<std::string, unsigned, std::less<>> paths_;
    std::array<std::optional<std::filesystem::path>, 3> last_folders_;
};

}  // namespace zunavo::shell
