/*
 * Keeps one receiver as JSON text under a single settings key and decides which addresses may be
 * used. Typed input is brought to one canonical form, and a stored address is accepted only if it
 * already has that form. Stored text that doesn't pass reads as no receiver, while a failing
 * database read stays an error.
 */
#include "receiver/saved_receiver.h"

#include <map>

#include "core/app_state.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "net/url.h"
#include "receiver/home_network.h"
#include "text/unicode.h"

namespace zunavo::receiver {

namespace {

const char* const kSettingsKey = "receiver";
const char* const kInvalidAddress = "That isn't a valid receiver address";
const char* const kNotHomeNetwork =
    "Use the receiver's address on your home network, like 192.168.1.20";

bool is_blank(std::string_view s) {
    return text::trim_white_space(s).empty();
}

}  // namespace

Json receiver_to_json(const Receiver& r) {
    Json j = Json::object();
    j["name"] = r.name;
    j["model"] = r.model;
    j["baseUrl"] = r.base_url;
    return j;
}

Result<std::string> check_receiver_address(std::string_view address) {
    std::string text(text::trim_white_space(address));
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.find("://") == std::string::npos) text = "http://" + text + ":10000/sony";
    const auto url = net::parse_url(text);
    if (!url) return AppError::msg(kInvalidAddress);
    if (url->scheme != "http" || url->host_kind != net::HostKind::Ipv4 ||
        !is_home_network_address(*url->ipv4)) {
        return AppError::msg(kNotHomeNetwork);
    }
    std::string path = url->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/sony";
    return "http://" + url->host + ":" + std::to_string(url->port.value_or(80)) + path;
}

std::optional<Receiver> parse_saved_receiver(std::string_view text) {
    // Counts the top-level keys as the reader meets them: a repeated field makes the value
    // unreadable, which an ordinary parse (the last one wins) would hide.
    if (!check_json_depth(text)) return std::nullopt;
    std::map<std::string, int> seen;
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(
            text, [&seen](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                // Depth 1 means the keys of the outermost object; the same name inside a nested
                // object isn't counted.
                if (event == nlohmann::json::parse_event_t::key && depth == 1) {
                    ++seen[parsed.get<std::string>()];
                }
                // Returning false would drop the element from the parsed value.
                return true;
            });
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    Receiver r;
    if (value.is_object()) {
        for (const char* key : {"name", "model", "baseUrl"}) {
            // The count is 0 for a missing key and 2 or more for a repeated one. Testing it first
            // also keeps value[key] from inserting a null for a missing key. Other keys are
            // ignored.
            if (seen[key] != 1 || !value[key].is_string()) return std::nullopt;
        }
        r = {value["name"], value["model"], value["baseUrl"]};
    } else if (value.is_array() && value.size() == 3) {
        for (const auto& v : value) {
            if (!v.is_string()) return std::nullopt;
        }
        r = {value[0], value[1], value[2]};
    } else {
        return std::nullopt;
    }
    // A value written by hand or by an older build may name any address: only one that still
    // passes the address rule, in its canonical form, is used.
    auto checked = check_receiver_address(r.base_url);
    if (!checked || *checked != r.base_url) return std::nullopt;
    return r;
}

Result<std::optional<Receiver>> load_saved_receiver(AppState& state) {
    auto db = state.lock_db();
    ZN_TRY(auto stored, get_setting(*db, kSettingsKey));
    if (!stored) return std::optional<Receiver>();
    // An unreadable value comes out as none, just like an absent one.
    return parse_saved_receiver(*stored);
}

// For callers that can't go on without an address: here, having none saved is an error.
Result<std::string> current_receiver(AppState& state) {
    ZN_TRY(auto saved, load_saved_receiver(state));
    if (!saved) return AppError::msg("No receiver connected");
    return saved->base_url;
}

// Stores base_url unchecked, so it must come from check_receiver_address; any other form would be
// saved but read back as none.
Status save_receiver(AppState& state, const Receiver& r) {
    const std::string text = receiver_to_json(r).dump();
    return with_db_write(state,
                         [&](db::Connection& c) { return set_setting(c, kSettingsKey, text); });
}

Status forget_receiver(AppState& state) {
    return with_db_write(state, [](db::Connection& c) { return delete_setting(c, kSettingsKey); });
}

Receiver receiver_for_connect(const std::optional<std::string>& name,
                              const std::optional<std::string>& model, std::string base_url) {
    Receiver r;
    // A missing or blank name gets the default; any other is kept as given, outer spaces included.
    r.name = (name && !is_blank(*name)) ? *name : kDefaultReceiverName;
    r.model = model.value_or("");
    r.base_url = std::move(base_url);
    return r;
}

}  // namespace zunavo::receiver
