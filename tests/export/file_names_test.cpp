/*
 * Checks how songs become export file names, the M3U text that lists those names, and the size
 * label. The first tests fix how a single name is cleaned and cut; the next ones pass song lists
 * through export_file_names, which builds a name from the position, the title and the path's
 * extension. The M3U text and size labels are compared character by character. The tests share no
 * state and write nothing to disk, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/file_names.h"
#include "text/utf8.h"

namespace zunavo {
namespace {

SongFile song(std::string path, std::string title = "Song", std::string artist = "Artist",
              double duration = 180) {
    return {std::move(path), std::move(title), std::move(artist), duration};
}

struct NameCase {
    std::string input, expected;
};

// Runs of spaces shrink to one, with U+00A0 and U+3000 treated as spaces, but a control character
// such as a tab becomes an underscore. Reserved characters are replaced one for one, so the six in
// the list give six underscores. A device name is matched without regard to case on the part
// before the first dot, ignoring a space there: "nul .txt" gets an underscore at its very end,
// while "COM10" and "Console" do not match as a whole and stay.
TEST(SanitizeFileName, CleansReservedCharactersWhiteSpaceDotsAndDeviceNames) {
    const std::vector<NameCase> cases = {
        {"", "Untitled"},
        {"...", "Untitled"},
        {"   ", "Untitled"},
        {"  Road   Trip  ", "Road Trip"},
        {"a\tb", "a_b"},
        {"line\nbreak", "line_break"},
        {"AC/DC: Live?", "AC_DC_ Live_"},
        {"<\"*\\|>", "______"},
        {"..hidden", "hidden"},
        {"Best of. . .", "Best of"},
        {". Intro", "Intro"},
        {"con", "con_"},
        {"COM1", "COM1_"},
        {"lpt0", "lpt0_"},
        {"COM10", "COM10"},
        {"Console", "Console"},
        {"aux.live", "aux.live_"},
        {"nul .txt", "nul .txt_"},
        {"Café del Mar", "Café del Mar"},
        {"a\u00A0\u3000b", "a b"},
        {"x\u007Fy\u0085z", "x_y_z"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
}

// Two limits apply, 120 code points and 240 bytes, and the stricter one decides. Trimming and the
// device-name underscore come after the cut: "CON." plus 116 letters is exactly 120 long, so the
// underscore makes 121.
TEST(SanitizeFileName, CutsAtCodePointsAndBytes) {
    EXPECT_EQ(sanitize_file_name(std::string(200, 'a')), std::string(120, 'a'));
    // The cut leaves dots and a space at its end: they go too.
    EXPECT_EQ(sanitize_file_name(std::string(117, 'a') + " ..bbb"), std::string(117, 'a'));
    // A character outside the BMP counts once; the name stays within the byte budget.
    std::string emoji;
    // Each of these takes four bytes in UTF-8, so the byte limit is reached first: 240 / 4 = 60
    // code points.
    for (int i = 0; i < 130; ++i) emoji += "\U0001F3B5";
    const auto cut = sanitize_file_name(emoji);
    EXPECT_EQ(text::code_point_count(cut), 60u);
    EXPECT_LE(cut.size(), 240u);
    std::string accents;
    // Two bytes each: 120 of them are exactly 240 bytes, so both limits are met at once.
    for (int i = 0; i < 130; ++i) accents += "é";
    EXPECT_EQ(text::code_point_count(sanitize_file_name(accents)), 120u);
    // A name of 120 characters that is a reserved device name before its first dot: 121.
    EXPECT_EQ(sanitize_file_name("CON." + std::string(116, 'x')).size(), 121u);
}

// The number has at least two digits and otherwise as many as the count: 9 songs give "09", 100
// give "001". This keeps the names in playing order when sorted as text.
TEST(ExportFileNames, NumbersWithWidthOfTheCount) {
    struct Width {
        size_t count;
        std::string first, last;
    };
    for (const auto& w : std::vector<Width>{{1, "01 - Song.mp3", "01 - Song.mp3"},
                                            {9, "01 - Song.mp3", "09 - Song.mp3"},
                                            {100, "001 - Song.mp3", "100 - Song.mp3"},
                                            {1000, "0001 - Song.mp3", "1000 - Song.mp3"}}) {
        std::vector<SongFile> songs(w.count, song("/m/a.mp3"));
        const auto names = export_file_names(songs);
        ASSERT_EQ(names.size(), w.count);
        EXPECT_EQ(names.front(), w.first);
        EXPECT_EQ(names.back(), w.last);
    }
    EXPECT_TRUE(export_file_names({}).empty());
}

// The extension is what follows the last dot, in lower case even for "ÄÖ", and is cleaned like a
// name. Without a dot, or with just a leading one, it is mp3, whereas "a." keeps an empty
// extension. The stem is trimmed before the extension is joined, so an empty title turns "01 - "
// into "01 -".
TEST(ExportFileNames, ExtensionsAndTitles) {
    const std::vector<std::pair<SongFile, std::string>> cases = {
        {song("/m/a.FLAC"), "01 - Song.flac"},
        {song("/m/noext"), "01 - Song.mp3"},
        {song("/m/.flac"), "01 - Song.mp3"},
        {song("/m/.."), "01 - Song.mp3"},
        {song("/m/a."), "01 - Song."},
        {song("/m/..ogg"), "01 - Song.ogg"},
        {song("/m/a.b:c"), "01 - Song.b_c"},
        {song("/m/a.ÄÖ"), "01 - Song.äö"},
        {song("/m/x.mp3", "What?"), "01 - What_.mp3"},
        {song("/m/x.mp3", ""), "01 -.mp3"},
        {song("/m/x.mp3", "Fade..."), "01 - Fade.mp3"},
    };
    for (const auto& [s, expected] : cases)
        EXPECT_EQ(export_file_names({s}).at(0), expected) << s.path << " " << s.title;
}

TEST(ExportFileNames, LongTitlesFitTheNameLimits) {
    const auto names = export_file_names({song("/m/x.mp3", std::string(300, 't'))});
    // 5 characters of prefix, 111 of title and 4 of extension make 120: the title is shortened,
    // not the number or the extension.
    EXPECT_EQ(names[0], "01 - " + std::string(111, 't') + ".mp3");
    EXPECT_EQ(names[0].size(), 120u);
    // Wide characters: 120 code points would be 480 bytes; the name keeps to the byte limit
    // with room for its temporary suffix.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\U0001F3B5";
    const auto w = export_file_names({song("/m/x.flac", wide), song("/m/y.flac", wide)});
    for (const auto& n : w) {
        EXPECT_LE(n.size(), kMaxNameBytes);
        EXPECT_TRUE(n.ends_with(".flac")) << n;
    }
}

TEST(BuildM3u, WritesExtendedEntriesLineByLine) {
    EXPECT_EQ(build_m3u({}, {}), "#EXTM3U\n");
    const std::vector<SongFile> songs = {song("/m/a.mp3", "One", "Smith, Jo", 185.5),
                                         song("/m/b.mp3", "Two", "B", 0.4),
                                         song("/m/c.mp3", "Three", "C", 0.5)};
    // There are three songs but two names, so the third song gets no entry. Halves round away from
    // zero: 185.5 gives 186, and -2.5 further down gives -3, while NaN is written as 0. Line
    // breaks and tabs in tags become spaces, since a break would split an entry.
    EXPECT_EQ(build_m3u(songs, {"01 - One.mp3", "02 - Two.mp3"}),
              "#EXTM3U\n#EXTINF:186,Smith, Jo - One\n01 - One.mp3\n"
              "#EXTINF:0,B - Two\n02 - Two.mp3\n");
    const std::vector<SongFile> odd = {song("/m/a.mp3", "Li\nne\r", "Ta\tb", std::nan("")),
                                       song("/m/b.mp3", "x\u2028y", "z", -2.5)};
    EXPECT_EQ(build_m3u(odd, {"a", "b"}),
              "#EXTM3U\n#EXTINF:0,Ta b - Li ne \na\n#EXTINF:-3,z - x y\nb\n");
}

// The unit is chosen from the byte count before rounding, so 999,999,999 reads "1000 MB" and not
// "1.0 GB". Ties go to the even number: 500 bytes are 0.5 KB and give 0, 1,500 are 1.5 KB and give
// 2.
TEST(FormatSize, DecimalUnitsRoundedToNearestEven) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {3'400'000'000, "3.4 GB"},
        {999'999'999, "1000 MB"},
        {1'499'999, "1 MB"},
        {999'999, "1000 KB"},
        {400, "0 KB"},
        {500, "0 KB"},
        {1'500, "2 KB"},
        {2'300'000'000, "2.3 GB"},
        {512'000'000, "512 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace zunavo
