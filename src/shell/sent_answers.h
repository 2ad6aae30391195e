#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "core/json.h"

namespace zunavo::shell {

// The texts of the last answers in pieces sent to the pages, by their tags. A page that still
// holds one gives its tag with its next call of the same command; the new answer can then be
// sent as how its list differs from the held one instead of whole. A page holds the answers its
// views still show; the few a library change brings back (the open list, the sidebar's folder
// tree, a playlist) are among the latest sent. Used from the commands' worker threads.
class SentAnswers {
  public:
    static constexpr std::size_t kKept = 8;

    // Remembers `text` under `tag` as the newest; the oldest beyond kKept is forgotten.
    void remember(std::string tag, JsonText text);
    // The text sent under `tag`; null once forgotten.
    JsonText find(const std::string& tag) const;

  private:
    mutable std::mutex mutex_;
    // Oldest first.
    std::deque<std::pair<std::string, JsonText>> sent_;
};

}  // namespace zunavo::shell
