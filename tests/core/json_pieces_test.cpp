/*
 * Checks that a long JSON text cut into a head and later runs of list elements, or reduced to the
 * changed middle of its list, gives back the same value when put together again. join_pieces and
 * apply_change play the receiving side: each parses the plan text first, finds the list by the
 * plan's path through at_path, then adds elements in order and compares their number with the
 * plan's count. The song builders supply lists whose strings are full of brackets, quotes,
 * backslashes and multi-byte characters, so a cut made inside a string shows up as a parse error
 * or a different value.
 */
#include "core/json_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace zunavo {
namespace {

// Far below the size of the fixtures' lists, so that a few dozen songs already make several runs.
const JsonPieceSizes kSmall{.head_bytes = 200, .piece_bytes = 500};

// Follows a path of object keys and array indexes and returns a reference into value, so callers
// can change the list in place. The path ["a",1,"b"] goes to key a, then element 1, then key b; an
// empty path gives value itself. The non-const operator[] adds a null for a missing key, so a
// wrong path shows up in the later comparisons and not here.
Json& at_path(Json& value, const Json& path) {
    Json* at = &value;
    for (const Json& step : path)
        at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
    return *at;
}

// What the page does: parses the head, then each later run as an array of its own, and puts
// the runs' elements after the head's, in order. The plan names each run by its address.
Json join_pieces(const std::string& whole, const JsonPieces& pieces) {
    std::vector<std::string> addresses;
    for (std::size_t k = 0; k < pieces.later_runs(); ++k)
        addresses.push_back("run " + std::to_string(k));
    // The tag holds quotes, so the plan parses and gives the tag back only if they were escaped.
    const Json plan = Json::parse(json_pieces_plan(pieces, addresses, "tag \"1\""));
    EXPECT_EQ(plan.at("runs"), Json(addresses));
    EXPECT_EQ(plan.at("tag"), "tag \"1\"");
    Json value = Json::parse(pieces.head);
    // The reference stays good through the loop because only this list grows, not anything that
    // contains it.
    Json& list = at_path(value, plan.at("path"));
    for (std::size_t k = 0; k < pieces.later_runs(); ++k) {
        const std::string run(pieces.later_run(whole, k));
        // A run carries no brackets of its own, and the parser refuses a stray comma at either
        // end, so this also checks that each cut drops the comma between two runs.
        for (Json& element : Json::parse("[" + run + "]")) list.push_back(std::move(element));
    }
    EXPECT_EQ(list.size(), plan.at("count").get<std::size_t>());
    return value;
}

// A song-like record whose strings hold what a naive cut would trip over.
Json song(int i) {
    // Titles are reused in turn, and song() adds its number to each, so no two songs are equal and
    // a lost, doubled or swapped element changes the joined list.
    static const char* const kTitles[] = {
        "Plain",
        "Commas, brackets ] and [ braces } {",
        "A \"quoted\" word, then \\ a backslash",
        "Ends in a backslash \\",
        "\\\"],[{\"",
        "Naïve café – déjà vu",
        "日本語のタイトル",
        "Emoji 🎵🎶 and 𝄞 outside the basic plane",
        "Control \t tab \n newline \x01",
    };
    const std::string title = kTitles[i % std::size(kTitles)];
    return Json{{"id", i},
                {"title", title + " #" + std::to_string(i)},
                {"path", "/music/" + title + "/" + std::to_string(i) + ".flac"},
                {"duration", 100.5 + i},
                {"tags", Json::array({"a]", "[b", i})},
                {"album", i % 3 == 0 ? Json(nullptr) : Json(title)}};
}

Json songs(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(song(i));
    return list;
}

// One value to cut, with the path of the list expected to be cut. pretty asks for indented text;
// PrintTo makes a failing case show its name in place of the whole value.
struct CutCase {
    const char* name;
    Json value;
    bool pretty;
    Json path;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class JsonPiecesCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(JsonPiecesCut, PiecesJoinedInOrderGiveTheWholeValue) {
    const CutCase& c = GetParam();
    // The indented form puts line breaks and spaces between elements, which the cuts must cope
    // with as well as the compact form.
    const std::string text = c.pretty ? c.value.dump(2) : dump_json(c.value);
    const auto pieces = cut_json_pieces(text, kSmall);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(Json::parse(pieces->path), c.path);
    EXPECT_GE(pieces->cuts.size(), 3u) << "the fixture should make several runs";
    EXPECT_LT(pieces->head.size(), text.size());
    EXPECT_EQ(join_pieces(text, *pieces), Json::parse(text));
}

// The path expected is not simply that of the outermost array: in DeepInsideObjectsAndArrays the
// array under a encloses the songs but has only two elements, and the list of 30 inside it is the
// one to cut. The last argument turns each case's name into the test's suffix, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Shapes, JsonPiecesCut,
    ::testing::Values(
        CutCase{"TopLevelArray", songs(40), false, Json::array()},
        CutCase{"UnderAKeyBesideSmallerArrays",
                Json{{"playlist", {{"id", 7}, {"name", "Nineties [smart]"}}},
                     {"songs", songs(40)},
                     {"entryIds", Json::array({1, 2, 3})},
                     {"sides", Json::array({"A", "B"})}},
                false, Json::array({"songs"})},
        CutCase{"DeepInsideObjectsAndArrays",
                Json{{"a", Json::array({Json{{"x", 1}}, Json{{"b", songs(30)}}})}, {"z", "]"}}, false,
                Json::array({"a", 1, "b"})},
        CutCase{"ListOfRecordsThatHoldLists",
                [] {
                    Json albums = Json::array();
                    // Album 5 holds 12 songs and the others 2, yet the outer list of albums is the
                    // one expected to be cut, hence the empty path.
                    for (int i = 0; i < 12; ++i) albums.push_back(Json{{"id", i}, {"songs", songs(i == 5 ? 12 : 2)}});
                    return albums;
                }(),
                false, Json::array()},
        CutCase{"UnderAKeyWithEscapesAndNonAscii",
                Json{{"we\"ird, [key]", 1}, {"clé \"é\"", songs(30)}}, false,
                Json::array({"clé \"é\""})},
        CutCase{"NumbersAndNestedArraysAsElements",
                [] {
                    Json list = Json::array();
                    // Odd places hold plain numbers and even ones small arrays: 1 gives 1.5, 2
                    // gives [2,"x,]"]. The commas inside those arrays are not places to cut.
                    for (int i = 0; i < 300; ++i) list.push_back(i % 2 ? Json(i * 1.5) : Json::array({i, "x,]"}));
                    return Json{{"values", list}};
                }(),
                false, Json::array({"values"})},
        CutCase{"PrettyPrintedWithWhiteSpace", Json{{"songs", songs(30)}}, true, Json::array({"songs"})},
        CutCase{"ElementsLargerThanARun",
                [] {
                    Json list = Json::array();
                    // Each string is three times piece_bytes, and an element cannot be split, so a
                    // run has to go over its size here.
                    for (int i = 0; i < 8; ++i) list.push_back(std::string(1500, static_cast<char>('a' + i)));
                    return list;
                }(),
                false, Json::array()}),
    [](const auto& info) { return info.param.name; });

// Each run is a short task for the reader: no run but the last is shorter than its size, and
// none is longer than its size and one element more.
TEST(JsonPieces, RunsAreAboutTheirSize) {
    const std::string text = dump_json(songs(200));
    const auto pieces = cut_json_pieces(text, kSmall);
    ASSERT_TRUE(pieces.has_value());
    std::size_t longest = 0;
    // The added byte is the comma that follows an element in the list.
    for (const Json& s : Json::parse(text)) longest = std::max(longest, dump_json(s).size() + 1);
    // The head's run: the list's first elements, from after its opening bracket (the text's
    // first byte) to the first cut.
    EXPECT_GE(pieces->cuts[0] - 1, kSmall.head_bytes);
    EXPECT_LT(pieces->cuts[0] - 1, kSmall.head_bytes + longest);
    const std::size_t last = pieces->later_runs() - 1;
    for (std::size_t k = 0; k <= last; ++k) {
        const std::size_t bytes = pieces->later_run(text, k).size();
        // The last run takes whatever is left and may be short, so only the upper bound holds for
        // it.
        if (k < last) {
            EXPECT_GE(bytes, kSmall.piece_bytes) << k;
        }
        // A run standing at 499 bytes still takes one more whole element with its comma, which
        // leaves it below 500 + longest.
        EXPECT_LT(bytes, kSmall.piece_bytes + longest) << k;
    }
}

// No value comes back both for texts with nothing to gain from a cut and for malformed ones. Apart
// from the single song and the empty text, the cases run to about 5000 bytes, so being short
// cannot be what leaves them whole.
TEST(JsonPieces, LeavesWholeWhatNeedsNoCut) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"smaller than the head's run", dump_json(songs(1))},
        {"an empty array",
         dump_json(Json{{"songs", Json::array()}, {"note", std::string(5000, 'x')}})},
        {"one long element", dump_json(Json{{"songs", Json::array({std::string(5000, 'x')})}})},
        {"no array", dump_json(Json{{"a", std::string(5000, '[')}})},
        {"a string that never ends", "[\"" + std::string(5000, ',')},
        {"an array that never closes", "[" + std::string(5000, '1').insert(1, ",")},
        {"brackets that do not match", "[1," + std::string(5000, '2') + "}"},
        {"empty text", ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(cut_json_pieces(c.text, kSmall).has_value()) << c.name;
}

