#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// The tags of one file as the editor shows them. Texts are trimmed and never empty.
struct TagFields {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::string> genre;
    std::optional<int64_t> year;
    std::optional<int64_t> track;
    std::optional<int64_t> disc;
    std::optional<std::string> lyrics;
    bool has_artwork = false;

    bool operator==(const TagFields&) const = default;
};

// One tag edit: an absent field leaves the file alone, an empty (after trimming) text removes
// the field, any other text sets it. Numbers travel as the texts the user typed.
struct TagPatch {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::string> genre;
    std::optional<std::string> year;
    std::optional<std::string> track;
    std::optional<std::string> disc;
    std::optional<std::string> lyrics;
    std::optional<std::string> artwork_path;
    bool clear_artwork = false;

    // Whether the edit asks for a picture change.
    bool touches_cover() const { return clear_artwork || artwork_path.has_value(); }
};

// The six text fields shared by the records, in their order, by JSON key.
struct TextFieldRef {
    const char* key;
    std::optional<std::string> TagFields::*fields;
    std::optional<std::string> TagPatch::*patch;
};
extern const std::vector<TextFieldRef> kTagTextFields;

// Trims Unicode white space; nothing when the text is absent or empty after trimming.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// {"title",...,"hasArtwork"}: the eleven keys in the record's order, absent as null.
Json tag_fields_to_json(const TagFields& f);

// A patch as the page sends it: an object by key (unknown keys ignored) or an array by
// position. The error is the reason text of an argument error.
Result<TagPatch> tag_patch_from_json(const Json& v);

// What a number text of a patch asks for.
struct NumberUnchanged {};
struct NumberClear {};
using PatchNumber = std::variant<NumberUnchanged, NumberClear, uint32_t>;
// Trimmed; empty clears; otherwise an optional "+" and decimal digits within 32 bits, else
// "\"{trimmed}\" isn't a number".
Result<PatchNumber> parse_patch_number(const std::optional<std::string>& text);
// The largest year a date is written and read back with: its year has four digits.
inline constexpr uint32_t kMaxTagYear = 9999;
// A year text: a number as above, at most kMaxTagYear; a larger one is refused with the same
// message.
Result<PatchNumber> parse_patch_year(const std::optional<std::string>& text);
// True when the year text is a number parse_patch_number takes but parse_patch_year refuses.
bool year_beyond_dates(const std::optional<std::string>& text);

// A song and the file that holds it.
struct SongPath {
    int64_t id = 0;
    std::string path;
    bool operator==(const SongPath&) const = default;
};

// What one run of the tag writer did: the files written (their paths, in the order written; in
// the JSON where some failed) and those that were not, each with its reason, and what else the
// user should know (the library could not be brought up to date with the files written); empty
// when nothing.
struct WriteFailure {
    std::string path;
    std::string error;
};
struct WriteReport {
    uint64_t written = 0;
    std::vector<std::string> written_paths;
    std::vector<WriteFailure> failed;
    std::string note;
};
Json write_report_to_json(const WriteReport& r);

}  // namespace zunavo
