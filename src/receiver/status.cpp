/*
 * Switches a receiver's power, takes a combined reading of power and sound fields, and flattens
 * that reading into JSON. The two calls of a reading run one after the other and keep separate
 * outcomes, so a failure of one does not hide what the other returned.
 */
#include "receiver/status.h"

#include "receiver/client.h"

namespace zunavo::receiver {

Status switch_receiver_power(HttpTransport& http, const std::string& base_url, bool on) {
    nlohmann::json params = nlohmann::json::array({{{"status", on ? "active" : "off"}}});
    ZN_TRY_STATUS(call_receiver(http, base_url, "system", "setPowerStatus", params));
    return {};
}

StatusReading read_receiver_status(HttpTransport& http, const std::string& base_url) {
    // The lambda gives ZN_TRY a function of its own to return from: a failed power call becomes
    // the value of `power` instead of ending the whole reading.
    auto power = [&]() -> Result<std::string> {
        ZN_TRY(Json result,
               call_receiver(http, base_url, "system", "getPowerStatus", nlohmann::json::array()));
        const Json* status = nullptr;
        if (result.is_array() || result.is_object()) {
            // The pointer matches both [{"status":"active"}] and {"0":{"status":"active"}}.
            const Json::json_pointer at("/0/status");
            if (result.contains(at)) status = &result.at(at);
        }
        if (status != nullptr && status->is_string()) return status->get<std::string>();
        return std::string("unknown");
    }();
    return {std::move(power), get_sound_fields(http, base_url)};
}

Json receiver_status_to_json(const std::optional<Receiver>& receiver,
                             const std::optional<StatusReading>& reading) {
    Json answer = Json::object();
    answer["receiver"] = receiver ? receiver_to_json(*receiver) : Json(nullptr);
    answer["power"] = nullptr;
    answer["soundFields"] = nullptr;
    answer["error"] = nullptr;
    if (!receiver || !reading) return answer;
    if (reading->power) answer["power"] = *reading->power;
    if (reading->sound_fields) answer["soundFields"] = sound_fields_to_json(*reading->sound_fields);
    // The power error comes first. With power "off" or "unknown", a sound-field failure leaves
    // both `soundFields` and `error` null.
    if (!reading->power) {
        answer["error"] = reading->power.error().text();
    } else if (*reading->power == "active" && !reading->sound_fields) {
        answer["error"] = reading->sound_fields.error().text();
    }
    return answer;
}

}  // namespace zunavo::receiver
