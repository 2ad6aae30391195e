#include "library/smart_texts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/db_rows.h"
#include "library/smart_query.h"
#include "library/smart_rules.h"
#include "library/smart_songs.h"
#include "library/song_query.h"

namespace zunavo {

namespace {

// Each text of a large playlist is megabytes long: those of a few asked for are kept.
constexpr size_t kMostAsked = 4;
// About how long a song's record is, until written texts tell.
constexpr int64_t kRecordBytes = 512;

// The members around the records, in playlist_page_to_json's order; a smart playlist has no
// entries.
constexpr std::string_view kPlaylistKey = R"({"playlist":)";
constexpr std::string_view kSongsKey = R"(,"songs":)";
constexpr std::string_view kNoEntries = R"(,"entryIds":[],"sides":[]})";

// A smart playlist's answer text, and where its songs' records are in it.
struct PageText {
    JsonText page;
    std::string summary;  // the text of its "playlist" member
    size_t songs_at = 0;
    size_t songs_size = 0;
    int64_t count = 0;
};

std::string summary_text(PlaylistSummary playlist, int64_t count) {
    playlist.song_count = count;
    return dump_json(playlist_summary_to_json(playlist));
}

std::string page_head(std::string_view summary) {
    return fmt::format("{}{}{}", kPlaylistKey, summary, kSongsKey);
}

// The songs' records, written as the one statement reads them in the rule set's order with no
// list of ids or songs in between, then the summary put in front of them. `expected` is about
// how many songs there are: once the first records tell their length, the text gets room for
// all of them at once, since growing a text of megabytes step by step copies it and touches
// fresh memory at every step.
Result<PageText> write_page(db::Connection& conn, const PlaylistSummary& playlist,
                            const SmartRules& rules, int64_t expected) {
    SmartQuery q = smart_query(rules);
    const std::string tail = order_and_limit(q, rules);
    constexpr int64_t kSample = 64;
    constexpr size_t kAround = 1024;  // the summary and the closing members
    std::string out = "[";
    int64_t count = 0;
    ZN_TRY_STATUS(each_song(
        conn, fmt::format("WHERE {} {}", q.where, tail), q.values, [&](const Song& song) -> Status {
            if (count > 0) out += ',';
            append_song_json(out, song);
            if (++count == kSample && expected > kSample)
                out.reserve(out.size() / kSample * static_cast<size_t>(expected) * 9 / 8 + kAround);
            return {};
        }));
    out += ']';
    PageText t;
    t.songs_size = out.size();
    t.count = count;
    out += kNoEntries;
    t.summary = summary_text(playlist, count);
    const std::string head = page_head(t.summary);
    // The records move along inside the room they already have.
    out.insert(0, head);
    t.songs_at = head.size();
    t.page = std::make_shared<const std::string>(std::move(out));
    return t;
}

// The same records under another summary (a renamed playlist, say).
PageText with_summary(const PageText& from, std::string summary) {
    const std::string_view songs =
        std::string_view(*from.page).substr(from.songs_at, from.songs_size);
    const std::string head = page_head(summary);
    std::string out;
    out.reserve(head.size() + songs.size() + kNoEntries.size());
    out.append(head).append(songs).append(kNoEntries);
    PageText t;
    t.summary = std::move(summary);
    t.songs_at = head.size();
    t.songs_size = songs.size();
    t.count = from.count;
    t.page = std::make_shared<const std::string>(std::move(out));
    return t;
}

bool kept_at_all(const SmartRules& rules) {
    const SmartDependence d = dependence_of(rules);
    return !d.clock && !d.random;
}

struct KeptSmartTexts {
    struct Entry {
        std::string rules;     // the rules text the records are selected by
        int64_t playlist = 0;  // the playlist whose summary the text holds
        // The stamp under which `text` is current, none while it is not. Set with no text when
        // the text was too large to keep ahead under that stamp.
        std::optional<CatalogueStamp> stamp;
        PageText text;
        uint64_t asked = 0;  // when a command last asked for it; 0: written ahead
    };
    // One per rules text: playlists of the same rules share their records.
    std::vector<Entry> entries;
    uint64_t asks = 0;   // counts the asks, to order them
    bool ahead = false;  // the smart playlists' texts are wanted before they are asked for

