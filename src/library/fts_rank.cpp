#include "library/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "library/catalogue_changes.h"
#include "library/id_map.h"
#include "library/raw_statement.h"
#include "library/song_query.h"

namespace zunavo {

namespace {

constexpr const char* kFunction = "zunavo_match_figures";
constexpr const char* kCollectorType = "zunavo_match_collector";

// Token counts of every songs_fts row, with the table's totals; kept with the connection as
// CatalogueCached<TokenCounts>.
struct TokenCounts {
    int64_t rows = 0;
    int64_t tokens = 0;
    IdMap<uint32_t> counts{0};
};

// The buffers of one ranking, kept with the connection from one search to the next. A
// one-letter prefix matches most of a large library; buffers of that size made anew for each
// search are fresh memory, which the system hands out a page fault at a time, and on a virtual
// machine those faults cost more than the ranking itself.
struct RankBuffers {
    std::vector<int64_t> rowids;
    std::vector<uint32_t> hits;
    std::vector<RankedMatch> matches;
};

// What the auxiliary function gathers over one statement: the table's totals and, per
// matching row, how often each phrase of the query occurs in it (all columns weigh 1). The
// rows go into the connection's buffers.
struct Collector {
    explicit Collector(RankBuffers& buffers) : rowids(buffers.rowids), hits(buffers.hits) {
        rowids.clear();
        hits.clear();
    }
    bool started = false;
    int phrases = 0;
    int64_t table_rows = 0;
    int64_t table_tokens = 0;
    std::vector<int64_t> phrase_rows;  // rows holding each phrase; only with several phrases
    std::vector<int64_t>& rowids;
    std::vector<uint32_t>& hits;  // `phrases` per row
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* n) {
    ++*static_cast<int64_t*>(n);
    return SQLITE_OK;
}

int start(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& c) {
    c.started = true;
    c.phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
    c.table_rows = rows;
    c.table_tokens = tokens;
    // With one phrase its row count is the number of matches, known at the end; with more,
    // each phrase's rows are counted on their own, as the rank does.
    if (c.phrases > 1) {
        c.phrase_rows.assign(static_cast<size_t>(c.phrases), 0);
        for (int i = 0; i < c.phrases; ++i)
            if (int rc =
                    api->xQueryPhrase(fts, i, &c.phrase_rows[static_cast<size_t>(i)], count_row);
                rc != SQLITE_OK)
                return rc;
    }
    return SQLITE_OK;
}

void match_figures(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
    auto* c = argc == 1 ? static_cast<Collector*>(sqlite3_value_pointer(argv[0], kCollectorType))
                        : nullptr;
    if (c == nullptr) {
        sqlite3_result_error(ctx, "zunavo_match_figures: no collector", -1);
        return;
    }
    if (!c->started)
        if (int rc = start(api, fts, *c); rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
    int instances = 0;
    if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const size_t base = c->hits.size();
    c->hits.resize(base + static_cast<size_t>(c->phrases), 0);
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        if (phrase >= 0 && phrase < c->phrases) ++c->hits[base + static_cast<size_t>(phrase)];
    }
    c->rowids.push_back(api->xRowid(fts));
    sqlite3_result_null(ctx);
}

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    return api;
}

// A varint as the full-text table stores its per-column token counts.
bool read_varint(const unsigned char*& p, const unsigned char* end, uint64_t& out) {
    uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p == end) return false;
        const unsigned char b = *p++;
        if (i == 8) {
            out = (v << 8) | b;
            return true;
        }
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            out = v;
            return true;
        }
    }
    return false;
}

// A read transaction for the statements of one ranking, unless the caller is already in one.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(db::Connection& conn) {
        if (conn.in_transaction()) {
            callers_ = true;
            return;
        }
        auto t = db::Transaction::begin_read(conn);
        if (t)
            tx_.emplace(std::move(t).value());
        else
            ok_ = false;
    }
    bool ok() const { return ok_; }
    // The caller's own transaction, which may hold uncommitted writes.
    bool callers() const { return callers_; }

  private:
    bool ok_ = true;
    bool callers_ = false;
    std::optional<db::Transaction> tx_;
};

// The token count of one size record: the sum of its columns' counts.
bool row_tokens_of(const unsigned char* p, const unsigned char* end, uint64_t& out) {
    out = 0;
    while (p != end) {
        uint64_t column_tokens = 0;
        if (!read_varint(p, end, column_tokens)) return false;
        out += column_tokens;
    }
    return true;
}

