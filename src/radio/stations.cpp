/*
 * Converts radio stations between database rows, `Station` values and JSON, and lists, saves and
 * deletes them in the `radio_stations` table. One field order, id at 0 to tags at 9, ties the
 * parts together: the shared SELECT, the row reader, the field table and the JSON array form all
 * depend on it, so a new or moved field must change in each of them. Nothing is kept between
 * calls; the caller supplies the connection, and failures return as results.
 */
#include "radio/stations.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "core/args.h"
#include "core/db_rows.h"
#include "text/unicode.h"

namespace zunavo::radio {

namespace {

// Ends after the table name so that each caller can append its own ORDER BY or WHERE. The column
// order must match the numbers in `station_from_row`.
constexpr const char* kStationSelect =
    "SELECT id, uuid, name, url, homepage, favicon, country, codec, bitrate, tags FROM "
    "radio_stations";

Result<Station> station_from_row(const db::Statement& row) {
    Station s;
    ZN_TRY(s.id, column::integer(row, 0));
    ZN_TRY(s.uuid, column::opt_text(row, 1));
    ZN_TRY(s.name, column::text(row, 2));
    ZN_TRY(s.url, column::text(row, 3));
    ZN_TRY(s.homepage, column::opt_text(row, 4));
    ZN_TRY(s.favicon, column::opt_text(row, 5));
    ZN_TRY(s.country, column::opt_text(row, 6));
    ZN_TRY(s.codec, column::opt_text(row, 7));
    ZN_TRY(s.bitrate, column::opt_integer(row, 8));
    ZN_TRY(s.tags, column::opt_text(row, 9));
    return s;
}

// Reading one field's value by its kind.
Status read_text(const Json& v, std::string& out) {
    ZN_TRY(out, json_to<std::string>(v));
    return {};
}
// A JSON null returns before `out` is touched, so the field keeps the empty value it has in a
// fresh `Station`. `read_opt_int` works the same way.
Status read_opt_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    ZN_TRY(out, json_to<std::string>(v));
    return {};
}
Status read_int(const Json& v, int64_t& out) {
    ZN_TRY(out, json_to<int64_t>(v));
    return {};
}
Status read_opt_int(const Json& v, std::optional<int64_t>& out) {
    if (v.is_null()) return {};
    ZN_TRY(out, json_to<int64_t>(v));
    return {};
}

// Reads the value of field `index` (0 = id ... 9 = tags) into `s`.
Status read_field(int index, const Json& v, Station& s) {
    switch (index) {
        case 0:
            return read_int(v, s.id);
        case 1:
            return read_opt_text(v, s.uuid);
        case 2:
            return read_text(v, s.name);
        case 3:
            return read_text(v, s.url);
        case 4:
            return read_opt_text(v, s.homepage);
        case 5:
            return read_opt_text(v, s.favicon);
        case 6:
            return read_opt_text(v, s.country);
        case 7:
            return read_opt_text(v, s.codec);
        case 8:
            return read_opt_int(v, s.bitrate);
        // Takes 9 and any other number. Callers stay within 0 to 9: the array loop is capped by
        // the size of `kStationFields`, the object loop by `kByName`.
        default:
            return read_opt_text(v, s.tags);
    }
}

// A name's position here is the index `read_field` expects, and `kByName` refers to these
// positions too.
constexpr std::array<const char*, 10> kStationFields = {
    "id", "uuid", "name", "url", "homepage", "favicon", "country", "codec", "bitrate", "tags"};

}  // namespace

// Writes all ten keys even when an optional field is unset.
Json station_to_json(const Station& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["uuid"] = opt(s.uuid);
    j["name"] = s.name;
    j["url"] = s.url;
    j["homepage"] = opt(s.homepage);
    j["favicon"] = opt(s.favicon);
    j["country"] = opt(s.country);
    j["codec"] = opt(s.codec);
    j["bitrate"] = opt(s.bitrate);
    j["tags"] = opt(s.tags);
    return j;
}

Json stations_to_json(const std::vector<Station>& list) {
    Json out = Json::array();
    for (const Station& s : list) out.push_back(station_to_json(s));
    return out;
}

