#pragma once

#include <nlohmann/json.hpp>

namespace zunavo {
// Key order of answers is part of the contract, so every answer is an ordered object.
using Json = nlohmann::ordered_json;
}  // namespace zunavo
