/*
 * Wraps a method name and its parameters in a JSON request, posts it through the given transport
 * and boils the outcome down to a JSON value or one readable sentence. A transport failure ends
 * the call at once; an answer that arrived goes on to the reader, which looks for an error list
 * before it looks for a result. Nothing is kept between calls.
 */
#include "receiver/client.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/json_text.h"

namespace zunavo::receiver {

namespace {

constexpr size_t kAnswerLimit = 10 * 1024 * 1024;
constexpr std::chrono::milliseconds kCallLimit{4000};

// Yields -1 for an empty list, for a first element that isn't an integer (7.0 or "7") and for a
// number too large for int64_t.
int64_t error_code(const Json& list) {
    if (list.empty()) return -1;
    const Json& first = list.front();
    // Unsigned has to be tested first: is_number_integer() is true for unsigned numbers too, and
    // the plain get<int64_t>() would turn the largest ones negative.
    if (first.is_number_unsigned()) {
        const auto v = first.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
        return static_cast<int64_t>(v);
    }
    if (first.is_number_integer()) return first.get<int64_t>();
    return -1;
}

std::string error_message(int64_t code, const std::string& text) {
    if (code == 3) return "The receiver didn't accept that setting";
    if (code == 7 || (code >= 40000 && code <= 40999)) {
        return "The receiver can't do that right now (is it switched on?)";
    }
    if (code == 12 || code == 14 || code == 15) {
        return "This receiver doesn't support that over the network";
    }
    return fmt::format("Receiver error {}: {}", code, text);
}

}  // namespace

std::string request_body(const std::string& method, const nlohmann::json& params) {
    // nlohmann::json keeps object keys in a std::map: ascending byte order at every level.
    nlohmann::json request = nlohmann::json::object();
    request["id"] = 1;
    request["method"] = method;
    request["params"] = params;
    request["version"] = "1.1";
    // By default dump() throws on ill-formed UTF-8; the replace handler writes U+FFFD instead.
    return request.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Json> read_receiver_answer(const HttpResponse& response) {
    const auto unexpected = [&] {
        return AppError::msg(
            fmt::format("The receiver answered in an unexpected way (HTTP {})", response.status));
    };
    // The HTTP status is quoted but not judged: a 500 whose body is valid JSON is still read for
    // its error or result.
    if (!response.body) return unexpected();
    auto parsed = read_json_text(*response.body);
    if (!parsed) return unexpected();
    const Json& answer = *parsed;
    if (!answer.is_object() || answer.empty()) return Json(nullptr);
    // Only an array counts as an error, so "error": null falls through to the result. [7, "x"]
    // gives the switched-on hint, [] gives code -1.
    if (auto e = answer.find("error"); e != answer.end() && e->is_array()) {
        const int64_t code = error_code(*e);
        std::string text;
        if (e->size() >= 2 && (*e)[1].is_string()) text = (*e)[1].get<std::string>();
        return AppError::msg(error_message(code, text));
    }
    if (auto r = answer.find("result"); r != answer.end()) return *r;
    return Json(nullptr);
}

Result<Json> call_receiver(HttpTransport& http, const std::string& base_url,
                           const std::string& service, const std::string& method,
                           nlohmann::json params) {
    HttpRequest request;
    request.method = "POST";
    request.url = base_url + "/" + service;
    request.content_type = "application/json; charset=utf-8";
    request.body = request_body(method, params);
    request.time_limit = kCallLimit;
    request.body_limit = kAnswerLimit;
    request.follow_redirects = true;
    HttpOutcome outcome = http.exchange(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        return AppError::msg("Can't reach the receiver: " + failure->description);
    }
    return read_receiver_answer(std::get<HttpResponse>(outcome));
}

}  // namespace zunavo::receiver