    Entry* find(std::string_view rules) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.rules == rules; });
        return it == entries.end() ? nullptr : &*it;
    }

    // Drops the least recently asked texts beyond the few kept.
    void drop_old_asks() {
        while (true) {
            size_t asked = 0;
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->asked == 0) continue;
                ++asked;
                if (oldest == entries.end() || it->asked < oldest->asked) oldest = it;
            }
            if (asked <= kMostAsked) return;
            entries.erase(oldest);
        }
    }
};

// The smart playlists' ids with their rules texts, by id.
Result<std::vector<std::pair<int64_t, std::string>>> smart_playlists(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("SELECT id, COALESCE(rules, '') FROM playlists "
                                 "WHERE kind = 'smart' ORDER BY id"));
    return read_rows<std::pair<int64_t, std::string>>(
        st, [](const db::Statement& row) -> Result<std::pair<int64_t, std::string>> {
            ZN_TRY(int64_t id, column::integer(row, 0));
            ZN_TRY(std::string rules, column::text(row, 1));
            return std::pair(id, std::move(rules));
        });
}

// Writes the kept texts that are out of date again and the texts wanted ahead, on the
// refresher's connection. Every text holds listening data: one written while the shared
// connection wrote to a song is not handed over.
class KeptSmartTextsData final : public KeptData {
  public:
    explicit KeptSmartTextsData(int64_t ahead_bytes) : ahead_bytes_(ahead_bytes) {}

