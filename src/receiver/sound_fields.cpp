/*
 * Reads and changes a receiver's sound field through its "audio" service, and turns the answers
 * into the app's own records and JSON. A reply passes from call_receiver to
 * sound_fields_from_result, which picks the soundField entry and gives each candidate to
 * sound_field_option_from_json. Setting a field ends with a fresh read, so both routes return the
 * same kind of record. Nothing is kept between calls.
 */
#include "receiver/sound_fields.h"

#include "receiver/client.h"

namespace zunavo::receiver {

namespace {

const char* const kNoSoundFields = "This receiver doesn't report sound fields";

bool is_filled_object(const Json& v) {
    return v.is_object() && !v.empty();
}

}  // namespace

// Only a string `value` is required, since it is what gets sent back to choose the field. A
// missing, empty or mistyped title and a mistyped flag fall back instead: {"value":"x","title":""}
// gives title "x", available true.
std::optional<SoundFieldOption> sound_field_option_from_json(const Json& element) {
    if (!is_filled_object(element)) return std::nullopt;
    auto value = element.find("value");
    if (value == element.end() || !value->is_string()) return std::nullopt;
    SoundFieldOption option;
    option.value = value->get<std::string>();
    auto title = element.find("title");
    option.title =
        (title != element.end() && title->is_string() && !title->get<std::string>().empty())
            ? title->get<std::string>()
            : option.value;
    auto available = element.find("isAvailable");
    option.available =
        (available != element.end() && available->is_boolean()) ? available->get<bool>() : true;
    return option;
}

// The entries sit one level down, as in [[{...}]]. An object such as {"0":[{...}]} is read the
// same way, and an empty or differently shaped result ends in the error.
Result<SoundFields> sound_fields_from_result(const Json& result) {
    const Json* entries = nullptr;
    if (result.is_array() && !result.empty()) {
        entries = &result.front();
    } else if (result.is_object()) {
        if (auto it = result.find("0"); it != result.end()) entries = &*it;
    }
    if (entries == nullptr || !entries->is_array() || entries->empty()) {
        return AppError::msg(kNoSoundFields);
    }
    // The first entry whose target is "soundField" decides the answer. It succeeds even without
    // candidates or a current value, leaving `options` empty or `current` unset; only the lack of
    // such an entry is an error.
    for (const Json& entry : *entries) {
        if (!is_filled_object(entry)) continue;
        auto target = entry.find("target");
        if (target == entry.end() || !target->is_string() || *target != "soundField") continue;
        SoundFields fields;
        if (auto candidates = entry.find("candidate");
            candidates != entry.end() && candidates->is_array()) {
            for (const Json& c : *candidates) {
                if (auto option = sound_field_option_from_json(c))
                    fields.options.push_back(*option);
            }
        }
        if (auto current = entry.find("currentValue");
            current != entry.end() && current->is_string()) {
            fields.current = current->get<std::string>();
        }
        return fields;
    }
    return AppError::msg(kNoSoundFields);
}

Json sound_fields_to_json(const SoundFields& fields) {
    Json options = Json::array();
    for (const auto& o : fields.options) {
        Json option = Json::object();
        option["value"] = o.value;
        option["title"] = o.title;
        option["available"] = o.available;
        options.push_back(std::move(option));
    }
    Json answer = Json::object();
    answer["current"] = opt(fields.current);
    answer["options"] = std::move(options);
    return answer;
}

Result<SoundFields> get_sound_fields(HttpTransport& http, const std::string& base_url) {
    // The nested braces build a list holding one object, [{"target":"soundField"}].
    nlohmann::json params = nlohmann::json::array({{{"target", "soundField"}}});
    ZN_TRY(Json result, call_receiver(http, base_url, "audio", "getSoundSettings", params));
    return sound_fields_from_result(result);
}

Result<SoundFields> set_receiver_sound_field(HttpTransport& http, const std::string& base_url,
                                             const std::string& value) {
    nlohmann::json setting = {{"target", "soundField"}, {"value", value}};
    // Builds [{"settings":[{"target":"soundField","value":...}]}]: the setting is wrapped in a
    // list of its own, inside the single parameter object.
    nlohmann::json params =
        nlohmann::json::array({{{"settings", nlohmann::json::array({setting})}}});
    ZN_TRY_STATUS(call_receiver(http, base_url, "audio", "setSoundSettings", params));
    return get_sound_fields(http, base_url);
}

}  // namespace zunavo::receiver
