#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/log_frame_vfs.h"
#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zunavo::db {

// Text bound without a copy: what it views must outlive the statement's run, up to the
// statement's reset (which clears its bindings). For the bulk writes that bind many texts.
struct TextRef {
    std::string_view text;
    bool operator==(const TextRef&) const = default;
};

// Told in place of SQLite's "database is locked" when another program held the library's write
// lock for longer than a write waits for it.
inline constexpr std::string_view kLibraryBusyText =
    "Another program is changing the library; try again once it has finished";

// Whether `error` is SQLite's answer to another connection's lock ("database is locked",
// "database table is locked").
bool is_locked_error(const AppError& error);

// A value bound to a positional parameter (?1, ?2, ...). Values read back are never TextRef.
using Value =
    std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>, TextRef>;

// The value of an optional, NULL when it has none.
template <typename T>
Value optional_value(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

// Bound as a TextRef, NULL when it has none.
inline Value optional_text_ref(const std::optional<std::string>& v) {
    return v ? Value(TextRef{*v}) : Value(nullptr);
}

class Statement;

// One SQLite connection. Used by one thread at a time; its holder does the locking.
class Connection {
  public:
    // Opens (creating when missing) the file read-write; URI file names are accepted.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Runs a batch of statements separated by semicolons.
    Status exec(const std::string& sql);
    Result<Statement> prepare(std::string_view sql);

    // Convenience: prepare, bind and step to completion.
    Status execute(std::string_view sql, const std::vector<Value>& params = {});
    // First column of the one row; "Query returned no rows" when there is none.
    Result<Value> query_value(std::string_view sql, const std::vector<Value>& params = {});
    Result<int64_t> query_int(std::string_view sql, const std::vector<Value>& params = {});

    int64_t last_insert_rowid() const;
    int changes() const;
    // Rows inserted, changed or deleted on this connection since it was opened.
    int64_t total_changes() const;
    bool in_transaction() const;
    void set_busy_timeout(int ms);
    int busy_timeout() const { return busy_timeout_ms_; }
    // Closing the connection then leaves the database file and its write-ahead log as they
    // are: even as the file's last connection it copies nothing from the log and keeps it.
    void keep_log_on_close();
    // Keeps a mark of the database file's write-ahead log beside it (log_frame_vfs.h), from
    // before the connection's first read on: a log started afresh by this connection or by any
    // other of a program that keeps the mark is then known as the library's own.
    void keep_log_mark();
    // What that mark says of the write-ahead log beside the database file (db::LogMark).
    // Asked while no other program has the log open (a log this connection read back), it
    // tells a log a program keeping the mark left behind for this very file from any other (another
    // library's, an older copy, one written by another program, one beside a copy of the file
    // restored from a backup).
    LogMark log_mark() const;

    sqlite3* raw() const { return db_; }
    AppError last_error() const;
    // Whether the last statement failed on another connection's lock ("database is locked").
    bool locked() const;

    // Derived data a module keeps with this connection (one value per type, created empty on
    // first use, dropped with the connection). The holder of the connection's lock owns it.
    template <typename T>
    T& cache() {
        auto& slot = caches_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    int busy_timeout_ms_ = 0;  // the last set_busy_timeout
    std::unordered_map<std::type_index, std::shared_ptr<void>> caches_;
};

// Configures the database library and starts it, once per process; Connection::open does so
// first. Code that calls the library before any connection is opened calls this before.
void start_library();

// How many write-ahead logs the connections opened on this thread have found with frames that
// no other process had open and read back (an open after an exit that was not clean). It grows
// at a connection's first read.
uint64_t logs_recovered_on_this_thread();

// Copies the frames of the connection's write-ahead log into the database file and, when no
// other connection uses the file, empties the log, so that the file alone holds the whole
// database (a copy of it needs neither the log nor its index). Never waits for another
// connection: a reader or writer elsewhere keeps what it still needs in the log, and the last
// connection to close folds it. true when the log was emptied; false when another connection
// kept it; an error for any other failure. Outside a transaction.
Result<bool> checkpoint_into_file(Connection& c);

// A prepared statement with positional binding. Columns are read after step() returned true.
class Statement {
  public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    Status bind(int index, const Value& v);  // index from 1
    Status bind_all(const std::vector<Value>& params);
    // true: a row is ready; false: done.
    Result<bool> step();
    Status reset();

    int column_count() const;
    int parameter_count() const;
    bool is_null(int col) const;
    int64_t get_int(int col) const;
    double get_double(int col) const;
    std::string get_text(int col) const;
    std::optional<std::string> get_opt_text(int col) const;
    std::optional<int64_t> get_opt_int(int col) const;
    std::optional<double> get_opt_double(int col) const;
    std::vector<uint8_t> get_blob(int col) const;
    Value get_value(int col) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

// A transaction: ROLLBACK on destruction unless commit() succeeded.
//
// A transaction that may write begins as a write (`begin`, BEGIN IMMEDIATE): it takes the
// database's write lock at once, waiting for another connection's writer through the busy
// timeout. One begun as a read that later writes asks for that lock holding a read snapshot,
// and SQLite answers "database is locked" at once, without waiting, whenever another connection
// writes or has written since the snapshot. So only a transaction that never writes begins as a
// read (`begin_read`): it takes its snapshot at its first read and never waits.
//
// Begun inside a transaction already open on the connection (a page write runs inside one of
// its caller's, AppState::lock_db_for_write), a transaction is a savepoint of that one: its
// commit keeps its changes for the outer transaction's commit, its end without commit undoes
// them alone.
// How a write transaction's commit reaches the disk.
enum class Commit {
    // The connection's own setting (the library's: the log is synced at checkpoints only, so a
    // commit survives the process's end but not a power cut).
    usual,
    // Synced before the commit returns, as SQLite's FULL synchronisation does: for a row that
    // must be on the disk before something outside the database changes. Applies only to a
    // transaction that is not nested in another.
    durable,
};

class Transaction {
  public:
    static Result<Transaction> begin(Connection& c);
    static Result<Transaction> begin_read(Connection& c);
    // As begin, without waiting: another connection's writer makes it fail at once with
    // "database is locked" (Connection::locked()). The connection's busy timeout stays.
    static Result<Transaction> begin_now(Connection& c, Commit commit = Commit::usual);
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Status commit();

  private:
    Transaction(Connection* c, bool nested) : c_(c), nested_(nested) {}
    static Result<Transaction> begin_with(Connection& c, const char* begin);
    // The connection's synchronisation again after a durable transaction's end.
    void restore_synchronous();
    Connection* c_ = nullptr;
    bool nested_ = false;
    std::optional<int64_t> synchronous_;  // the level a durable transaction replaced
};

// Runs `read` (which returns a Result and writes nothing) so that every query it makes sees the
// database as of one moment, whatever other connections commit meanwhile: inside a read
// transaction of its own, or inside the caller's transaction when one is open.
template <typename F>
auto read_at_one_moment(Connection& c, F&& read) -> decltype(read()) {
    if (c.in_transaction()) return read();
    ZN_TRY(auto tx, Transaction::begin_read(c));
    auto result = read();
    if (result) ZN_TRY_STATUS(tx.commit());
    return result;
}

}  // namespace zunavo::db
