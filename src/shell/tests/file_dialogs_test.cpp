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

TEST(DialogAnswer, OnlyFilesChosenToOpenAreHandedOn) {
    struct Case {
        const char* what;
        DialogKind kind;
        const char* options;
        bool accepted;
        QStringList files;
        std::string answer;
        std::vector<fs::path> opened;
    };
    const Case cases[] = {
        {"one file to open",
         DialogKind::Open,
         R"({"title":"Choose cover art"})",
         true,
         {"/home/u/Pictures/cover.png"},
         R"("/home/u/Pictures/cover.png")",
         {"/home/u/Pictures/cover.png"}},
        {"two files to open",
         DialogKind::Open,
         R"({"multiple":true})",
         true,
         {"/home/u/a.png", "/home/u/b.png"},
         R"(["/home/u/a.png","/home/u/b.png"])",
         {"/home/u/a.png", "/home/u/b.png"}},
        {"a folder",
         DialogKind::Open,
         R"({"directory":true})",
         true,
         {"/home/u/Music"},
         R"("/home/u/Music")",
         {}},
        {"a file to save",
         DialogKind::Save,
         R"({"title":"Save"})",
         true,
         {"/home/u/list.m3u8"},
         R"("/home/u/list.m3u8")",
         {}},
        {"a cancelled choice", DialogKind::Open, "{}", false, {"/home/u/a.png"}, "null", {}},
        {"nothing chosen", DialogKind::Open, "{}", true, {}, "null", {}},
    };
    for (const auto& c : cases) {
        std::vector<fs::path> opened;
        const std::string answer =
            dialog_answer(c.kind, parse_dialog_options(c.options), c.accepted, c.files,
                          [&](const fs::path& file) { opened.push_back(file); });
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(opened, c.opened) << c.what;
    }
}

}  // namespace
}  // namespace zunavo::shell
