#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace zunavo::shell {

// A parked answer's text, and what keeps its bytes alive when the text is a view of them.
struct ParkedAnswer {
    QByteArray json;
    std::shared_ptr<const void> owner;
};

// Large command answers waiting for the page to read them through the page scheme
// (zunavo://app/answer/<token>): the page gets the JSON text in one piece and parses it once,
// instead of the channel escaping it into its own message and the page parsing it twice.
//
// A token is 128 random bits and names its answer once: reading takes it out of the store.
// Answers never read (a page reloaded mid-call) are dropped after `kUnreadLife`. Answers are
// parked from worker threads and read on the GUI thread.
class AnswerStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long an answer waits for its reader.
    static constexpr std::chrono::seconds kUnreadLife{60};

    explicit AnswerStore(Clock clock = &std::chrono::steady_clock::now)
        : clock_(std::move(clock)) {}

    // Keeps `json` and answers its fresh token (32 lower-case hex digits). `owner`, when given,
    // holds the bytes that `json` only views (QByteArray::fromRawData): the runs of a long kept
    // answer are parked without copying them.
    QString park(QByteArray json, std::shared_ptr<const void> owner = nullptr);
    // The answer of `token`, taken out of the store; nothing for an unknown or spent token.
    std::optional<ParkedAnswer> take(std::string_view token);

    std::size_t size() const;

  private:
    struct Parked {
        ParkedAnswer answer;
        std::chrono::steady_clock::time_point at;
    };
    void drop_unread(std::chrono::steady_clock::time_point now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Parked> answers_;
};

// The path under the page's host where a parked answer is read, and the token of a request
// path under it (nothing for any other path).
inline constexpr std::string_view kAnswerPath = "/answer/";
QString answer_path(const QString& token);
std::optional<std::string_view> answer_token(std::string_view request_path);

}  // namespace zunavo::shell