TEST(JsonPieces, PicksTheLongestArrayAndCountsItsElements) {
    // The longest in bytes, not in elements: 400 small numbers lose to 30 songs.
    Json ids = Json::array();
    // The numbers 0 to 399 take 1491 bytes with commas and brackets, while 30 songs of over 100
    // bytes each take more than 3000.
    for (int i = 0; i < 400; ++i) ids.push_back(i);
    const std::string text =
        dump_json(Json{{"ids", ids}, {"songs", songs(30)}, {"empty", Json::array()}});
    const auto pieces = cut_json_pieces(text, kSmall);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(pieces->path, "[\"songs\"]");
    EXPECT_EQ(pieces->count, 30u);
    // The head parses by itself: it closes the shortened list and keeps what stands on both sides
    // of it, ids before and empty after.
    const Json head = Json::parse(pieces->head);
    EXPECT_EQ(head.at("ids"), ids);
    EXPECT_LT(head.at("songs").size(), 30u);
    EXPECT_EQ(head.at("empty"), Json::array());
}

// What the page does with a change: the held list's shared ends around the middle's elements,
// under the rest of the answer as the new text's head gives it.
Json apply_change(const Json& held, const std::string& whole, const JsonListChange& change) {
    const Json plan = Json::parse(json_change_plan(change, "tag"));
    EXPECT_EQ(plan.at("front").get<std::size_t>(), change.front);
    EXPECT_EQ(plan.at("back").get<std::size_t>(), change.back);
    // A copy, because at_path needs a value it may change and held serves every case.
    Json old_value = held;
    const Json& old_list = at_path(old_value, plan.at("path"));
    Json list = Json::array();
    for (std::size_t i = 0; i < change.front; ++i) list.push_back(old_list[i]);
    // An empty middle becomes [] and adds nothing, as when a song is only removed.
    for (Json& element : Json::parse("[" + std::string(change.middle) + "]"))
        list.push_back(std::move(element));
    // The shared end is counted from the back of the old list: with 40 songs and back 22, elements
    // 18 to 39 are taken.
    for (std::size_t i = old_list.size() - change.back; i < old_list.size(); ++i)
        list.push_back(old_list[i]);
    EXPECT_EQ(list.size(), plan.at("count").get<std::size_t>());
    const auto pieces = cut_json_pieces(whole, kSmall);
    // A short new text, such as one whose songs are all gone, is not cut and is parsed whole.
    Json value = pieces ? Json::parse(pieces->head) : Json::parse(whole);
    // Replaces the partial list that came with the head; everything else, such as a new playlist
    // name, is the new text's.
    at_path(value, plan.at("path")) = std::move(list);
    return value;
}

