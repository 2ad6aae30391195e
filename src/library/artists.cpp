#include "library/artists.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "library/catalogue_changes.h"
#include "library/id_map.h"
#include "library/json_record.h"

namespace zunavo {

namespace {

Result<std::vector<ArtistSummary>> run_summaries(db::Connection& conn, const std::string& sql,
                                                 const std::vector<db::Value>& values) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    return read_rows<ArtistSummary>(st, artist_summary_from_row);
}

// The songs a composer is credited on, as an IN subquery over ?1.
std::string composer_credit_subquery(bool fallback) {
    std::string q = "SELECT song_id FROM song_composers WHERE composer_id = ?1";
    if (!fallback) q += " AND source = 'tag'";
    return q;
}

// The songs, albums and cover of one artist: the present songs it is credited on or that lie
// on its albums, each once. Along the artist's credits and albums instead of every link.
constexpr std::string_view kOneArtistCounts =
    "SELECT COUNT(*), COUNT(DISTINCT s.album_id), MAX(al.artwork_path)\n"
    "    FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
    "    WHERE likelihood(s.missing = 0, 0.999) AND (\n"
    "    s.id IN (SELECT song_id FROM song_artists WHERE artist_id = ?1)\n"
    "    OR s.album_id IN (SELECT id FROM albums WHERE artist_id = ?1))";

// What the artist list needs of an album.
struct AlbumFacts {
    std::optional<int64_t> artist_id;
    std::optional<std::string> artwork_path;
    int64_t present_songs = 0;
};

struct ArtistTally {
    int64_t songs = 0;
    int64_t albums = 0;
    const std::string* artwork = nullptr;  // the greatest cover among its albums

