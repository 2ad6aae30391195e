#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zunavo::shell {

// The paths the user gave the program in this run through the desktop: every path a file or
// folder dialog answered and every file or folder dropped on a window. A command from the page
// that reads or writes at a path it is given runs only with such a path, so that a page made to
// misbehave (by text from the outside world it shows) cannot reach a file the user never
// pointed at. Kept in memory for the run; used on the GUI thread only.
class GivenPaths {
  public:
    void add(const std::filesystem::path& path);
    void add(const std::vector<std::filesystem::path>& paths);

    // Whether the user gave exactly this path: a folder admits itself, nothing in it.
    bool holds(std::string_view path) const;

    // The refusal of a page's call to one of the commands that read or write at a path they
    // are given, when one of those paths is not a given path; nothing when the call may run.
    // Arguments the command cannot read are left to its own argument error.
    std::optional<AppError> refusal(std::string_view command, const Json& args) const;

  private:
    std::set<std::string, std::less<>> paths_;
};

}  // namespace zunavo::shell