Result<Station> station_from_json(const Json& v) {
    Station s;
    if (v.is_array()) {
        // Values are read before the length is judged, so a bad value is reported ahead of a wrong
        // count. With 12 values the first ten are read, then "invalid length 12" is returned; with
        // 3, those three are read first.
        const std::size_t given = std::min(v.size(), kStationFields.size());
        for (std::size_t i = 0; i < given; ++i)
            ZN_TRY_STATUS(read_field(static_cast<int>(i), v[i], s));
        if (v.size() > kStationFields.size())
            return AppError::msg(
                fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        // Only `id` may be left out, so an empty array counts as one value short of `uuid`.
        if (v.size() < kStationFields.size())
            return AppError::msg(
                fmt::format("invalid length {}, expected struct Station with 10 elements",
                            std::max<std::size_t>(v.size(), 1)));
        return s;
    }
    if (!v.is_object()) return AppError::msg(invalid_type_reason(v, "struct Station"));
    // Fields are examined in the byte order of their names.
    static constexpr std::array<int, 10> kByName = {8, 7, 6, 5, 4, 0, 2, 9, 3, 1};
    // The order decides which error is returned when several fields are bad: if both `bitrate` and
    // `url` have the wrong type, `bitrate` is reported. Unknown keys are ignored.
    for (int index : kByName) {
        const auto it = v.find(kStationFields[static_cast<std::size_t>(index)]);
        if (it != v.end()) ZN_TRY_STATUS(read_field(index, *it, s));
    }
    // Runs after the values are read, so a wrong type elsewhere is reported before a missing name.
    for (const char* required : {"name", "url"})
        if (!v.contains(required))
            return AppError::msg(fmt::format("missing field `{}`", required));
    return s;
}

// NOCASE folds ASCII letters only: "abba" and "ABBA" sort as equal, accented letters do not.
Result<std::vector<Station>> list_stations(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare(std::string(kStationSelect) + " ORDER BY name COLLATE NOCASE"));
    return read_rows<Station>(st, station_from_row);
}

// Adds a station unless it is already stored, and returns the stored row. An existing row is left
// as it is, so a new name or bitrate in `s` is not written; `s.id` is not used at all. The scheme
// test is case-sensitive.
Result<Station> save_station(db::Connection& conn, const Station& s) {
    const std::string url(text::trim_white_space(s.url));
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return AppError::msg("Radio links start with http:// or https://");
    std::string name(text::trim_white_space(s.name));
    if (name.empty()) name = "Radio";

    std::optional<int64_t> id;
    {
        // A station with a uuid is looked up by that alone, otherwise by its address. The trimmed
        // address is bound because that is the form the insert stores.
        ZN_TRY(auto st, s.uuid ? conn.prepare("SELECT id FROM radio_stations WHERE uuid = ?1")
                               : conn.prepare("SELECT id FROM radio_stations WHERE url = ?1"));
        ZN_TRY_STATUS(st.bind(1, s.uuid ? db::Value(*s.uuid) : db::Value(url)));
        ZN_TRY(bool row, st.step());
        if (row) {
            ZN_TRY(id, column::integer(st, 0));
        }
    }
    if (!id) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // A clock set before 1970 gives 0 instead of a negative time.
        const int64_t added_at =
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
        ZN_TRY_STATUS(conn.execute(
            "INSERT INTO radio_stations (uuid, name, url, homepage, favicon, country, codec, "
            "bitrate, tags, added_at)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {db::optional_value(s.uuid), name, url, db::optional_value(s.homepage),
             db::optional_value(s.favicon), db::optional_value(s.country),
             db::optional_value(s.codec), db::optional_value(s.bitrate), db::optional_value(s.tags),
             added_at}));
        // Must be read before anything else inserts on this connection, or it would name another
        // row.
        id = conn.last_insert_rowid();
    }
    ZN_TRY(auto st, conn.prepare(std::string(kStationSelect) + " WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind(1, *id));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::msg("The saved station could not be read back");
    return station_from_row(st);
}

Status remove_station(db::Connection& conn, int64_t id) {
    return conn.execute("DELETE FROM radio_stations WHERE id = ?1", {id});
}

}  // namespace zunavo::radio
