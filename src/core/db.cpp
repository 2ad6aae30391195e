#include "core/db.h"

#include "core/log_frame_vfs.h"

#include <sqlite3.h>

#include <utility>

namespace zunavo::db {

namespace {
thread_local uint64_t t_logs_recovered = 0;

// The library's notices and errors: only the recovery of a write-ahead log is kept (counted for
// the thread that opened the connection, whose first read recovers it).
void on_library_log(void*, int code, const char*) {
    if (code == SQLITE_NOTICE_RECOVER_WAL) ++t_logs_recovered;
}

// The library's memory statistics take one process-wide lock around every allocation and
// release it makes (this build of it has no per-connection lookaside, so that is most of its
// work), and nothing here reads them: they are turned off before the library first starts (a
// library already started keeps them, which costs only speed). Connections then open through
// the log frame layer (log_frame_vfs), whose registering starts the library. Its log is
// configured then too (logs_recovered_on_this_thread).
const char* configured_vfs() {
    static const char* const vfs = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_config(SQLITE_CONFIG_LOG, &on_library_log, nullptr);
        return log_frame_vfs();
    }();
    return vfs;
}

}  // namespace

void start_library() {
    (void)configured_vfs();
}

namespace {

AppError error_of(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) == rc) return AppError::sql(sqlite3_errmsg(db));
    return AppError::sql(sqlite3_errstr(rc));
}
}  // namespace

Result<Connection> Connection::open(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return AppError::sql("path contains an interior nul byte");
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, configured_vfs());
    Connection conn(raw);  // closes on every path out
    if (rc != SQLITE_OK) return error_of(raw, rc);
    sqlite3_extended_result_codes(raw, 0);
    return conn;
}

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), busy_timeout_ms_(o.busy_timeout_ms_), caches_(std::move(o.caches_)) {
    o.db_ = nullptr;
}
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
        busy_timeout_ms_ = o.busy_timeout_ms_;
        caches_ = std::move(o.caches_);
    }
    return *this;
}
Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

uint64_t logs_recovered_on_this_thread() {
    return t_logs_recovered;
}

void Connection::keep_log_on_close() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void Connection::keep_log_mark() {
    db::keep_log_mark(sqlite3_db_filename(db_, "main"));
}
LogMark Connection::log_mark() const {
    return db::read_log_mark(db_);
}

AppError Connection::last_error() const {
    return AppError::sql(sqlite3_errmsg(db_));
}
bool is_locked_error(const AppError& error) {
    if (error.kind() != AppError::Kind::Sql) return false;
    const std::string_view text = error.text();
    return text == sqlite3_errstr(SQLITE_BUSY) || text.starts_with(sqlite3_errstr(SQLITE_LOCKED));
}

bool Connection::locked() const {
    return (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY;
}

Status Connection::exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string text = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return AppError::sql(std::move(text));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return error_of(db_, rc);
    }
    if (st == nullptr) return AppError::sql("empty statement");
    return Statement(db_, st);
}

Status Connection::execute(std::string_view sql, const std::vector<Value>& params) {
    ZN_TRY(auto st, prepare(sql));
    ZN_TRY_STATUS(st.bind_all(params));
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
    }
    return {};
}

Result<Value> Connection::query_value(std::string_view sql, const std::vector<Value>& params) {
    ZN_TRY(auto st, prepare(sql));
    ZN_TRY_STATUS(st.bind_all(params));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return st.get_value(0);
}

Result<int64_t> Connection::query_int(std::string_view sql, const std::vector<Value>& params) {
    ZN_TRY(auto st, prepare(sql));
    ZN_TRY_STATUS(st.bind_all(params));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    if (st.is_null(0)) return AppError::sql("Invalid column type Null at index: 0");
    return st.get_int(0);
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
int64_t Connection::total_changes() const {
    return sqlite3_total_changes64(db_);
}
int Connection::changes() const {
    return sqlite3_changes(db_);
}
bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}
void Connection::set_busy_timeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
    busy_timeout_ms_ = ms;
}

Result<bool> checkpoint_into_file(Connection& c) {
    // Without a busy handler, each checkpoint takes what it can at once and answers "busy" for
    // the rest. The copy runs first as a passive checkpoint, which takes no write lock, so a
    // writer elsewhere never waits for it. The truncation then takes the write lock only while
    // it copies what was written meanwhile and, when no reader is left, empties the log; with
    // a reader left it gives the lock back at once instead of holding it while it waits.
    sqlite3_busy_timeout(c.raw(), 0);
    int rc =
        sqlite3_wal_checkpoint_v2(c.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(c.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                       nullptr);
    Result<bool> folded = true;
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        folded = false;
    else if (rc != SQLITE_OK)
        folded = error_of(c.raw(), rc);
    c.set_busy_timeout(c.busy_timeout());
    return folded;
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) {
    o.st_ = nullptr;
}
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(st_);
        db_ = o.db_;
        st_ = o.st_;
        o.st_ = nullptr;
    }
    return *this;
}
Statement::~Statement() {
    sqlite3_finalize(st_);
}

