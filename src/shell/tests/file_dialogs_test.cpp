#include "shell/file_dialogs.h"

#include <gtest/gtest.h>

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

TEST(DialogAnswer, NamesEveryChosenPathAndOnlyFilesToOpenAreReadable) {
    struct Case {
        const char* what;
        DialogKind kind;
        const char* options;
        bool accepted;
        QStringList files;
        std::string json;
        std::vector<fs::path> chosen;
        bool files_to_open;
    };
    const Case cases[] = {
        {"one file to open",
         DialogKind::Open,
         R"({"title":"Choose cover art"})",
         true,
         {"/home/u/Pictures/cover.png"},
         R"("/home/u/Pictures/cover.png")",
         {"/home/u/Pictures/cover.png"},
         true},
        {"two files to open",
         DialogKind::Open,
         R"({"multiple":true})",
         true,
         {"/home/u/a.png", "/home/u/b.png"},
         R"(["/home/u/a.png","/home/u/b.png"])",
         {"/home/u/a.png", "/home/u/b.png"},
         true},
        {"one of two files when one was asked for",
         DialogKind::Open,
         "{}",
         true,
         {"/home/u/a.png", "/home/u/b.png"},
         R"("/home/u/a.png")",
         {"/home/u/a.png"},
         true},
        {"a folder",
         DialogKind::Open,
         R"({"directory":true})",
         true,
         {"/home/u/Music"},
         R"("/home/u/Music")",
         {"/home/u/Music"},
         false},
        {"a file to save",
         DialogKind::Save,
         R"({"title":"Save"})",
         true,
         {"/home/u/list.m3u8"},
         R"("/home/u/list.m3u8")",
         {"/home/u/list.m3u8"},
         false},
        {"a cancelled choice", DialogKind::Open, "{}", false, {"/home/u/a.png"}, "null", {}, false},
        {"nothing chosen", DialogKind::Open, "{}", true, {}, "null", {}, false},
    };
    for (const auto& c : cases) {
        const DialogAnswer answer =
            dialog_answer(c.kind, parse_dialog_options(c.options), c.accepted, c.files);
        EXPECT_EQ(answer.json, c.json) << c.what;
        EXPECT_EQ(answer.chosen, c.chosen) << c.what;
        EXPECT_EQ(answer.files_to_open, c.files_to_open) << c.what;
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

}  // namespace
}  // namespace zunavo::shell
