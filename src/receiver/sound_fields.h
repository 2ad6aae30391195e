#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "receiver/http.h"

namespace zunavo::receiver {

// One sound field a receiver offers.
struct SoundFieldOption {
    std::string value;      // the receiver's identifier, sent back to choose it
    std::string title;      // what to show; the identifier when the receiver gives no name
    bool available = true;  // whether it can be chosen now; true when the receiver does not say
};

// The receiver's current sound field and the ones it offers, in its own order.
struct SoundFields {
    std::optional<std::string> current;
    std::vector<SoundFieldOption> options;
};

// One element of the receiver's `candidate` list; none when it is skipped.
std::optional<SoundFieldOption> sound_field_option_from_json(const Json& element);

// Reads the `result` of getSoundSettings; fails with "This receiver doesn't report sound
// fields" when it holds no soundField entry.
Result<SoundFields> sound_fields_from_result(const Json& result);

// {"current":...,"options":[{"value","title","available"},...]}
Json sound_fields_to_json(const SoundFields& fields);

// Asks the receiver for its sound fields (one receiver call).
Result<SoundFields> get_sound_fields(HttpTransport& http, const std::string& base_url);

// Sets the sound field to `value` (sent unchanged) and answers the fields the receiver reports
// right afterwards; a refused setting makes no second call.
Result<SoundFields> set_receiver_sound_field(HttpTransport& http, const std::string& base_url,
                                             const std::string& value);

}  // namespace zunavo::receiver