    void add_album(const AlbumFacts& a) {
        albums += 1;
        if (a.artwork_path && (!artwork || *a.artwork_path > *artwork)) artwork = &*a.artwork_path;
    }
};

// One artist's entry of the list as the whole pass makes it: its present songs (on its albums
// or credited), the albums with a row among theirs, the greatest cover of those.
constexpr std::string_view kListedArtistCounts =
    "SELECT COUNT(*), COUNT(DISTINCT al.id), MAX(al.artwork_path)\n"
    "    FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
    "    WHERE likelihood(s.missing = 0, 0.999) AND (\n"
    "    s.id IN (SELECT song_id FROM song_artists WHERE artist_id = ?1)\n"
    "    OR s.album_id IN (SELECT id FROM albums WHERE artist_id = ?1))";

// Summaries of the given artists in the order given, each counted by `counts_sql` over ?1
// (its songs, albums and greatest cover); those without a row or a present song left out.
Result<std::vector<ArtistSummary>> summaries_by(db::Connection& conn,
                                                const std::vector<int64_t>& ids,
                                                std::string_view counts_sql) {
    ZN_TRY(auto name_st, conn.prepare("SELECT name FROM artists WHERE id = ?1"));
    ZN_TRY(auto counts, conn.prepare(counts_sql));
    std::vector<ArtistSummary> out;
    for (int64_t id : ids) {
        ZN_TRY_STATUS(name_st.reset());
        ZN_TRY_STATUS(name_st.bind(1, id));
        ZN_TRY(bool named, name_st.step());
        if (!named) continue;
        ArtistSummary a;
        a.id = id;
        ZN_TRY(a.name, column::text(name_st, 0));
        ZN_TRY_STATUS(counts.reset());
        ZN_TRY_STATUS(counts.bind(1, id));
        ZN_TRY(bool row, counts.step());
        if (!row) continue;
        ZN_TRY(a.song_count, column::integer(counts, 0));
        if (a.song_count == 0) continue;
        ZN_TRY(a.album_count, column::integer(counts, 1));
        ZN_TRY(a.artwork_path, column::opt_text(counts, 2));
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

Result<std::vector<ArtistSummary>> summarize_artists(db::Connection& conn,
                                                     const std::vector<int64_t>& ids) {
    return summaries_by(conn, ids, kOneArtistCounts);
}

namespace {

// The greatest row id of a table (0 when it is empty), to size an IdMap.
Result<int64_t> max_row_id(db::Connection& conn, std::string_view table) {
    ZN_TRY(auto v, conn.query_value(std::string("SELECT MAX(id) FROM ").append(table)));
    return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}

Result<std::vector<ArtistSummary>> compute_artist_summaries(db::Connection& conn) {
    // One pass over the present songs, the albums and the credits. An artist's songs are the
    // present songs of its albums plus its credited present songs on other albums (or none);
    // its albums are those albums and the credited songs' albums.
    auto max_id = [&](const char* table) { return max_row_id(conn, table); };
    ZN_TRY(const int64_t max_album, max_id("albums"));
    ZN_TRY(const int64_t max_song, max_id("songs"));
    IdMap<AlbumFacts> albums(max_album);
    std::vector<int64_t> album_ids;
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, artist_id, artwork_path FROM albums"));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            const int64_t id = st.get_int(0);  // a row id
            AlbumFacts& a = albums.set(id);
            album_ids.push_back(id);
            a.artist_id = st.get_opt_int(1);  // references an artist's row id
            ZN_TRY(a.artwork_path, column::opt_text(st, 2));
        }
    }
    // The album of every present song, null for none (or one without its row).
    IdMap<AlbumFacts*> album_of(max_song);
    {
        ZN_TRY(auto st, conn.prepare("SELECT s.id, s.album_id FROM songs s WHERE "
                                     "likelihood(s.missing = 0, 0.999)"));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            // Row ids, and album ids referencing them, are integers.
            AlbumFacts* album = st.is_null(1) ? nullptr : albums.find(st.get_int(1));
            album_of.set(st.get_int(0)) = album;
            if (album) album->present_songs += 1;
        }
    }
    ZN_TRY(const int64_t max_artist, max_id("artists"));
    IdMap<ArtistTally> tally(max_artist);
    for (int64_t id : album_ids) {
        const AlbumFacts& a = *albums.find(id);
        if (a.artist_id && a.present_songs > 0) {
            ArtistTally& t = tally.set(*a.artist_id);
            t.songs += a.present_songs;
            t.add_album(a);
        }
    }
    {
        // Credited songs on albums of other artists: each such album counts once per artist,
        // so the pairs are gathered and counted once sorted.
        std::vector<std::pair<int64_t, const AlbumFacts*>> other_albums;
        ZN_TRY(auto st, conn.prepare("SELECT song_id, artist_id FROM song_artists"));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            AlbumFacts* const* album = album_of.find(st.get_int(0));
            if (album == nullptr) continue;  // not a present song
            const int64_t artist = st.get_int(1);
            if (*album && (*album)->artist_id == artist) continue;  // counted with its album
            tally.set(artist).songs += 1;
            if (*album) other_albums.emplace_back(artist, *album);
        }
        std::sort(other_albums.begin(), other_albums.end());
        other_albums.erase(std::unique(other_albums.begin(), other_albums.end()),
                           other_albums.end());
        for (const auto& [artist, album] : other_albums) tally.set(artist).add_album(*album);
    }
    ZN_TRY(auto st, conn.prepare("SELECT id, name FROM artists ORDER BY name COLLATE NOCASE, id"));
    std::vector<ArtistSummary> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        const int64_t id = st.get_int(0);  // a row id
        const ArtistTally* t = tally.find(id);
        if (t == nullptr || t->songs == 0) continue;
        ArtistSummary a;
        a.id = id;
        ZN_TRY(a.name, column::text(st, 1));
        a.song_count = t->songs;
        a.album_count = t->albums;
        if (t->artwork) a.artwork_path = *t->artwork;
        out.push_back(std::move(a));
    }
    return out;
}

