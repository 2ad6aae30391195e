#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/http.h"

namespace zunavo::receiver::testing {

// Answers each exchange through `answer` and keeps every request it was given.
class FakeTransport : public HttpTransport {
  public:
    using Answer = std::function<HttpOutcome(const HttpRequest&)>;
    explicit FakeTransport(Answer answer) : answer_(std::move(answer)) {}

    HttpOutcome exchange(const HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return answer_(request);
    }
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    Answer answer_;
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

// A response with status 200 and this body.
inline HttpOutcome ok_body(std::string body) {
    return HttpResponse{200, std::move(body)};
}

// A transport whose answers are given in order, one per exchange.
inline FakeTransport scripted(std::vector<HttpOutcome> answers) {
    auto queue = std::make_shared<std::vector<HttpOutcome>>(std::move(answers));
    auto next = std::make_shared<size_t>(0);
    return FakeTransport([queue, next](const HttpRequest&) -> HttpOutcome {
        if (*next >= queue->size()) return HttpFailure{"no more answers"};
        return (*queue)[(*next)++];
    });
}

}  // namespace zunavo::receiver::testing
