#include "shell/given_paths.h"

#include <algorithm>

#include "core/args.h"
#include "tags/tag_records.h"

namespace zunavo::shell {

namespace {

using Paths = std::vector<std::string>;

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
    Paths (*paths)(std::string_view command, const Json& args);
};

const PathCommand kPathCommands[] = {
    // Music folders: scanned, and their songs and pictures served to the page.
    {"set_music_folder",
     [](std::string_view command, const Json& args) { return path_at(command, args, "path"); }},
    {"add_library_folders",
     [](std::string_view command, const Json& args) {
         auto paths = argument(command, args, "paths").req_paths("paths");
         return paths ? std::move(paths).value() : Paths{};
     }},
    // Written: a picture the page drew, the folder an export copies songs into.
    {"save_png",
     [](std::string_view command, const Json& args) { return path_at(command, args, "path"); }},
    {"export_songs", [](std::string_view command,
                        const Json& args) { return path_at(command, args, "destination"); }},
    // Read whole into the songs' files as their cover, and from there into the artwork cache;
    // a patch that removes the cover never reads it.
    {"write_tags",
     [](std::string_view command, const Json& args) {
         const auto patch = argument(command, args, "patch").req<Json>("patch");
         if (!patch) return Paths{};
         auto read = tag_patch_from_json(*patch);
         if (!read || read->clear_artwork || !read->artwork_path) return Paths{};
         return Paths{std::move(*read->artwork_path)};
     }},
};

}  // namespace

void GivenPaths::add(const std::filesystem::path& path) {
    paths_.insert(path.string());
}

void GivenPaths::add(const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) add(path);
}

bool GivenPaths::holds(std::string_view path) const {
    return paths_.find(path) != paths_.end();
}

std::optional<AppError> GivenPaths::refusal(std::string_view command, const Json& args) const {
    const auto* entry = std::find_if(std::begin(kPathCommands), std::end(kPathCommands),
                                     [&](const PathCommand& c) { return c.command == command; });
    if (entry == std::end(kPathCommands)) return std::nullopt;
    for (const std::string& path : entry->paths(command, args)) {
        if (!holds(path)) return AppError::msg("That isn't a file or folder you chose: " + path);
    }
    return std::nullopt;
}

}  // namespace zunavo::shell
