/*
 * Turns tag records into JSON, reads a patch from JSON, and interprets the number texts a patch
 * carries. tag_patch_from_json maps each key or array position to an index, and read_patch_value
 * checks the value's type and stores it in the field patch_text finds for that index. Numbers
 * remain text at that stage: a year such as "abc" is taken into the patch and is refused only when
 * parse_patch_year reads it.
 */
#include "tags/tag_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/args.h"
#include "text/unicode.h"

namespace zunavo {

// The order is relied on: patch_text subscripts this list with positions from kPatchKeys, so
// entries 0 to 5 must match the first six keys there. A swapped pair would store values in the
// wrong patch fields.
const std::vector<TextFieldRef> kTagTextFields = {
    {"title", &TagFields::title, &TagPatch::title},
    {"artist", &TagFields::artist, &TagPatch::artist},
    {"album", &TagFields::album, &TagPatch::album},
    {"albumArtist", &TagFields::album_artist, &TagPatch::album_artist},
    {"composer", &TagFields::composer, &TagPatch::composer},
    {"genre", &TagFields::genre, &TagPatch::genre},
};

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = text::trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

Json tag_fields_to_json(const TagFields& f) {
    Json out = Json::object();
    for (const auto& ref : kTagTextFields) out[ref.key] = opt(f.*ref.fields);
    out["year"] = opt(f.year);
    out["track"] = opt(f.track);
    out["disc"] = opt(f.disc);
    out["lyrics"] = opt(f.lyrics);
    out["hasArtwork"] = f.has_artwork;
    return out;
}

namespace {

// The patch's twelve keys in record order; the last is the boolean.
constexpr std::array<const char*, 12> kPatchKeys = {
    "title", "artist", "album", "albumArtist", "composer",    "genre",
    "year",  "track",  "disc",  "lyrics",      "artworkPath", "clearArtwork"};

// Takes indices 0 to 10, for instance 3 for album_artist and 8 for disc. The default case
// subscripts unchecked, so the boolean at 11 must be handled before calling.
std::optional<std::string>* patch_text(TagPatch& p, size_t index) {
    switch (index) {
        case 6:
            return &p.year;
        case 7:
            return &p.track;
        case 8:
            return &p.disc;
        case 9:
            return &p.lyrics;
        case 10:
            return &p.artwork_path;
        default:
            return &(p.*kTagTextFields[index].patch);
    }
}

Status read_patch_value(TagPatch& p, size_t index, const Json& v) {
    // Tested ahead of the null case, so a null clearArtwork is an error, while a null text merely
    // leaves its field absent, meaning unchanged. Removing a field takes an empty string.
    if (index == 11) {
        if (!v.is_boolean()) return AppError::msg(invalid_type_reason(v, "a boolean"));
        p.clear_artwork = v.get<bool>();
        return {};
    }
    if (v.is_null()) return {};
    if (!v.is_string()) return AppError::msg(invalid_type_reason(v, "a string"));
    *patch_text(p, index) = v.get<std::string>();
    return {};
}

}  // namespace

Result<TagPatch> tag_patch_from_json(const Json& v) {
    TagPatch p;
    if (v.is_object()) {
        // Examined in ascending key order, as a sorted map would hand them over.
        std::vector<std::pair<std::string, size_t>> present;
        for (size_t i = 0; i < kPatchKeys.size(); ++i)
            if (v.contains(kPatchKeys[i])) present.emplace_back(kPatchKeys[i], i);
        // The order decides which of several bad values is examined first: "album" comes before
        // "title", and "clearArtwork" before both "title" and "year".
        std::sort(present.begin(), present.end());
        for (const auto& [key, index] : present)
            ZN_TRY_STATUS(read_patch_value(p, index, v.at(key)));
        return p;
    }
    if (v.is_array()) {
        // Eleven elements are accepted because only the trailing clearArtwork may be left out; it
        // then keeps its default of false. Ten or thirteen elements are refused.
        if (v.size() < 11)
            return AppError::msg(fmt::format(
                "invalid length {}, expected struct TagPatch with 12 elements", v.size()));
        if (v.size() > 12)
            return AppError::msg(
                fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        for (size_t i = 0; i < v.size(); ++i) ZN_TRY_STATUS(read_patch_value(p, i, v[i]));
        return p;
    }
    return AppError::msg(invalid_type_reason(v, "struct TagPatch"));
}

Result<PatchNumber> parse_patch_number(const std::optional<std::string>& text) {
    if (!text) return PatchNumber(NumberUnchanged{});
    const std::string_view t = text::trim_white_space(*text);
    if (t.empty()) return PatchNumber(NumberClear{});
    std::string_view digits = t;
    // One plus sign is dropped: "+7" gives 7. A lone "+" leaves no digits and "++7" leaves a
    // second sign, so both are refused, as is "-7".
    if (digits.front() == '+') digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    uint32_t value = 0;
    if (all_digits) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // "4294967295" still fits, while "4294967296" sets an out-of-range error and falls through
        // to the message. "0" yields the number 0, which is distinct from clearing the field.
        if (ec == std::errc() && end == digits.data() + digits.size()) return PatchNumber(value);
    }
    return AppError::msg(fmt::format("\"{}\" isn't a number", t));
}

bool year_beyond_dates(const std::optional<std::string>& text) {
    const auto n = parse_patch_number(text);
    // Absent, empty and unparsable texts all leave v null, so the answer for them is false. 9999
    // is within bounds and 10000 is beyond.
    const uint32_t* v = n ? std::get_if<uint32_t>(&*n) : nullptr;
    return v && *v > kMaxTagYear;
}

Result<PatchNumber> parse_patch_year(const std::optional<std::string>& text) {
    // A true answer implies the text is present, so it can be dereferenced for the message, which
    // keeps a typed plus: " +12000 " is reported as "+12000". Other bad texts get their error from
    // parse_patch_number.
    if (year_beyond_dates(text))
        return AppError::msg(fmt::format("\"{}\" isn't a number", text::trim_white_space(*text)));
    return parse_patch_number(text);
}

Json write_report_to_json(const WriteReport& r) {
    Json failed = Json::array();
    for (const auto& f : r.failed) {
        Json e = Json::object();
        e["path"] = f.path;
        e["error"] = f.error;
        failed.push_back(std::move(e));
    }
    Json out = Json::object();
    out["written"] = r.written;
    // Where some songs failed, the files written are listed beside them; otherwise every song
    // asked for was written.
    if (!r.failed.empty()) out["writtenPaths"] = r.written_paths;
    // This key is present even when nothing failed, as an empty array, whereas writtenPaths and
    // note are left out when they have nothing to tell.
    out["failed"] = std::move(failed);
    if (!r.note.empty()) out["note"] = r.note;
    return out;
}

}  // namespace zunavo
