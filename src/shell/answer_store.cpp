/*
 * Keeps answers under random tokens until they are read once. park stores the text with its owner
 * and returns the token, answer_path and answer_token turn a token into a request path and back,
 * and take hands the entry over. Both park and take first sweep out entries past their life, so no
 * timer runs, and an unread answer stays in memory until the next such call.
 */
#include "shell/answer_store.h"

#include <QRandomGenerator>
#include <array>
#include <string>

namespace zunavo::shell {

namespace {

constexpr std::size_t kTokenDigits = 32;

std::string fresh_token() {
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenDigits);
    for (quint32 word : bits) {
        // The highest four bits come first, so a word of 0x1f gives 0000001f; four words of eight
        // digits make the 32 that is_token asks for.
        for (int shift = 28; shift >= 0; shift -= 4) token.push_back(kHex[(word >> shift) & 0xf]);
    }
    return token;
}

bool is_token(std::string_view text) {
    if (text.size() != kTokenDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

QString AnswerStore::park(QByteArray json, std::shared_ptr<const void> owner) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_unread(now);
    std::string token = fresh_token();
    // 128 random bits do not repeat; the loop only makes the uniqueness plain.
    while (answers_.contains(token)) token = fresh_token();
    QString text = QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size()));
    answers_.emplace(std::move(token), Parked{{std::move(json), std::move(owner)}, now});
    return text;
}

std::optional<ParkedAnswer> AnswerStore::take(std::string_view token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    drop_unread(now);
    auto it = answers_.find(std::string(token));
    if (it == answers_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry.
    ParkedAnswer answer = std::move(it->second.answer);
    answers_.erase(it);
    return answer;
}

std::size_t AnswerStore::size() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

void AnswerStore::drop_unread(std::chrono::steady_clock::time_point now) {
    // The caller holds mutex_. The comparison is strict: an answer exactly 60 seconds old stays.
    std::erase_if(answers_,
                  [now](const auto& entry) { return now - entry.second.at > kUnreadLife; });
}

QString answer_path(const QString& token) {
    return QString::fromLatin1(kAnswerPath.data(), static_cast<qsizetype>(kAnswerPath.size())) +
           token;
}

std::optional<std::string_view> answer_token(std::string_view request_path) {
    if (!request_path.starts_with(kAnswerPath)) return std::nullopt;
    const std::string_view token = request_path.substr(kAnswerPath.size());
    if (!is_token(token)) return std::nullopt;
    // A view into request_path, valid only as long as that text.
    return token;
}

}  // namespace zunavo::shell
