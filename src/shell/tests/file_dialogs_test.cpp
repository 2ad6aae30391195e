#include "shell/file_dialogs.h"
#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zunavo::shell {
namespace {

namespace fs = std::filesystem;

TEST(DialogOptions, ReadsEveryField) {
    const auto o = parse_dialog_options(
        R"({"title":"Pick","defaultPath":"/home/u/Music","directory":true,"multiple":true,)"
        R"("filters":[{"name":"Audio","extensions":["mp3","flac"]},{"name":"Any","extensions":["*"]}]})");
    EXPECT_EQ(o.title, "Pick");
    ASSERT_TRUE(o.default_path.has_value());
    EXPECT_EQ(*o.default_path, "/home/u/Music");
    EXPECT_TRUE(o.directory);
    EXPECT_TRUE(o.multiple);
    EXPECT_EQ(name_filters(o.filters),
              QStringList({QStringLiteral("Audio (*.mp3 *.flac)"), QStringLiteral("Any (*)")}));
}

TEST(DialogOptions, WrongTypesAndBadTextAreTakenAsAbsent) {
    const char* inputs[] = {
        "",
        "not json",
        "null",
        "[1,2]",
        R"({"title":5,"defaultPath":null,"directory":"yes","multiple":1,"filters":{"name":"x"}})",
    };
    for (const char* input : inputs) {
        const auto o = parse_dialog_options(input);
        EXPECT_EQ(o.title, "") << input;
        EXPECT_FALSE(o.default_path.has_value()) << input;
        EXPECT_FALSE(o.directory) << input;
        EXPECT_FALSE(o.multiple) << input;
        EXPECT_TRUE(o.filters.empty()) << input;
    }
}

TEST(DialogOptions, FiltersWithoutExtensionsAreDropped) {
    const auto o = parse_dialog_options(
        R"({"filters":[{"name":"Empty","extensions":[]},"junk",{"name":"PNG","extensions":["png",3]}]})");
    EXPECT_EQ(name_filters(o.filters), QStringList({QStringLiteral("PNG (*.png)")}));
}

TEST(DialogAnswer, NamesEveryChosenPathAndWhatItWasGivenFor) {
    struct Case {
        const char* what;
        DialogKind kind;
        const char* options;
        bool accepted;
        QStringList files;
        std::string json;
        std::vector<fs::path> chosen;
        PathUse use;
    };
    const Case cases[] = {
        {"one file to open",
         DialogKind::Open,
         R"({"title":"Choose cover art"})",
         true,
         {"/home/u/Pictures/cover.png"},
         R"("/home/u/Pictures/cover.png")",
         {"/home/u/Pictures/cover.png"},
         PathUse::read},
        {"two files to open",
         DialogKind::Open,
         R"({"multiple":true})",
         true,
         {"/home/u/a.png", "/home/u/b.png"},
         R"(["/home/u/a.png","/home/u/b.png"])",
         {"/home/u/a.png", "/home/u/b.png"},
         PathUse::read},
        {"one of two files when one was asked for",
         DialogKind::Open,
         "{}",
         true,
         {"/home/u/a.png", "/home/u/b.png"},
         R"("/home/u/a.png")",
         {"/home/u/a.png"},
         PathUse::read},
        {"a folder",
         DialogKind::Open,
         R"({"directory":true})",
         true,
         {"/home/u/Music"},
         R"("/home/u/Music")",
         {"/home/u/Music"},
         PathUse::folder},
        {"a file to save",
         DialogKind::Save,
         R"({"title":"Save"})",
         true,
         {"/home/u/list.m3u8"},
         R"("/home/u/list.m3u8")",
         {"/home/u/list.m3u8"},
         PathUse::write},
        {"a cancelled choice",
         DialogKind::Open,
         "{}",
         false,
         {"/home/u/a.png"},
         "null",
         {},
         PathUse::read},
        {"nothing chosen", DialogKind::Open, "{}", true, {}, "null", {}, PathUse::read},
    };
    for (const auto& c : cases) {
        const DialogAnswer answer =
            dialog_answer(c.kind, parse_dialog_options(c.options), c.accepted, c.files);
        EXPECT_EQ(answer.json, c.json) << c.what;
        EXPECT_EQ(answer.chosen, c.chosen) << c.what;
        if (!answer.chosen.empty()) {
            EXPECT_EQ(answer.use, c.use) << c.what;
        }
    }
}

TEST(DialogAnswer, AFileToSaveEndsInAnExtensionOfThePagesFilters) {
    const char* png = R"({"filters":[{"name":"PNG image","extensions":["png"]}]})";
    const char* pictures =
        R"({"filters":[{"name":"Pictures","extensions":["png","jpg"]},{"name":"WebP","extensions":["webp"]}]})";
    const char* any =
        R"({"filters":[{"name":"PNG image","extensions":["png"]},{"name":"All","extensions":["*"]}]})";
    struct Case {
        const char* options;
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {png, "/home/u/tape", "/home/u/tape.png"},
        {png, "/home/u/tape.png", "/home/u/tape.png"},
        {png, "/home/u/Tape.PNG", "/home/u/Tape.PNG"},
        {png, "/home/u/tape.v2", "/home/u/tape.v2.png"},
        {png, "/home/u/tape.png.txt", "/home/u/tape.png.txt.png"},
        {png, "/home/u/.png", "/home/u/.png.png"},
        {png, "/home/u/my.png dir/tape", "/home/u/my.png dir/tape.png"},
        {pictures, "/home/u/tape.jpg", "/home/u/tape.jpg"},
        {pictures, "/home/u/tape.webp", "/home/u/tape.webp"},
        {pictures, "/home/u/tape", "/home/u/tape.png"},
        // A filter that takes any file, or none at all: the name as typed.
        {any, "/home/u/tape", "/home/u/tape"},
        {"{}", "/home/u/tape", "/home/u/tape"},
    };
    for (const auto& c : cases) {
        const DialogAnswer answer = dialog_answer(DialogKind::Save, parse_dialog_options(c.options),
                                                  true, {QString::fromUtf8(c.typed)});
        EXPECT_EQ(answer.json, "\"" + std::string(c.saved) + "\"") << c.typed;
        EXPECT_EQ(answer.chosen, std::vector<fs::path>{c.saved}) << c.typed;
    }
    // A file chosen to open keeps its name whatever the filters.
    EXPECT_EQ(
        dialog_answer(DialogKind::Open, parse_dialog_options(png), true, {"/home/u/tape"}).json,
        R"("/home/u/tape")");
}

// Where a dialog starts is the shell's choice: the page's path is taken only where the user has
// already been (a music folder, a folder inside one, a folder given in this run), in a save
// dialog only as a file name, and an open dialog never has a file chosen in advance, so that
// one Enter cannot answer it with a file the page named. Without such a path the dialog starts
// in the folder of the last answer, else the standard place, never the working directory.
TEST(DialogStart, TheShellChoosesWhereADialogStarts) {
    const StartPlaces places{
        {"/home/u/Music", "/media/stick/Songs"}, "/home/u/Music", "/home/u/Pictures", "/home/u"};
    const std::vector<fs::path> folders = {
        "/",
        "/home/u",
        "/home/u/Music",
        "/home/u/Music/Rock",
        "/home/u/Pictures",
        "/home/u/.ssh",
        "/media/stick/Songs",
        "/home/u/Exports",
        "/home/u/Covers",
        "/tmp/work",
        "/mnt/stick/Songs",
        "/mnt/stick/Songs/Jazz",
    };
    // Symbolic links, each resolved to its target: a link in the music folder that leads out of
    // it to a private folder, one to another folder inside it, one to a folder given in this
    // run, and a music folder that is itself a link.
    const std::vector<std::pair<fs::path, fs::path>> links = {
        {"/home/u/Music/Private", "/home/u/.ssh"},
        {"/home/u/Music/Live", "/home/u/Music/Rock"},
        {"/home/u/Music/Out", "/home/u/Exports"},
        {"/media/stick/Songs", "/mnt/stick/Songs"},
    };
    const auto resolve = [&](const fs::path& p) -> std::optional<fs::path> {
        fs::path real = p;
        for (const auto& [link, target] : links) {
            if (!path_within(link, p)) continue;
            real = target;
            for (auto rest = std::next(p.begin(), std::distance(link.begin(), link.end()));
                 rest != p.end(); ++rest)
                real /= *rest;
            break;
        }
        if (std::find(folders.begin(), folders.end(), real) == folders.end()) return std::nullopt;
        return real;
    };
    const FolderLookup disk{[&](const fs::path& p) { return resolve(p).has_value(); }, resolve};
    GivenPaths none;
    GivenPaths exported;  // an export's folder was chosen: the last answer
    exported.add_answer({"/home/u/Exports"}, PathUse::folder, DialogChooses::folders);
    GivenPaths picked;  // then a cover was picked in another folder: the last answer
    picked.add_answer({"/home/u/Exports"}, PathUse::folder, DialogChooses::folders);
    picked.add_answer({"/home/u/Covers/front.png"}, PathUse::read, DialogChooses::pictures);
    GivenPaths gone;  // the last answer's folder is no longer there
    gone.add_answer({"/home/u/Gone/a.png"}, PathUse::read, DialogChooses::pictures);

    const char* images = R"("filters":[{"name":"Images","extensions":["jpg","jpeg","png"]}])";
    const auto with = [](const std::string& fields) { return "{" + fields + "}"; };
    const auto at = [](const char* path) {
        return std::string(R"("defaultPath":")") + path + "\"";
    };
    struct Case {
        const char* what;
        DialogKind kind;
        std::string options;
        const GivenPaths& given;
        DialogStart start;
    };
    const Case cases[] = {
        // A private file the page names is not chosen, nor is its folder opened.
        {"a private file to open",
         DialogKind::Open,
         with(at("/home/u/.ssh/id_rsa") + "," + images),
         none,
         {"/home/u/Pictures", ""}},
        {"a private folder",
         DialogKind::Open,
         with(at("/home/u/.ssh") + R"(,"directory":true)"),
         none,
         {"/home/u/Music", ""}},
        {"a file inside a music folder",
         DialogKind::Open,
         with(at("/home/u/Music/Rock/cover.jpg") + "," + images),
         none,
         {"/home/u/Pictures", ""}},
        // A music folder, a folder inside one, a folder given in this run, before the last
        // answer's folder.
        {"the main folder",
         DialogKind::Open,
         with(at("/home/u/Music") + R"(,"directory":true)"),
         picked,
         {"/home/u/Music", ""}},
        {"a folder inside a music folder",
         DialogKind::Open,
         with(at("/home/u/Music/Rock") + "," + images),
         none,
         {"/home/u/Music/Rock", ""}},
        {"another music folder",
         DialogKind::Open,
         with(at("/media/stick/Songs")),
         none,
         {"/media/stick/Songs", ""}},
        {"a given folder",
         DialogKind::Open,
         with(at("/home/u/Exports") + R"(,"directory":true)"),
         picked,
         {"/home/u/Exports", ""}},
        // ... spelt plainly: ".." could lead out of it.
        {"a way out of a music folder",
         DialogKind::Open,
         with(at("/home/u/Music/../.ssh") + R"(,"directory":true)"),
         none,
         {"/home/u/Music", ""}},
        // ... and its links resolved: a link that leads out of every music folder and every
        // given folder is not a start, whatever folder holds the link.
        {"a link out of a music folder",
         DialogKind::Open,
         with(at("/home/u/Music/Private") + R"(,"directory":true)"),
         none,
         {"/home/u/Music", ""}},
        {"a link out of a music folder, for pictures",
         DialogKind::Open,
         with(at("/home/u/Music/Private") + "," + images),
         none,
         {"/home/u/Pictures", ""}},
        {"a link to a folder inside the music folder",
         DialogKind::Open,
         with(at("/home/u/Music/Live") + R"(,"directory":true)"),
         none,
         {"/home/u/Music/Live", ""}},
        {"a link to a given folder",
         DialogKind::Open,
         with(at("/home/u/Music/Out") + R"(,"directory":true)"),
         exported,
         {"/home/u/Music/Out", ""}},
        {"a link to a folder not given",
         DialogKind::Open,
         with(at("/home/u/Music/Out") + R"(,"directory":true)"),
         none,
         {"/home/u/Music", ""}},
        {"a folder inside a music folder that is a link",
         DialogKind::Open,
         with(at("/mnt/stick/Songs/Jazz")),
         none,
         {"/mnt/stick/Songs/Jazz", ""}},
        {"a relative folder",
         DialogKind::Open,
         with(at("Music") + R"(,"directory":true)"),
         none,
         {"/home/u/Music", ""}},
        // A save dialog takes the page's file name alone.
        {"a bare name to save",
         DialogKind::Save,
         with(at("Road cover.png") + R"(,"filters":[{"name":"PNG image","extensions":["png"]}])"),
         none,
         {"/home/u/Pictures", "Road cover.png"}},
        {"a name with folders to save",
         DialogKind::Save,
         with(at("/home/u/.config/autostart/run.desktop")),
         none,
         {"/home/u", "run.desktop"}},
        {"a music folder's file to save",
         DialogKind::Save,
         with(at("/home/u/Music/x.png")),
         exported,
         {"/home/u", "x.png"}},
        {"a folder to save in",
         DialogKind::Save,
         with(at("/home/u/Music/")),
         none,
         {"/home/u", ""}},
        // Nothing from the page: the last answer's folder, else the standard place for the kind.
        {"folders, nothing given",
         DialogKind::Open,
         with(R"("directory":true)"),
         none,
         {"/home/u/Music", ""}},
        {"pictures, nothing given", DialogKind::Open, with(images), none, {"/home/u/Pictures", ""}},
        {"anything, nothing given", DialogKind::Open, "{}", none, {"/home/u", ""}},
        {"folders after an export",
         DialogKind::Open,
         with(R"("directory":true)"),
         exported,
         {"/home/u/Exports", ""}},
        // Each kind of dialog starts where the last one of its kind was answered.
        {"a picture to save after a pick",
         DialogKind::Save,
         with(at("tape.png") + R"(,"filters":[{"name":"PNG image","extensions":["png"]}])"),
         picked,
         {"/home/u/Covers", "tape.png"}},
        {"folders after a pick",
         DialogKind::Open,
         with(R"("directory":true)"),
         picked,
         {"/home/u/Exports", ""}},
        {"pictures after an export",
         DialogKind::Open,
         with(images),
         exported,
         {"/home/u/Pictures", ""}},
        {"anything after a pick", DialogKind::Open, "{}", picked, {"/home/u", ""}},
        {"a file to save after a pick",
         DialogKind::Save,
         with(at("tape.m3u8")),
         picked,
         {"/home/u", "tape.m3u8"}},
        {"the last folder is gone", DialogKind::Open, with(images), gone, {"/home/u/Pictures", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dialog_start(c.kind, parse_dialog_options(c.options), c.given, places, disk),
                  c.start)
            << c.what;
    }
}

TEST(DialogStart, NeverTheWorkingDirectory) {
    // Standard places that do not exist fall back to the home folder, then to the root.
    const StartPlaces places{{}, "/home/u/Music", "/home/u/Pictures", "/home/u"};
    const GivenPaths none;
    const auto only = [](std::vector<fs::path> folders) {
        const auto is_folder = [folders](const fs::path& p) {
            return std::find(folders.begin(), folders.end(), p) != folders.end();
        };
        return FolderLookup{is_folder, [is_folder](const fs::path& p) -> std::optional<fs::path> {
                                if (!is_folder(p)) return std::nullopt;
                                return p;
                            }};
    };
    const auto folders = parse_dialog_options(R"({"directory":true})");
    EXPECT_EQ(dialog_start(DialogKind::Open, folders, none, places, only({"/home/u", "/"})).folder,
              "/home/u");
    EXPECT_EQ(dialog_start(DialogKind::Open, folders, none, places, only({"/"})).folder, "/");
    // Relative standard places (an unset home) are not taken: they would be the working
    // directory's.
    const StartPlaces relative{{}, "Music", "Pictures", ""};
    EXPECT_EQ(dialog_start(DialogKind::Open, folders, none, relative, only({"Music", "/"})).folder,
              "/");
    // The desktop's own places are absolute, whatever the working directory.
    const StartPlaces real = standard_places({});
    for (const auto& place : {real.music, real.pictures, real.home})
        EXPECT_TRUE(place.is_absolute()) << place;
}

}  // namespace
}  // namespace zunavo::shell