// SQLite's NOCASE order of two texts: ASCII letters folded, then bytes, then length.
int compare_nocase(std::string_view a, std::string_view b) {
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = fold(static_cast<unsigned char>(a[i]));
        const int y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The artist list's order: by name without regard to ASCII case, then by id.
bool listed_before(const ArtistSummary& a, const ArtistSummary& b) {
    const int c = compare_nocase(a.name, b.name);
    return c < 0 || (c == 0 && a.id < b.id);
}

// The artists whose entries the edits may change: those named by the record (credits taken,
// album artists before a change, renamed or removed), those credited on the changed songs now
// and on the songs of the changed albums (whose covers they count), and the album artists of
// the changed albums and of the changed songs' albums now.
Result<std::vector<int64_t>> artists_touched(db::Connection& conn, const CatalogueEdits& e) {
    std::vector<int64_t> ids = e.artists;
    ZN_TRY(auto st,
           conn.prepare("SELECT artist_id FROM song_artists WHERE song_id IN (SELECT value FROM "
                        "json_each(?1)) OR song_id IN (SELECT id FROM songs WHERE album_id IN "
                        "(SELECT value FROM json_each(?2)))\n"
                        "UNION SELECT artist_id FROM albums WHERE artist_id IS NOT NULL AND (id "
                        "IN (SELECT value FROM json_each(?2)) OR id IN (SELECT album_id FROM "
                        "songs WHERE id IN (SELECT value FROM json_each(?1))))"));
    ZN_TRY_STATUS(st.bind_all({ids_json_text(e.songs), ids_json_text(e.albums)}));
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        ids.push_back(st.get_int(0));  // a row id
        return {};
    }));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The entries of the artists the edits touch, summarised again one by one, in place.
Result<bool> patch_artist_summaries(db::Connection& conn, std::vector<ArtistSummary>& list,
                                    const CatalogueEdits& e) {
    ZN_TRY(const std::vector<int64_t> touched, artists_touched(conn, e));
    if (touched.empty()) return true;
    ZN_TRY(auto fresh, summaries_by(conn, touched, kListedArtistCounts));
    std::erase_if(list, [&](const ArtistSummary& a) {
        return std::binary_search(touched.begin(), touched.end(), a.id);
    });
    std::sort(fresh.begin(), fresh.end(), listed_before);
    std::vector<ArtistSummary> merged;
    merged.reserve(list.size() + fresh.size());
    std::merge(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()),
               std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
               std::back_inserter(merged), listed_before);
    list = std::move(merged);
    return true;
}

// Both composer lists: every credit counted (the fallback on) and tag credits only.
struct ComposerLists {
    std::vector<ArtistSummary> every_credit;
    std::vector<ArtistSummary> tag_only;
};

// A composer's present credited songs, their albums and the greatest cover among those.
struct ComposerTally {
    int64_t songs = 0;
    int64_t albums = 0;
    const std::string* artwork = nullptr;
};

