#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zunavo {
// Key order of answers is part of the contract, so every answer is an ordered object.
using Json = nlohmann::ordered_json;

// The compact text of a value as the page and the headless runner receive it: nlohmann's layout
// with invalid UTF-8 replaced, but every double in its shortest form that reads back as the same
// double. nlohmann writes doubles with Grisu2, which now and then gives 17 digits where fewer
// suffice (412.16516267816297 for 412.165162678163).
std::string dump_json(const Json& v);

// Pieces of dump_json's text, for answers written as text record by record: a string (invalid
// UTF-8 replaced) and a number (a non-finite double as null), each exactly as dump_json writes
// that value.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double v);
void append_json_number(std::string& out, int64_t v);

// An answer already written as JSON text: a large answer kept with the data it is written from,
// so that asking again for the same data does not write it again.
using JsonText = std::shared_ptr<const std::string>;

// A float for an answer: non-finite values become null.
Json finite_or_null(double v);
Json finite_or_null(const std::optional<double>& v);

// An optional value for an answer: absent becomes null.
template <typename T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace zunavo
