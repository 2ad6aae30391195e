#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "tags/regex.h"
#include "tags/tag_writer.h"

namespace zunavo {

struct AppState;

struct TidyRule {
    Regex pattern;
    std::string replacement;
};

// The clean-up rule set: junk patterns (each match becomes one space), then the tidy rules.
struct CleanupRules {
    std::vector<Regex> junk;
    std::vector<TidyRule> tidy;
};

// The five built-in junk patterns, one literal, case-insensitive pattern per usable word, and
// the seven tidy rules. A word that is blank or that the engine refuses is left out.
CleanupRules build_cleanup_rules(const std::vector<std::string>& words);

// A backslash before each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~, nothing else changed.
std::string escape_cleanup_word(std::string_view word);

// Junk replaced, the tidy rules run twice, Unicode white space trimmed (possibly empty).
std::string clean_tag_value(const CleanupRules& rules, std::string_view value);

// One proposed change of one tag of one song.
struct Change {
    int64_t song_id = 0;
    std::string path;
    std::string field;  // title, artist, album, albumArtist, composer, genre
    std::string old_value;
    std::string new_value;
};
Json change_to_json(const Change& c);
// An object by key (other keys ignored) or an array of the five values; the error is the
// reason of an argument error.
Result<std::vector<Change>> changes_from_json(const Json& v);

// The changes the rules propose for the songs not marked missing (all of them, or those of
// `ids`), ordered by path, then title, artist, album, albumArtist, composer, genre.
Result<std::vector<Change>> cleanup_preview(AppState& state,
                                            const std::optional<std::vector<int64_t>>& ids);

// One work item per run of consecutive changes of one song, with the new texts as its patch.
std::vector<WorkItem> cleanup_work(const std::vector<Change>& changes);

}  // namespace zunavo
