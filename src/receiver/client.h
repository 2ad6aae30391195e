#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "receiver/http.h"

namespace zunavo::receiver {

// The JSON-RPC request body: {id: 1, method, params, version: "1.1"}, keys of every object in
// ascending byte order, indented by two spaces, no line break after the last brace.
std::string request_body(const std::string& method, const nlohmann::json& params);

// One call of the receiver API: a POST of the request to "{base}/{service}", limited to 4 s in
// all, whose answer's `result` is returned (null when there is none). Every failure is a plain
// message the user can read.
Result<Json> call_receiver(HttpTransport& http, const std::string& base_url,
                           const std::string& service, const std::string& method,
                           nlohmann::json params);

// How a call reads an answer that arrived (exposed for tests of the reading alone).
Result<Json> read_receiver_answer(const HttpResponse& response);

}  // namespace zunavo::receiver
