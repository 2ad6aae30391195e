/*
 * Reads the clean-up words from the "cleanup_patterns" setting, a JSON array of texts.
 */
#include "tags/cleanup_patterns.h"

#include "core/app_state.h"
#include "core/json.h"
#include "core/settings.h"

namespace zunavo {

Result<std::vector<std::string>> load_cleanup_patterns(AppState& state) {
    std::optional<std::string> stored;
    {
        // The block releases the database lock before the text is parsed.
        auto db = state.lock_db();
        ZN_TRY(auto v, get_setting(*db, "cleanup_patterns"));
        stored = std::move(v);
    }
    std::vector<std::string> out;
    if (!stored) return out;
    Json v = Json::parse(*stored, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return out;
    for (const auto& e : v) {
        // One entry of another type discards the whole list: ["a", 1] gives no words.
        if (!e.is_string()) return std::vector<std::string>{};
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace zunavo
