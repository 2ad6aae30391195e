/*
 * Keeps a short, mutex-guarded queue of sent texts in which a tag sent again replaces its older
 * entry and moves to the newest end, so a linear scan finds one match at most.
 */
#include "shell/sent_answers.h"

#include <algorithm>

namespace zunavo::shell {

void SentAnswers::remember(std::string tag, JsonText text) {
    std::lock_guard lock(mutex_);
    std::erase_if(sent_, [&tag](const auto& sent) { return sent.first == tag; });
    sent_.emplace_back(std::move(tag), std::move(text));
    while (sent_.size() > kKept) sent_.pop_front();
}

JsonText SentAnswers::find(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(sent_.begin(), sent_.end(),
                                 [&tag](const auto& sent) { return sent.first == tag; });
    return it == sent_.end() ? nullptr : it->second;
}

}  // namespace zunavo::shell