// Every row's token count, read in one pass over the full-text table's size records.
Result<TokenCounts> load_token_counts(db::Connection& conn) {
    const AppError unreadable = AppError::sql("cannot read the full-text token counts");
    ZN_TRY(auto max_id, conn.query_value("SELECT MAX(id) FROM songs_fts_docsize"));
    TokenCounts out;
    out.counts =
        IdMap<uint32_t>(std::holds_alternative<int64_t>(max_id) ? std::get<int64_t>(max_id) : 0);
    RawStatement st = prepare_raw(conn, "SELECT id, sz FROM songs_fts_docsize");
    if (!st) return unreadable;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st.get(), 1));
        uint64_t row_tokens = 0;
        if (!row_tokens_of(p, p + sqlite3_column_bytes(st.get(), 1), row_tokens)) return unreadable;
        out.counts.set(sqlite3_column_int64(st.get(), 0)) = static_cast<uint32_t>(row_tokens);
        out.rows += 1;
        out.tokens += static_cast<int64_t>(row_tokens);
    }
    if (rc != SQLITE_DONE) return unreadable;
    return out;
}

// The counts of the changed songs' rows read again. Every writer of a full-text row writes
// its song's row too, so the record names every row that changed; the table's own totals
// (its averages record: the rows, then each column's tokens) must agree with the sums, else
// the counts are read whole.
Result<bool> patch_token_counts(db::Connection& conn, TokenCounts& t, const CatalogueEdits& e) {
    for (int64_t id : e.songs)
        if (const uint32_t* old = t.counts.find(id)) {
            t.rows -= 1;
            t.tokens -= static_cast<int64_t>(*old);
            t.counts.erase(id);
        }
    ZN_TRY(auto st, conn.prepare("SELECT id, sz FROM songs_fts_docsize WHERE id IN (SELECT "
                                 "value FROM json_each(?1))"));
    ZN_TRY_STATUS(st.bind(1, ids_json_text(e.songs)));
    bool readable = true;
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        const auto size = st.get_blob(1);
        uint64_t row_tokens = 0;
        readable = readable && row_tokens_of(size.data(), size.data() + size.size(), row_tokens);
        t.counts.set(st.get_int(0)) = static_cast<uint32_t>(row_tokens);
        t.rows += 1;
        t.tokens += static_cast<int64_t>(row_tokens);
        return {};
    }));
    if (!readable) return false;
    ZN_TRY(auto totals, conn.prepare("SELECT block FROM songs_fts_data WHERE id = 1"));
    ZN_TRY(bool row, totals.step());
    if (!row) return t.rows == 0 && t.tokens == 0;
    const auto block = totals.get_blob(0);
    const unsigned char* p = block.data();
    const unsigned char* end = p + block.size();
    uint64_t rows = 0, tokens = 0;
    if (!read_varint(p, end, rows) || !row_tokens_of(p, end, tokens)) return false;
    return static_cast<int64_t>(rows) == t.rows && static_cast<int64_t>(tokens) == t.tokens;
}

// The connection's counts, brought up to date when the catalogue has changed since they were
// kept. Inside a caller's transaction its own uncommitted writes could be among the rows, so
// the counts are read afresh there and not kept as current. Null when they cannot be read.
const TokenCounts* current_token_counts(db::Connection& conn, const ReadSnapshot& read) {
    auto stamp = catalogue_stamp(conn);
    if (!stamp) return nullptr;
    auto& slot = conn.cache<CatalogueCached<TokenCounts>>();
    const bool keep = !read.callers();
    if (keep && slot.stamp == *stamp) return &slot.value;
    slot.stamp.reset();
    slot.kept = true;
    // In a read transaction of its own the connection holds no writes: the counts and the
    // record's position are those of one snapshot.
    if (patch_kept(conn, slot, keep, patch_token_counts)) {
        slot.stamp = *stamp;
        return &slot.value;
    }
    const auto seen = edits_position_if(conn, keep);
    auto counts = load_token_counts(conn);
    if (!counts) return nullptr;
    slot.value = std::move(counts).value();
    slot.edits_seen = seen;
    conn.cache<KeptUpdates>().computed += 1;
    if (keep) slot.stamp = *stamp;
    return &slot.value;
}

