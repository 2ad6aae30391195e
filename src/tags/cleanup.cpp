// The clean-up of junk text in tags: the rule set, cleaning one value, the preview and the work
// its application hands to the tag writer.
#include "tags/cleanup.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "core/app_state.h"
#include "core/args.h"
#include "core/settings.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

// Names of music download sites whose names end up in ripped tags.
constexpr std::array<const char*, 29> kSiteWords = {
    "songspk",     "pagalworld", "djmaza",    "mp3skull",   "downloadming", "webmusic",
    "mrjatt",      "djpunjab",   "freshmaza", "songslover", "mp3juices",    "starmusiq",
    "masstamilan", "isaimini",   "tamilwire", "naasongs",   "atozmp3",      "mymp3song",
    "wapking",     "mp3tau",     "djjohal",   "raagtune",   "songsmp3",     "hindimp3",
    "bestwap",     "mp3mad",     "tubidy",    "mp3paw",     "freemp3cloud"};

constexpr const char* kWebAddress =
    R"((?i)(?:https?://)?(?:www\.)?[a-z0-9][a-z0-9-]*\.(?:com|net|org|info|in|co|me|cc|biz|ws|fm|io|tk|xyz|fun|site|online|live|top|club|pro|mobi|cool|link|vip|asia|today|world)(?:\.[a-z]{2})?\b(?:/[^\s\])}>]*)?)";
constexpr const char* kWwwName = R"((?i)\bwww\.[^\s\])}>]+)";
constexpr const char* kBitrate = R"((?i)\d{2,3}\s*k(?:bps|b/s)\b)";
// The word boundaries keep these letters from matching inside a longer word.
constexpr const char* kQuality = R"((?i)\b(?:vbr|cbr|hq|high\s*quality)\b)";

// The order matters: emptied bracket pairs go first, then a bracket left open at the end or closed
// at the start, and only then the separators this lays bare at the edges. For "Song [hq] - 320
// kbps" the junk step leaves "Song [ ] -  ", the first rule makes it "Song   -  " and the trailing
// separator rule leaves "Song".
constexpr std::array<std::pair<const char*, const char*>, 7> kTidy = {{
    {R"(\(\s*\)|\[\s*\]|\{\s*\}|<\s*>)", " "},
    {R"([\[({<]\s*$)", ""},
    {R"(^\s*[\])}>])", ""},
    {"\\s*[-\u2013\u2014_|~\u2022\u00b7:]+\\s*$", ""},
    {"^\\s*[-\u2013\u2014_|~\u2022\u00b7:]+\\s*", ""},
    {"\\s+[-\u2013\u2014|]\\s+[-\u2013\u2014|]\\s+", " - "},
    {R"(\s{2,})", " "},
}};

// The fixed patterns always compile; a failure here is a programming error caught by tests.
Regex fixed(std::string_view pattern) {
    auto r = Regex::compile(pattern);
    if (!r) std::abort();
    return std::move(*r);
}

// The names are joined into one alternation without escaping, so an entry must hold no character
// that is special in a pattern. The boundaries around the group let a name match as a whole word
// only.
std::string site_pattern() {
    std::string joined;
    for (const char* w : kSiteWords) joined += (joined.empty() ? "" : "|") + std::string(w);
    return fmt::format(R"((?i)\b(?:{})\b)", joined);
}

}  // namespace

