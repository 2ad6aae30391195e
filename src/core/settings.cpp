/*
 * Stores settings as text rows under a key and turns some of them into typed answers. A failed
 * statement is passed on as an error, while a missing row is an empty optional that each reader
 * turns into its own default: true for a flag, an empty list for the patterns.
 */
#include "core/settings.h"

#include "core/app_state.h"
#include "core/json.h"
#include "core/json_text.h"

namespace zunavo {

Result<std::optional<std::string>> get_setting(db::Connection& conn, const std::string& key) {
    ZN_TRY(auto st, conn.prepare("SELECT value FROM settings WHERE key = ?1"));
    ZN_TRY_STATUS(st.bind(1, key));
    ZN_TRY(bool row, st.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(st.get_text(0));
}

Status set_setting(db::Connection& conn, const std::string& key, const std::string& value) {
    // ON CONFLICT(key) is accepted only while key is the primary key or has a unique index.
    return conn.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value});
}

Status delete_setting(db::Connection& conn, const std::string& key) {
    return conn.execute("DELETE FROM settings WHERE key = ?1", {key});
}

bool setting_flag_value(const std::optional<std::string>& stored) {
    // Absent, "0", "False" and an empty text all give true.
    return !(stored && *stored == "false");
}

namespace {
Result<bool> read_flag(AppState& state, const std::string& key) {
    auto db = state.lock_db();
    ZN_TRY(auto stored, get_setting(*db, key));
    return setting_flag_value(stored);
}
}  // namespace

Result<bool> composer_fallback_enabled(AppState& state) {
    return read_flag(state, "composer_fallback");
}
Result<bool> load_watch_enabled(AppState& state) {
    return read_flag(state, "watch_enabled");
}

Result<std::vector<std::string>> load_cleanup_patterns(AppState& state) {
    std::optional<std::string> stored;
    {
        // The lock covers the read alone; the parsing below runs after this block has released it.
        auto db = state.lock_db();
        ZN_TRY(auto v, get_setting(*db, "cleanup_patterns"));
        stored = std::move(v);
    }
    std::vector<std::string> out;
    if (!stored) return out;
    const auto v = read_json_text(*stored);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v) {
        // One element that is not a string voids the whole list: ["a", 1] gives an empty list, not
        // ["a"].
        if (!e.is_string()) return std::vector<std::string>{};
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace zunavo
