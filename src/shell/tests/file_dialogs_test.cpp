#include "shell/file_dialogs.h"

#include <gtest/gtest.h>

namespace zunavo::shell {
namespace {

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

}  // namespace
}  // namespace zunavo::shell