Status Statement::bind(int index, const Value& v) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
        rc = sqlite3_bind_null(st_, index);
    } else if (auto* i = std::get_if<int64_t>(&v)) {
        rc = sqlite3_bind_int64(st_, index, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(st_, index, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text64(st_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) {
        rc = sqlite3_bind_blob64(st_, index, b->data(), b->size(), SQLITE_TRANSIENT);
    } else if (auto* r = std::get_if<TextRef>(&v)) {
        // An empty view may have no data, which would bind NULL.
        rc = sqlite3_bind_text64(st_, index, r->text.empty() ? "" : r->text.data(), r->text.size(),
                                 SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return error_of(db_, rc);
    return {};
}

Status Statement::bind_all(const std::vector<Value>& params) {
    for (size_t i = 0; i < params.size(); ++i)
        ZN_TRY_STATUS(bind(static_cast<int>(i) + 1, params[i]));
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_of(db_, rc);
}

Status Statement::reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return {};
}

int Statement::column_count() const {
    return sqlite3_column_count(st_);
}
int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(st_);
}
bool Statement::is_null(int col) const {
    return sqlite3_column_type(st_, col) == SQLITE_NULL;
}
int64_t Statement::get_int(int col) const {
    return sqlite3_column_int64(st_, col);
}
double Statement::get_double(int col) const {
    return sqlite3_column_double(st_, col);
}
std::string Statement::get_text(int col) const {
    const auto* p = sqlite3_column_text(st_, col);
    const int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}
std::optional<std::string> Statement::get_opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return get_text(col);
}
std::optional<int64_t> Statement::get_opt_int(int col) const {
    if (is_null(col)) return std::nullopt;
    return get_int(col);
}
std::optional<double> Statement::get_opt_double(int col) const {
    if (is_null(col)) return std::nullopt;
    return get_double(col);
}
std::vector<uint8_t> Statement::get_blob(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, col));
    const int n = sqlite3_column_bytes(st_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
Value Statement::get_value(int col) const {
    switch (sqlite3_column_type(st_, col)) {
        case SQLITE_INTEGER:
            return get_int(col);
        case SQLITE_FLOAT:
            return get_double(col);
        case SQLITE_TEXT:
            return get_text(col);
        case SQLITE_BLOB:
            return get_blob(col);
        default:
            return nullptr;
    }
}

Result<Transaction> Transaction::begin_with(Connection& c, const char* begin) {
    if (c.in_transaction()) {
        ZN_TRY_STATUS(c.exec("SAVEPOINT nested"));
        return Transaction(&c, true);
    }
    ZN_TRY_STATUS(c.exec(begin));
    return Transaction(&c, false);
}
Result<Transaction> Transaction::begin(Connection& c) {
    return begin_with(c, "BEGIN IMMEDIATE");
}
Result<Transaction> Transaction::begin_read(Connection& c) {
    return begin_with(c, "BEGIN");
}
Result<Transaction> Transaction::begin_now(Connection& c, Commit commit) {
    // SQLite takes the synchronisation level only outside a transaction.
    std::optional<int64_t> synchronous;
    if (commit == Commit::durable && !c.in_transaction()) {
        ZN_TRY(synchronous, c.query_int("PRAGMA synchronous"));
        ZN_TRY_STATUS(c.exec("PRAGMA synchronous = FULL"));
    }
    const auto restore = [&] {
        if (synchronous) (void)c.exec("PRAGMA synchronous = " + std::to_string(*synchronous));
    };
    auto timeout = c.query_int("PRAGMA busy_timeout");
    if (!timeout) {
        restore();
        return std::move(timeout).error();
    }
    sqlite3_busy_timeout(c.raw(), 0);
    auto tx = begin(c);
    // Sets no error code: Connection::locked() still tells the BEGIN's.
    sqlite3_busy_timeout(c.raw(), static_cast<int>(*timeout));
    if (!tx) {
        restore();
        return tx;
    }
    tx->synchronous_ = synchronous;
    return tx;
}
Transaction::Transaction(Transaction&& o) noexcept
    : c_(o.c_), nested_(o.nested_), synchronous_(std::exchange(o.synchronous_, std::nullopt)) {
    o.c_ = nullptr;
}
Transaction::~Transaction() {
    if (c_ == nullptr) return;
    if (c_->in_transaction())
        (void)c_->exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
    restore_synchronous();
}
Status Transaction::commit() {
    ZN_TRY_STATUS(c_->exec(nested_ ? "RELEASE nested" : "COMMIT"));
    restore_synchronous();
    c_ = nullptr;
    return {};
}
void Transaction::restore_synchronous() {
    if (const auto level = std::exchange(synchronous_, std::nullopt))
        (void)c_->exec("PRAGMA synchronous = " + std::to_string(*level));
}

}  // namespace zunavo::db
