// Pure text rules of the scanner: artist splitting, name keys, tag text cleaning, file-name
// defaults, disc folders and the folder tests.
#include <gtest/gtest.h>

#include "library/library_folders.h"
#include "scanner/song_reader.h"
#include "scanner/text_keys.h"
#include "scanner/upsert.h"

namespace zunavo::scanner {
namespace {

using Names = std::vector<std::string>;

// Names keep the order of first appearance, and a repeat that differs just in case is dropped. A
// slash splits without spaces around it, an ampersand needs them, and the "feat" words count in
// certain spellings alone, so "A FEAT. B" stays whole.
TEST(SplitArtists, SeparatorsCaseAndDuplicates) {
    const std::vector<std::pair<std::string, Names>> cases = {
        {"A; B / C, D & E feat. F", {"A", "B", "C", "D", "E", "F"}},
        {"Earth, Wind & Fire", {"Earth", "Wind", "Fire"}},
        {"AC/DC", {"AC", "DC"}},
        {"Simon & Garfunkel", {"Simon", "Garfunkel"}},
        {"A&B", {"A&B"}},
        {"A featuring B", {"A", "B"}},
        {"A ft. B", {"A", "B"}},
        {"A Ft. B", {"A", "B"}},
        {"A Featuring B", {"A Featuring B"}},
        {"A FEAT. B", {"A FEAT. B"}},
        {"Alice & Bob; alice", {"Alice", "Bob"}},
        {"  Björk ;ÉMILIE;émilie ", {"Björk", "ÉMILIE"}},
        {"", {"Unknown Artist"}},
        {"; /", {"Unknown Artist"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(split_artists(in), want) << in;
}

TEST(NameKey, TrimsUnicodeSpaceAndLowerCasesFully) {
    EXPECT_EQ(name_key("  Abbey Road "), "abbey road");
    EXPECT_EQ(name_key("\u00a0ÀÉÎ\u2003"), "àéî");  // NBSP and em space trimmed
    // Inner sigmas and the last one get different small letters, so the mapping depends on a
    // letter's place in the word.
    EXPECT_EQ(name_key("ΟΔΥΣΣΕΥΣ"), "οδυσσευς");    // final sigma at the word end
    // Two UTF-8 bytes become three here, so a key can be longer than its input.
    EXPECT_EQ(name_key("İ"), "i\u0307");            // one letter becomes two
    EXPECT_EQ(trim_unicode("\t\n x \r"), "x");
}

TEST(CleanTagText, WhiteSpaceThenNulCharacters) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal; without it, text that begins with a NUL
    // would arrive empty.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {""s, std::nullopt},
        {"  Title  "s, "Title"s},
        {"\0\0  "s, std::nullopt},  // NULs then spaces: nothing left
        {"\0 \0"s, " "s},           // spaces inside NULs survive
        {"\0Name\0"s, "Name"s},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_tag_text(in), want);
}

TEST(NameDefaults, TrackNumberAndTitleFromStem) {
    struct Case {
        std::string stem, title;
        std::optional<int64_t> track;
    };
    // One to three leading digits give a track number, four do not. When nothing follows the
    // number and its separators, the title falls back to the trimmed stem, so "05 -  " gives track
    // 5 and title "05 -".
    const std::vector<Case> cases = {
        {"07 - Song Name", "Song Name", 7},
        {"2024 Live", "2024 Live", std::nullopt},
        {"01", "01", 1},
        {"  ", "", std::nullopt},
        {"3_._-Intro ", "Intro", 3},
        {"123abc", "abc", 123},
        {"Plain", "Plain", std::nullopt},
        {"05 -  ", "05 -", 5},
    };
    for (const auto& c : cases) {
        const auto d = name_defaults(c.stem);
        EXPECT_EQ(d.title, c.title) << c.stem;
        EXPECT_EQ(d.track_number, c.track) << c.stem;
    }
}

TEST(DiscFolder, NamesThatSplitAnAlbum) {
    for (const char* yes : {"Disc 2", "cd01", "DISK 3", "disc1", "CD 10"})
        EXPECT_TRUE(is_disc_folder_name(yes)) << yes;
    // The number must end the name and follow the word directly or after a space; a hyphen, a
    // trailing letter or a word in front rules the folder out.
    for (const char* no : {"Discography", "CD", "Disc", "Disc 2b", "Bonus CD 1", "cd-1"})
        EXPECT_FALSE(is_disc_folder_name(no)) << no;
}

TEST(FolderTests, SameFolderAndWithinByComponents) {
    EXPECT_TRUE(same_folder("/music", "/music/"));
    EXPECT_TRUE(same_folder("/music", "//music/./"));
    EXPECT_FALSE(same_folder("/Music", "/music"));
    EXPECT_TRUE(is_within("/music/rock", "/music"));
    EXPECT_TRUE(is_within("/music", "/music"));
    // Shares the text "/music" but not the component, so a plain prefix comparison would wrongly
    // accept it.
    EXPECT_FALSE(is_within("/music2", "/music"));
    EXPECT_FALSE(is_within("/music", "/music/rock"));
    // A ".." component leaves the folder whatever the text begins with.
    EXPECT_FALSE(is_within("/music/../etc", "/music"));
    // The first ".." undoes "a" and the second leaves "/music", which gives /etc/x.mp3.
    EXPECT_FALSE(is_within("/music/a/../../etc/x.mp3", "/music"));
}

}  // namespace
}  // namespace zunavo::scanner
