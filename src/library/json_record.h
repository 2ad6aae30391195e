#pragma once

#include <cstddef>
#include <utility>

#include "core/json.h"

namespace zunavo {

// One record of an answer, written field after field in answer order. Each key is appended
// once, with room for every field made beforehand: no look-up of the keys written before (as
// operator[] makes) and no growing of the object, which adds up over lists of many thousand
// records.
class JsonRecord {
  public:
    explicit JsonRecord(size_t fields) : json_(Json::object()) { fields_().reserve(fields); }

    template <typename Value>
    JsonRecord& add(const char* key, Value&& value) {
        fields_().Container::emplace_back(key, std::forward<Value>(value));
        return *this;
    }

    // The record; the writer is spent.
    Json take() { return std::move(json_); }

  private:
    Json::object_t& fields_() { return json_.get_ref<Json::object_t&>(); }
    Json json_;
};

// A JSON array of `list`'s records, each written by `write`.
template <typename List, typename Write>
Json json_list(const List& list, Write&& write) {
    Json arr = Json::array();
    auto& items = arr.get_ref<Json::array_t&>();
    items.reserve(list.size());
    for (const auto& item : list) items.push_back(write(item));
    return arr;
}

}  // namespace zunavo
