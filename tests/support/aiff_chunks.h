#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zunavo::testing {

// Puts chunks (id, data) into the AIFF file before its other chunks, padded to even length as
// the format wants, and mends the FORM's size.
void add_aiff_chunks(const std::filesystem::path& file,
                     const std::vector<std::pair<std::string, std::string>>& chunks);

}  // namespace zunavo::testing