Result<ComposerLists> compute_composer_lists(db::Connection& conn) {
    // One pass over the albums' covers, the present songs and the credits, for both lists.
    ZN_TRY(const int64_t max_album, max_row_id(conn, "albums"));
    ZN_TRY(const int64_t max_song, max_row_id(conn, "songs"));
    ZN_TRY(const int64_t max_composer, max_row_id(conn, "composers"));
    IdMap<std::optional<std::string>> covers(max_album);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, artwork_path FROM albums"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(covers.set(st.get_int(0)), column::opt_text(st, 1));  // a row id
            return {};
        }));
    }
    // The album id of every present song (kept as the song gives it, whether or not the album
    // has a row: the counts take the song's value, the cover only an album row's).
    struct Present {
        std::optional<int64_t> album_id;
    };
    IdMap<Present> present(max_song);
    {
        ZN_TRY(auto st, conn.prepare("SELECT s.id, s.album_id FROM songs s WHERE "
                                     "likelihood(s.missing = 0, 0.999)"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(present.set(st.get_int(0)).album_id, column::opt_integer(st, 1));
            return {};
        }));
    }
    IdMap<ComposerTally> every(max_composer), tag(max_composer);
    // (composer, album) of each counted credit on a song with an album, counted once sorted.
    std::vector<std::pair<int64_t, int64_t>> every_albums, tag_albums;
    {
        // One credit per song and composer (the table's key): each counts one distinct song.
        ZN_TRY(auto st, conn.prepare("SELECT song_id, composer_id, source = 'tag' FROM "
                                     "song_composers"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            const Present* song = present.find(st.get_int(0));  // references a row id
            if (song == nullptr) return {};                     // not a present song
            const int64_t composer = st.get_int(1);
            every.set(composer).songs += 1;
            if (song->album_id) every_albums.emplace_back(composer, *song->album_id);
            if (st.get_int(2) != 0) {
                tag.set(composer).songs += 1;
                if (song->album_id) tag_albums.emplace_back(composer, *song->album_id);
            }
            return {};
        }));
    }
    auto count_albums = [&](std::vector<std::pair<int64_t, int64_t>>& pairs,
                            IdMap<ComposerTally>& tally) {
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        for (const auto& [composer, album] : pairs) {
            ComposerTally& t = tally.set(composer);
            t.albums += 1;
            const std::optional<std::string>* cover = covers.find(album);
            if (cover && *cover && (!t.artwork || **cover > *t.artwork)) t.artwork = &**cover;
        }
    };
    count_albums(every_albums, every);
    count_albums(tag_albums, tag);
    ComposerLists out;
    ZN_TRY(auto st, conn.prepare("SELECT id, name FROM composers ORDER BY name COLLATE NOCASE"));
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        const int64_t id = st.get_int(0);  // a row id
        const ComposerTally* in_every = every.find(id);
        if (in_every == nullptr || in_every->songs == 0) return {};
        ZN_TRY(std::string name, column::text(st, 1));
        auto summary = [&](const ComposerTally& t) {
            ArtistSummary a;
            a.id = id;
            a.name = name;
            a.song_count = t.songs;
            a.album_count = t.albums;
            if (t.artwork) a.artwork_path = *t.artwork;
            return a;
        };
        out.every_credit.push_back(summary(*in_every));
        if (const ComposerTally* in_tag = tag.find(id); in_tag && in_tag->songs > 0)
            out.tag_only.push_back(summary(*in_tag));
        return {};
    }));
    return out;
}

}  // namespace

Result<const std::vector<ArtistSummary>*> kept_artist_summaries(db::Connection& conn) {
    ZN_TRY(std::vector<ArtistSummary> * kept,
           kept_by_stamp<std::vector<ArtistSummary>>(
               conn, [&] { return compute_artist_summaries(conn); }, patch_artist_summaries));
    return kept;
}

Result<const std::vector<ArtistSummary>*> current_artist_summaries(db::Connection& conn) {
    return current_by_stamp<std::vector<ArtistSummary>>(conn);
}

Result<std::vector<ArtistSummary>> all_artist_summaries(db::Connection& conn) {
    ZN_TRY(const std::vector<ArtistSummary>* kept, kept_artist_summaries(conn));
    return *kept;
}

std::unique_ptr<KeptData> kept_artist_list() {
    using Kept = KeptByStamp<std::vector<ArtistSummary>>;
    return std::make_unique<Kept>(compute_artist_summaries, Kept::Warm::at_start,
                                  patch_artist_summaries);
}

Result<ArtistSummary> artist_summary_from_row(const db::Statement& row) {
    ArtistSummary a;
    ZN_TRY(a.id, column::integer(row, 0));
    ZN_TRY(a.name, column::text(row, 1));
    ZN_TRY(a.song_count, column::integer(row, 2));
    ZN_TRY(a.album_count, column::integer(row, 3));
    ZN_TRY(a.artwork_path, column::opt_text(row, 4));
    return a;
}

Result<std::vector<ArtistSummary>> query_composers(db::Connection& conn, bool fallback,
                                                   std::string_view tail,
                                                   const std::vector<db::Value>& values) {
    std::string sql =
        "SELECT c.id, c.name, COUNT(DISTINCT s.id), COUNT(DISTINCT s.album_id), "
        "MAX(al.artwork_path)\n"
        "    FROM composers c JOIN song_composers sc ON ";
    sql += fallback ? "sc.composer_id = c.id" : "sc.composer_id = c.id AND sc.source = 'tag'";
    sql +=
        "\n    JOIN songs s ON s.id = sc.song_id AND s.missing = 0\n"
        "    LEFT JOIN albums al ON al.id = s.album_id ";
    sql.append(tail);
    return run_summaries(conn, sql, values);
}

