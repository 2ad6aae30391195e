#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace zunavo {
// Key order of answers is part of the contract, so every answer is an ordered object.
using Json = nlohmann::ordered_json;

// A float for an answer: non-finite values become null.
Json finite_or_null(double v);
Json finite_or_null(const std::optional<double>& v);

// An optional value for an answer: absent becomes null.
template <typename T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace zunavo