// Works byte by byte; the special characters are all ASCII, so the bytes of other UTF-8 characters
// pass through unchanged. "a.b (c)" becomes "a\.b \(c\)".
std::string escape_cleanup_word(std::string_view word) {
    constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    for (const char c : word) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The junk patterns run in the order they are added. Web addresses come before the site names: the
// other way round, a site name would be cut out of its address and the ending would stay behind in
// the tag.
CleanupRules build_cleanup_rules(const std::vector<std::string>& words) {
    CleanupRules rules;
    for (const std::string& p : {std::string(kWebAddress), std::string(kWwwName), site_pattern(),
                                 std::string(kBitrate), std::string(kQuality)})
        rules.junk.push_back(fixed(p));
    for (const std::string& word : words) {
        const std::string_view trimmed = text::trim_white_space(word);
        if (trimmed.empty()) continue;
        // No word boundaries are added, so the word "mix" also matches inside "Remix" and leaves
        // "Re".
        if (auto r = Regex::compile("(?i)" + escape_cleanup_word(trimmed)))
            rules.junk.push_back(std::move(*r));
    }
    for (const auto& [pattern, replacement] : kTidy)
        rules.tidy.push_back({fixed(pattern), replacement});
    return rules;
}

std::string clean_tag_value(const CleanupRules& rules, std::string_view value) {
    std::string text(value);
    // A space instead of nothing keeps the neighbours of a match from running together.
    for (const Regex& junk : rules.junk) text = junk.replace_all(text, " ");
    // The second pass handles what the first uncovers: "Song ([ ])" becomes "Song ( )" in the
    // first pass, and only the second removes the outer pair.
    for (int pass = 0; pass < 2; ++pass)
        for (const TidyRule& rule : rules.tidy)
            text = rule.pattern.replace_all(text, rule.replacement);
    return std::string(text::trim_white_space(text));
}

Json change_to_json(const Change& c) {
    Json out = Json::object();
    out["songId"] = c.song_id;
    out["path"] = c.path;
    out["field"] = c.field;
    out["old"] = c.old_value;
    out["new"] = c.new_value;
    return out;
}

namespace {

// The position in this list is the index `read_change_value` chooses the member by, and the
// position in the array form. The names must match those of `change_to_json`, whose output comes
// back through this reader.
constexpr std::array<const char*, 5> kChangeKeys = {"songId", "path", "field", "old", "new"};

Status read_change_value(Change& c, size_t index, const Json& v) {
    if (index == 0) {
        ZN_TRY(c.song_id, json_to<int64_t>(v));
        return {};
    }
    ZN_TRY(std::string text, json_to<std::string>(v));
    (index == 1   ? c.path
     : index == 2 ? c.field
     : index == 3 ? c.old_value
                  : c.new_value) = std::move(text);
    return {};
}

Result<Change> change_from_json(const Json& v) {
    Change c;
    if (v.is_object()) {
        for (size_t i = 0; i < kChangeKeys.size(); ++i) {
            const auto it = v.find(kChangeKeys[i]);
            if (it == v.end())
                return AppError::msg(fmt::format("missing field `{}`", kChangeKeys[i]));
            ZN_TRY_STATUS(read_change_value(c, i, *it));
        }
        return c;
    }
    if (v.is_array()) {
        if (v.size() < 5)
            return AppError::msg(
                fmt::format("invalid length {}, expected struct Change with 5 elements", v.size()));
        if (v.size() > 5)
            return AppError::msg(
                fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        for (size_t i = 0; i < 5; ++i) ZN_TRY_STATUS(read_change_value(c, i, v[i]));
        return c;
    }
    return AppError::msg(invalid_type_reason(v, "struct Change"));
}

}  // namespace

// The first element that cannot be read fails the whole list, so no partial list is returned.
Result<std::vector<Change>> changes_from_json(const Json& v) {
    if (!v.is_array()) return AppError::msg(invalid_type_reason(v, "a sequence"));
    std::vector<Change> out;
    for (const Json& e : v) {
        ZN_TRY(Change c, change_from_json(e));
        out.push_back(std::move(c));
    }
    return out;
}

// Only computes proposals; nothing is written. Without `ids` all songs not marked missing are
// examined, while an empty list gives json_each('[]') and so selects none.
Result<std::vector<Change>> cleanup_preview(AppState& state,
                                            const std::optional<std::vector<int64_t>>& ids) {
    // Loaded before `lock_db` below, because this call takes the database lock itself.
    ZN_TRY(const auto words, load_cleanup_patterns(state));
    const CleanupRules rules = build_cleanup_rules(words);
    // The ids go into the SQL text: written as a JSON array of integers, they hold only digits,
    // minus signs, commas and square brackets.
    const std::string filter =
        ids ? fmt::format("AND s.id IN (SELECT value FROM json_each('{}'))", Json(*ids).dump())
            : "";
    // The left joins keep songs without an album or genre; their NULL columns are skipped in the
    // loop. Columns 2 to 7 must stay in the order of `kFields`, which names them by position.
    const std::string sql = fmt::format(
        "SELECT s.id, s.path, s.title, s.artist, al.name, s.album_artist, s.composer, g.name\n"
        "         FROM songs s LEFT JOIN albums al ON al.id = s.album_id LEFT JOIN genres g ON "
        "g.id = "
        "s.genre_id\n"
        "         WHERE s.missing = 0 {} ORDER BY s.path",
        filter);
    static const char* const kFields[] = {"title",       "artist",   "album",
                                          "albumArtist", "composer", "genre"};
    std::vector<Change> out;
    auto db = state.lock_db();
    ZN_TRY(auto st, db->prepare(sql));
    while (true) {
        ZN_TRY(const bool more, st.step());
        if (!more) break;
        const db::Value id = st.get_value(0), path = st.get_value(1);
        if (!std::holds_alternative<int64_t>(id) || !std::holds_alternative<std::string>(path))
            return AppError::sql("Invalid column type in songs");
        for (int f = 0; f < 6; ++f) {
            const db::Value v = st.get_value(2 + f);
            if (std::holds_alternative<std::nullptr_t>(v)) continue;
            if (!std::holds_alternative<std::string>(v))
                return AppError::sql("Invalid column type in songs");
            const std::string& old_value = std::get<std::string>(v);
            std::string cleaned = clean_tag_value(rules, old_value);
            // A value that is nothing but junk cleans to an empty text and is not proposed, so the
            // preview never suggests blanking a tag. A difference in outer white space alone is no
            // change either, but "A  B" to "A B" is.
            if (cleaned.empty() || cleaned == text::trim_white_space(old_value)) continue;
            out.push_back({std::get<int64_t>(id), std::get<std::string>(path), kFields[f],
                           old_value, std::move(cleaned)});
        }
    }
    return out;
}

// Compares only with the last item, so song ids 7, 7, 9, 7 give three items. Within a run a later
// change of the same field replaces the earlier one, and a field name not in `kTagTextFields` adds
// nothing to the patch.
std::vector<WorkItem> cleanup_work(const std::vector<Change>& changes) {
    std::vector<WorkItem> work;
    for (const Change& c : changes) {
        if (work.empty() || work.back().song_id != c.song_id)
            work.push_back({c.song_id, c.path, {}});
        TagPatch& p = work.back().patch;
        for (const auto& ref : kTagTextFields)
            if (c.field == ref.key) p.*ref.patch = c.new_value;
    }
    return work;
}

}  // namespace zunavo