Json playlist(const std::string& name, Json list) {
    return Json{{"playlist", {{"id", 7}, {"name", name}}}, {"songs", std::move(list)}};
}

TEST(JsonListChange, TheHeldListAndTheMiddleGiveTheNewAnswer) {
    const Json base = songs(40);
    const auto edited = [&](auto edit) {
        Json list = base;
        edit(list);
        return list;
    };
    const auto retitle = [](int i) {
        return [i](Json& l) { l[static_cast<std::size_t>(i)]["title"] = "Retitled, \"now\" ]"; };
    };
    // front, middle_elements and back add up to the new list's length: retagging song 17 gives 17
    // + 1 + 22 = 40. An element counts for one end only, so an unchanged list is all front with a
    // back of 0.
    const struct {
        const char* name;
        Json after;
        std::size_t front, back, middle_elements;
    } cases[] = {
        {"nothing changed", playlist("P", base), 40, 0, 0},
        {"one song retagged", playlist("P", edited(retitle(17))), 17, 22, 1},
        {"the first song retagged", playlist("P", edited(retitle(0))), 0, 39, 1},
        {"the last song retagged", playlist("P", edited(retitle(39))), 39, 0, 1},
        {"a song added in the middle",
         playlist("P", edited([](Json& l) { l.insert(l.begin() + 10, song(99)); })), 10, 30, 1},
        {"a song removed", playlist("P", edited([](Json& l) { l.erase(l.begin() + 25); })), 25, 14,
         0},
        {"a song moved down", playlist("P", edited([](Json& l) {
                                           // Song 5 ends at place 12 and the old songs 6 to 12
                                           // move up to 5 to 11, so places 5 to 12 differ: 8
                                           // elements, with 5 before and 27 after.
                                           Json moved = l[5];
                                           l.erase(l.begin() + 5);
                                           l.insert(l.begin() + 12, moved);
                                       })),
         5, 27, 8},
        {"the playlist renamed and one song retagged", playlist("Q", edited(retitle(3))), 3, 36, 1},
        {"every song removed", playlist("P", Json::array()), 0, 0, 0},
    };
    const std::string held_text = dump_json(playlist("P", base));
    const Json held = Json::parse(held_text);
    for (const auto& c : cases) {
        const std::string text = dump_json(c.after);
        // The last argument limits the middle's length; the whole text's size can never be too
        // small for it.
        const auto change = json_list_change(held_text, text, text.size());
        ASSERT_TRUE(change.has_value()) << c.name;
        EXPECT_EQ(change->front, c.front) << c.name;
        EXPECT_EQ(change->back, c.back) << c.name;
        EXPECT_EQ(change->count, c.after.at("songs").size()) << c.name;
        EXPECT_EQ(Json::parse("[" + std::string(change->middle) + "]").size(), c.middle_elements)
            << c.name;
        EXPECT_EQ(apply_change(held, text, *change), c.after) << c.name;
    }
}

TEST(JsonListChange, NothingWhenTheListsDifferInPlaceOrTheMiddleIsTooLong) {
    const std::string held = dump_json(playlist("P", songs(40)));
    Json many = songs(40);
    // With every title changed the lists share no element, so the middle is the whole list, well
    // over 1000 bytes. The two calls below differ only in the limit.
    for (Json& s : many) s["title"] = "All retitled";
    const std::string retitled = dump_json(playlist("P", many));
    EXPECT_FALSE(json_list_change(held, retitled, 1000).has_value());
    EXPECT_TRUE(json_list_change(held, retitled, retitled.size()).has_value());
    // The same songs under another key: the lists' paths differ, so there is no common list to
    // build on.
    const std::string elsewhere = dump_json(Json{{"tracks", songs(40)}});
    EXPECT_FALSE(json_list_change(held, elsewhere, elsewhere.size()).has_value());
    // A held text that does not parse gives no change, even though the new text is well formed.
    EXPECT_FALSE(json_list_change("[\"never ends", held, held.size()).has_value());
}

}  // namespace
}  // namespace zunavo
