#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "receiver/http.h"
#include "receiver/saved_receiver.h"
#include "receiver/sound_fields.h"

namespace zunavo::receiver {

// Switches the receiver on ("active") or off ("off"); the answer's result is not read.
Status switch_receiver_power(HttpTransport& http, const std::string& base_url, bool on);

// The two outcomes of a status reading, each a value or an error of its own.
struct StatusReading {
    Result<std::string> power;
    Result<SoundFields> sound_fields;
};

// Asks for the power state ("unknown" when the result holds no text at /0/status), then, in
// every case, for the sound fields.
StatusReading read_receiver_status(HttpTransport& http, const std::string& base_url);

// {"receiver","power","soundFields","error"}: all null without a receiver; otherwise the power
// error's text, or the sound-field error's text while the power is exactly "active".
Json receiver_status_to_json(const std::optional<Receiver>& receiver,
                             const std::optional<StatusReading>& reading);

}  // namespace zunavo::receiver
