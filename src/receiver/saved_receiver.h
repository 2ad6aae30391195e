#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {
struct AppState;
}

namespace zunavo::receiver {

// One AV receiver: display name, model (may be empty) and canonical base address.
struct Receiver {
    std::string name;
    std::string model;
    std::string base_url;
};

inline constexpr const char* kDefaultReceiverName = "Sony receiver";

// {"name":...,"model":...,"baseUrl":...}
Json receiver_to_json(const Receiver& r);

// Turns a typed or discovered address into "http://{IPv4}:{port}{path}" on the home network.
// Fails with "That isn't a valid receiver address" or "Use the receiver's address on your home
// network, like 192.168.1.20".
Result<std::string> check_receiver_address(std::string_view address);

// Reads a saved value: an object with `name`, `model` and `baseUrl` each exactly once as
// strings (other keys ignored), or a list of exactly those three strings. None otherwise.
// The base address is checked again: one that no longer passes the address rule counts as none.
std::optional<Receiver> parse_saved_receiver(std::string_view text);

// The saved receiver (takes the db lock for the read); none when no row or an unreadable one.
Result<std::optional<Receiver>> load_saved_receiver(AppState& state);
// The saved receiver's base address, or "No receiver connected".
Result<std::string> current_receiver(AppState& state);
// Writes the record under the settings key `receiver` (takes the db lock).
Status save_receiver(AppState& state, const Receiver& r);
// Deletes the settings row, if any (takes the db lock).
Status forget_receiver(AppState& state);

// The record `receiver_connect` saves: the name as sent unless blank ("Sony receiver" then),
// the model or empty text.
Receiver receiver_for_connect(const std::optional<std::string>& name,
                              const std::optional<std::string>& model, std::string base_url);

}  // namespace zunavo::receiver
