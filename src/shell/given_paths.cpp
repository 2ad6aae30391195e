#include "shell/given_paths.h"

#include <algorithm>
#include <system_error>

#include "core/args.h"
#include "tags/tag_records.h"

namespace zunavo::shell {

namespace {

using Paths = std::vector<std::string>;

constexpr unsigned bit(PathUse use) {
    return static_cast<unsigned>(use);
}

// The one argument `key` of a call, as the command's own readers see it; the rest (a picture's
// bytes, say) is not copied.
Args argument(std::string_view command, const Json& args, const char* key) {
    Json only = Json::object();
    if (args.is_object())
        if (const auto it = args.find(key); it != args.end()) only[key] = *it;
    return Args(std::string(command), std::move(only));
}

Paths path_at(std::string_view command, const Json& args, const char* key) {
    auto path = argument(command, args, key).req_path(key);
    if (!path) return {};
    return {std::move(path).value()};
}

// The paths a call would read or write at, read by the command's own argument readers, so
// that every form the command accepts is seen; nothing when they cannot be read.
struct PathCommand {
    std::string_view command;
    // What the command does at its paths: they must have been given for one of these uses.
    unsigned uses;  // a mask of PathUse bits
    Paths (*paths)(std::string_view command, const Json& args);
};

const PathCommand kPathCommands[] = {
    // Music folders: scanned, and their songs and pictures served to the page.
    {"set_music_folder", bit(PathUse::folder),
     [](std::string_view command, const Json& args) { return path_at(command, args, "path"); }},
    // A dropped file may come with dropped folders: the command takes the folders and counts
    // the rest as skipped without opening them.
    {"add_library_folders", bit(PathUse::folder) | bit(PathUse::read),
     [](std::string_view command, const Json& args) {
         auto paths = argument(command, args, "paths").req_paths("paths");
         return paths ? std::move(paths).value() : Paths{};
     }},
    // Written: a picture the page drew.
    {"save_png", bit(PathUse::write),
     [](std::string_view command, const Json& args) { return path_at(command, args, "path"); }},
    // Written into: the folder an export copies songs to.
    {"export_songs", bit(PathUse::folder),
     [](std::string_view command, const Json& args) {
         return path_at(command, args, "destination");
     }},
    // Read whole into the songs' files as their cover, and from there into the artwork cache;
    // a patch that removes the cover never reads it.
    {"write_tags", bit(PathUse::read),
     [](std::string_view command, const Json& args) {
         const auto patch = argument(command, args, "patch").req<Json>("patch");
         if (!patch) return Paths{};
         auto read = tag_patch_from_json(*patch);
         if (!read || read->clear_artwork || !read->artwork_path) return Paths{};
         return Paths{std::move(*read->artwork_path)};
     }},
};

}  // namespace

void GivenPaths::add(const std::filesystem::path& path, PathUse use) {
    paths_[path.string()] |= bit(use);
}

void GivenPaths::add_answer(const std::vector<std::filesystem::path>& paths, PathUse use,
                            DialogChooses chooses) {
    for (const auto& path : paths) add(path, use);
    if (paths.empty()) return;
    last_folders_[static_cast<size_t>(chooses)] =
        use == PathUse::folder ? paths.front() : paths.front().parent_path();
}

void GivenPaths::add_dropped(const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        std::error_code ec;
        add(path, std::filesystem::is_directory(path, ec) ? PathUse::folder : PathUse::read);
    }
}

bool GivenPaths::holds(std::string_view path, PathUse use) const {
    const auto it = paths_.find(path);
    return it != paths_.end() && (it->second & bit(use)) != 0;
}

std::optional<AppError> GivenPaths::refusal(std::string_view command, const Json& args) const {
    const auto* entry = std::find_if(std::begin(kPathCommands), std::end(kPathCommands),
                                     [&](const PathCommand& c) { return c.command == command; });
    if (entry == std::end(kPathCommands)) return std::nullopt;
    for (const std::string& path : entry->paths(command, args)) {
        const auto it = paths_.find(path);
        if (it == paths_.end() || (it->second & entry->uses) == 0)
            return AppError::msg("That isn't a file or folder you chose: " + path);
    }
    return std::nullopt;
}

}  // namespace zunavo::shell