    void seed(db::Connection& shared) override { shared.cache<KeptSmartTexts>().ahead = true; }

    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        todo_.clear();
        auto& kept = shared.cache<KeptSmartTexts>();
        if (kept.entries.empty() && !kept.ahead) return false;
        auto listed = smart_playlists(shared);
        if (!listed) return false;
        const auto first_with = [&](std::string_view rules) -> std::optional<int64_t> {
            for (const auto& [id, r] : *listed)
                if (r == rules) return id;
            return std::nullopt;
        };
        const auto lists = [&](int64_t playlist, std::string_view rules) {
            return std::find(listed->begin(), listed->end(),
                             std::pair(playlist, std::string(rules))) != listed->end();
        };
        // The texts of rules no playlist has any more go; one whose playlist went (or was
        // given other rules) goes on under another playlist of the same rules.
        std::erase_if(kept.entries,
                      [&](const KeptSmartTexts::Entry& e) { return !first_with(e.rules); });
        for (auto& e : kept.entries)
            if (!lists(e.playlist, e.rules)) e.playlist = *first_with(e.rules);
        const CatalogueStamp current = stamp_at(shared, stamp, true);
        room_ = ahead_bytes_;
        for (const auto& e : kept.entries) {
            if (e.stamp != current)
                todo_.push_back({e.rules, e.playlist, e.asked != 0, e.text.count, {}, {}});
            else if (e.asked == 0 && e.text.page)
                room_ -= static_cast<int64_t>(e.text.page->size());
        }
        if (kept.ahead)
            for (const auto& [id, rules] : *listed)
                if (!kept.find(rules) && first_with(rules) == id &&
                    kept_at_all(parse_smart_rules(rules)))
                    todo_.push_back({rules, id, false, 0, {}, {}});
        if (todo_.empty()) return false;
        song_changes_ = song_changes(shared);
        return true;
    }

    Status compute(db::Connection& own) override {
        int64_t bytes = 0, songs = 0;
        std::vector<Todo*> ahead;
        for (auto& t : todo_) {
            ZN_TRY(t.playlist, load_playlist_fields(own, t.id));
            const SmartRules rules = parse_smart_rules(t.rules);
            if (!t.asked) {
                ZN_TRY(t.expected, count_now(own, rules));
                ahead.push_back(&t);
                continue;
            }
            ZN_TRY(t.text, write_page(own, t.playlist, rules, t.expected));
            bytes += static_cast<int64_t>(t.text.page->size());
            songs += t.text.count;
        }
        // Ahead, those of the fewest songs first while they fit; the rest are kept as too
        // large, with no text.
        std::stable_sort(ahead.begin(), ahead.end(),
                         [](const Todo* a, const Todo* b) { return a->expected < b->expected; });
        for (Todo* t : ahead) {
            const int64_t per_song = songs > 0 ? bytes / songs + 1 : kRecordBytes;
            if (t->expected * per_song > room_) break;
            ZN_TRY(t->text, write_page(own, t->playlist, parse_smart_rules(t->rules), t->expected));
            const auto size = static_cast<int64_t>(t->text.page->size());
            room_ -= size;
            bytes += size;
            songs += t->text.count;
        }
        return {};
    }

    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        if (song_changes(shared) != song_changes_) {
            todo_.clear();
            return;
        }
        auto& kept = shared.cache<KeptSmartTexts>();
        const CatalogueStamp current = stamp_at(shared, stamp, true);
        for (auto& t : todo_) {
            KeptSmartTexts::Entry* e = kept.find(t.rules);
            if (e && e->stamp == current && e->text.page) continue;  // answered meanwhile
            if (!e) {
                if (t.asked) continue;  // dropped meanwhile
                e = &kept.entries.emplace_back();
                e->rules = t.rules;
            }
            // A playlist renamed meanwhile is told apart by its summary when asked for.
            e->playlist = t.id;
            e->stamp = current;
            e->text = std::move(t.text);
        }
        todo_.clear();
    }

    void discard() override { todo_.clear(); }

  private:
    struct Todo {
        std::string rules;
        int64_t id = 0;  // the playlist whose summary the text holds
        bool asked = false;
        int64_t expected = 0;  // about how many songs
        PlaylistSummary playlist;
        PageText text;
    };

    int64_t ahead_bytes_;
    std::vector<Todo> todo_;
    int64_t room_ = 0;
    int64_t song_changes_ = 0;
};

}  // namespace

Result<JsonText> smart_playlist_text(db::Connection& conn, const PlaylistSummary& playlist) {
    const SmartRules rules = parse_smart_rules(playlist.rules);
    if (!kept_at_all(rules)) {
        ZN_TRY(PageText written, write_page(conn, playlist, rules, 0));
        return written.page;
    }
    // Moves with every commit of another connection and every write of this one that may
    // change a song's record.
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, true));
    auto& kept = conn.cache<KeptSmartTexts>();
    const std::string rules_text = playlist.rules.value_or(std::string());
    KeptSmartTexts::Entry* e = kept.find(rules_text);
    if (e && e->stamp == stamp && e->text.page) {
        // Another playlist of the same rules, or this one renamed: its own summary in front.
        std::string summary = summary_text(playlist, e->text.count);
        if (summary != e->text.summary) e->text = with_summary(e->text, std::move(summary));
    } else {
        int64_t expected = 0;
        if (e && e->text.page) {
            expected = e->text.count;
        } else if (auto count = smart_song_count(conn, playlist.rules)) {
            expected = *count;
        }
        ZN_TRY(PageText written, write_page(conn, playlist, rules, expected));
        if (!e) {
            e = &kept.entries.emplace_back();
            e->rules = rules_text;
        }
        e->stamp = stamp;
        e->text = std::move(written);
    }
    e->playlist = playlist.id;
    e->asked = ++kept.asks;
    JsonText page = e->text.page;
    kept.drop_old_asks();
    return page;
}

std::unique_ptr<KeptData> kept_smart_texts(int64_t ahead_bytes) {
    return std::make_unique<KeptSmartTextsData>(ahead_bytes);
}

}  // namespace zunavo
