#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "core/result.h"

namespace zunavo::radio {

// A radio station as the page sends and receives it: saved (id > 0), found in the directory or
// typed in by its link (id 0).
struct Station {
    int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    std::string url;
    std::optional<std::string> homepage;
    std::optional<std::string> favicon;
    std::optional<std::string> country;
    std::optional<std::string> codec;
    std::optional<int64_t> bitrate;
    std::optional<std::string> tags;

    bool operator==(const Station&) const = default;
};

// {"id":..,"uuid":..,"name":..,"url":..,"homepage":..,"favicon":..,"country":..,"codec":..,
//  "bitrate":..,"tags":..}, absent values as null.
Json station_to_json(const Station& s);
Json stations_to_json(const std::vector<Station>& list);

// Reads a station the page sent (an object, or an array of the ten values in field order);
// the failure text is the reason of an argument error ("missing field `name`", ...).
Result<Station> station_from_json(const Json& v);

// The saved stations, ordered by name (ASCII letters compared without case).
Result<std::vector<Station>> list_stations(db::Connection& conn);
// Saves `s` unless a station with its uuid (or, without a uuid, its trimmed link) is saved
// already, and answers the saved row. Links must begin with http:// or https://.
Result<Station> save_station(db::Connection& conn, const Station& s);
// Deletes the station with this id; no such station is not an error.
Status remove_station(db::Connection& conn, int64_t id);

}  // namespace zunavo::radio