// Matches and figures of one query, read inside one read transaction so that the matches
// and the cached counts describe the same state of the database. The matches are left in the
// connection's buffers (RankBuffers::matches); false when this way of ranking cannot answer.
bool collect_and_rank(db::Connection& conn, const ReadSnapshot& read,
                      const std::string& fts_query) {
    RawStatement st = prepare_raw(
        conn, "SELECT zunavo_match_figures(songs_fts, ?2) FROM songs_fts WHERE songs_fts MATCH ?1");
    if (!st) return false;
    RankBuffers& buffers = conn.cache<RankBuffers>();
    std::vector<RankedMatch>& out = buffers.matches;
    out.clear();
    Collector c(buffers);
    sqlite3_bind_text(st.get(), 1, fts_query.data(), static_cast<int>(fts_query.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_pointer(st.get(), 2, &c, kCollectorType, nullptr);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return false;
    st.reset();
    if (c.rowids.empty()) return true;
    const TokenCounts* current = current_token_counts(conn, read);
    if (current == nullptr) return false;
    const TokenCounts& counts = *current;
    if (counts.rows != c.table_rows || counts.tokens != c.table_tokens || c.table_rows <= 0)
        return false;
    if (c.phrases == 1) c.phrase_rows = {static_cast<int64_t>(c.rowids.size())};
    if (c.phrase_rows.size() != static_cast<size_t>(c.phrases)) return false;

    // bm25 with k1 = 1.2 and b = 0.75, written as FTS5 computes it so that the doubles agree.
    const double k1 = 1.2;
    const double b = 0.75;
    const sqlite3_int64 n_row = c.table_rows;
    const double avgdl = static_cast<double>(c.table_tokens) / static_cast<double>(n_row);
    std::vector<double> idf(static_cast<size_t>(c.phrases));
    for (size_t i = 0; i < idf.size(); ++i) {
        const sqlite3_int64 n_hit = c.phrase_rows[i];
        double v = std::log((n_row - n_hit + 0.5) / (n_hit + 0.5));
        if (v <= 0.0) v = 1e-6;
        idf[i] = v;
    }
    out.reserve(c.rowids.size());
    for (size_t r = 0; r < c.rowids.size(); ++r) {
        const uint32_t* tokens = counts.counts.find(c.rowids[r]);
        if (tokens == nullptr) return false;
        const double D = static_cast<double>(*tokens);
        double score = 0.0;
        for (size_t i = 0; i < idf.size(); ++i) {
            const double freq = static_cast<double>(c.hits[r * idf.size() + i]);
            score += idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
        }
        out.push_back({c.rowids[r], -1.0 * score});
    }
    return true;
}

}  // namespace

Status install_fts_ranking(db::Connection& conn) {
    fts5_api* api = fts5_of(conn.raw());
    if (api == nullptr) return AppError::sql("full-text search is not available");
    const int rc = api->xCreateFunction(api, kFunction, nullptr, match_figures, nullptr);
    if (rc != SQLITE_OK) return AppError::sql(sqlite3_errstr(rc));
    return {};
}

std::unique_ptr<KeptData> kept_token_counts() {
    return std::make_unique<KeptByStamp<TokenCounts>>(
        load_token_counts, KeptByStamp<TokenCounts>::Warm::at_start, patch_token_counts);
}

std::optional<std::vector<RankedMatch>> rank_fts_matches(db::Connection& conn,
                                                         const std::string& fts_query) {
    ReadSnapshot read(conn);
    if (!read.ok() || !collect_and_rank(conn, read, fts_query)) return std::nullopt;
    return conn.cache<RankBuffers>().matches;
}

std::optional<std::vector<int64_t>> best_present_fts_matches(db::Connection& conn,
                                                             const std::string& fts_query,
                                                             size_t limit) {
    ReadSnapshot read(conn);
    if (!read.ok()) return std::nullopt;
    if (!collect_and_rank(conn, read, fts_query)) return std::nullopt;
    std::vector<RankedMatch>& m = conn.cache<RankBuffers>().matches;
    const auto by_rank = [](const RankedMatch& a, const RankedMatch& b) {
        return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
    };
    // Only the best ranks can reach the answer: those up to the rank of the few-times-limit
    // best match are sorted first, the rest only if missing songs leave the answer short.
    auto sorted_end = m.end();
    const size_t first = std::min(m.size(), limit * 4);
    if (first > 0 && first < m.size()) {
        std::nth_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(first - 1), m.end(),
                         by_rank);
        const double threshold = m[first - 1].rank;
        sorted_end = std::partition(m.begin(), m.end(),
                                    [&](const RankedMatch& r) { return r.rank <= threshold; });
    }
    std::sort(m.begin(), sorted_end, by_rank);

    // Walk the ranks best first; only songs of the ranks that can reach the answer are read.
    RawStatement song =
        prepare_raw(conn, "SELECT missing = 0, play_count FROM songs WHERE id = ?1");
    if (!song) return std::nullopt;
    std::vector<int64_t> out;
    std::vector<std::pair<int64_t, int64_t>> group;  // id, plays
    for (auto i = m.begin(); i != m.end() && out.size() < limit;) {
        if (i == sorted_end) {
            std::sort(sorted_end, m.end(), by_rank);
            sorted_end = m.end();
        }
        auto j = i;
        group.clear();
        for (; j != sorted_end && j->rank == i->rank; ++j) {
            sqlite3_reset(song.get());
            sqlite3_bind_int64(song.get(), 1, j->rowid);
            const int rc = sqlite3_step(song.get());
            if (rc == SQLITE_DONE) continue;  // no song row: the join drops it
            if (rc != SQLITE_ROW) return std::nullopt;
            if (sqlite3_column_int64(song.get(), 0) == 0) continue;  // missing
            group.emplace_back(j->rowid, sqlite3_column_int64(song.get(), 1));
        }
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& g : group) {
            if (out.size() == limit) break;
            out.push_back(g.first);
        }
        i = j;
    }
    return out;
}

}  // namespace zunavo