Result<std::vector<ArtistSummary>> list_artists(db::Connection& conn) {
    return all_artist_summaries(conn);
}

Result<ArtistPage> load_artist_page(db::Connection& conn, int64_t id) {
    // The summary, the albums and the songs as of one moment, though a scan commits between them.
    return db::read_at_one_moment(conn, [&]() -> Result<ArtistPage> {
        ZN_TRY(auto found, summarize_artists(conn, {id}));
        if (found.empty()) return AppError::msg("Artist not found");
        ZN_TRY(auto albums,
               query_albums(
                   conn,
                   "WHERE al.artist_id = ?1 OR al.id IN (\n"
                   "    SELECT s2.album_id FROM songs s2 JOIN song_artists sa ON sa.song_id = "
                   "s2.id\n"
                   "    WHERE sa.artist_id = ?1)\n"
                   "    GROUP BY al.id ORDER BY (al.artist_id = ?1) DESC, al.year DESC, "
                   "al.name COLLATE NOCASE",
                   {id}));
        ZN_TRY(auto songs,
               query_songs(conn,
                           "WHERE likelihood(s.missing = 0, 0.999) AND (s.id IN (SELECT song_id "
                           "FROM song_artists WHERE artist_id = ?1)\n"
                           "    OR s.album_id IN (SELECT id FROM albums WHERE artist_id = ?1))\n"
                           "    ORDER BY s.play_count DESC, al.year DESC, s.title COLLATE NOCASE",
                           {id}));
        return ArtistPage{std::move(found.front()), std::move(albums), std::move(songs)};
    });
}

Result<std::vector<ArtistSummary>> list_composers(db::Connection& conn, bool fallback) {
    ZN_TRY(const ComposerLists* lists,
           kept_by_stamp<ComposerLists>(conn, [&] { return compute_composer_lists(conn); }));
    return fallback ? lists->every_credit : lists->tag_only;
}

std::unique_ptr<KeptData> kept_composer_lists() {
    return std::make_unique<KeptByStamp<ComposerLists>>(compute_composer_lists);
}

Result<ArtistPage> load_composer_page(db::Connection& conn, bool fallback, int64_t id) {
    // As of one moment, as an artist's page.
    return db::read_at_one_moment(conn, [&]() -> Result<ArtistPage> {
        ZN_TRY(auto found, query_composers(conn, fallback, "WHERE c.id = ?1 GROUP BY c.id", {id}));
        if (found.empty()) return AppError::msg("Music director not found");
        const std::string credits = composer_credit_subquery(fallback);
        ZN_TRY(auto albums,
               query_albums(conn,
                            "WHERE s.id IN (" + credits +
                                ") GROUP BY al.id ORDER BY al.year DESC, al.name COLLATE "
                                "NOCASE",
                            {id}));
        ZN_TRY(auto songs, query_songs(conn,
                                       "WHERE s.missing = 0 AND s.id IN (" + credits +
                                           ") ORDER BY s.play_count DESC, al.year DESC, s.title "
                                           "COLLATE NOCASE",
                                       {id}));
        return ArtistPage{std::move(found.front()), std::move(albums), std::move(songs)};
    });
}

Json artist_summary_to_json(const ArtistSummary& a) {
    return JsonRecord(5)
        .add("id", a.id)
        .add("name", a.name)
        .add("songCount", a.song_count)
        .add("albumCount", a.album_count)
        .add("artworkPath", opt(a.artwork_path))
        .take();
}

Json artist_summaries_to_json(const std::vector<ArtistSummary>& list) {
    return json_list(list, artist_summary_to_json);
}

Json artist_page_to_json(const ArtistPage& page) {
    Json j = Json::object();
    j["artist"] = artist_summary_to_json(page.artist);
    j["albums"] = album_summaries_to_json(page.albums);
    j["songs"] = songs_to_json(page.songs);
    return j;
}

}  // namespace zunavo
