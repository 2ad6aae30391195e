#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "radio/icy_reader.h"

namespace zunavo::radio {

// One station as the directory's search answer describes it; every other key of the answer is
// checked for JSON syntax and dropped.
struct DirectoryStation {
    std::string stationuuid;
    std::string name;
    std::string url_resolved;
    std::optional<std::string> homepage;
    std::optional<std::string> favicon;
    std::optional<std::string> country;
    std::optional<std::string> codec;
    std::optional<int64_t> bitrate;
    std::optional<std::string> tags;
    int64_t hls = 0;

    bool operator==(const DirectoryStation&) const = default;
};

// The most of an answer's body that is read.
inline constexpr std::size_t kDirectoryBodyLimit = 10 * 1024 * 1024;

// Reads a directory answer, a JSON list of station objects (or of arrays of the ten values in
// field order), pulled from `body` as it arrives. Faults fail with "json: {reason} at line {l}
// column {c}". Nesting in skipped values is walked without recursion, so any depth is safe.
Result<std::vector<DirectoryStation>> read_directory_stations(
    const ByteSource& body, std::size_t limit = kDirectoryBodyLimit);

}  // namespace zunavo::radio
