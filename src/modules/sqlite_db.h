#pragma once
// The connection layer under every store: a thin RAII layer over the SQLite C API (connection,
// prepared statements with bound parameters, a transaction that rolls back unless committed)
// and the engine, which knows where the database lives and opens configured connections.
#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace sqlite_db {

class Statement;

class Connection {
public:
    // Opens (creating when needed) the database file; throws DatabaseError.
    explicit Connection(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql);          // throws DatabaseError
    Statement prepare(const char* sql);  // throws DatabaseError
    Statement prepare(const QString& sql);
    qint64 last_insert_rowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(const QString& what) const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // Binds parameter `index` (1-based): null, bool, integers, double, QString, QByteArray.
    Statement& bind(int index, const QVariant& value);
    Statement& bind_text(int index, const QString& value);
    Statement& bind_int(int index, qint64 value);
    // Steps once; true while a row is available. Throws DatabaseError.
    bool step();
    void run()
    {
        while (step()) {
        }
    }
    void reset();

    bool is_null(int col) const;
    QString text(int col) const;  // null QString for SQL NULL
    // The column's UTF-8 bytes without a copy, valid until the next step; empty for SQL NULL.
    QByteArrayView utf8_view(int col) const;
    qint64 int64(int col) const;
    std::optional<qint64> opt_int64(int col) const;
    QByteArray blob(int col) const;  // null QByteArray for SQL NULL
    int column_count() const;

private:
    Connection* conn_;
    sqlite3_stmt* stmt_;
};

// BEGIN on construction; COMMIT with commit(); ROLLBACK when destroyed uncommitted. A write
// begins IMMEDIATE, so that waiting for another writer happens under the busy timeout at the
// start instead of failing at the first write after a read.
enum class Begin { Deferred, Immediate };

class Transaction {
public:
    explicit Transaction(Connection& conn, Begin begin = Begin::Deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

private:
    Connection& conn_;
    bool open_ = true;
};

// ---- the engine ----------------------------------------------------------------------------

// A connection to the configured database (config::DATABASE_URL) with the per-connection
// settings (WAL, synchronous NORMAL, foreign keys, memory-mapped reads). The engine is created
// on first use under a re-entrant lock; throws DatabaseError.
std::unique_ptr<Connection> connect();
// Stops configuring new connections and forgets the engine; the next connect() creates it anew.
void dispose_engine();

// A module's own tables: `step` runs on the first connection of every engine (so at start, on
// the database of an older version too), before that connection is handed out. It must be
// safe to run again (CREATE ... IF NOT EXISTS); a step that throws is logged and the others
// run all the same. Modules register theirs from a static initialiser.
bool add_schema_step(const char* name, std::function<void(Connection&)> step);

// One unit of work: its own connection and transaction, rolled back unless committed.
class UnitOfWork {
public:
    explicit UnitOfWork(Begin begin = Begin::Deferred) : conn_(connect()), tx_(*conn_, begin) {}
    Connection& conn() { return *conn_; }
    Connection* operator->() { return conn_.get(); }
    void commit() { tx_.commit(); }

private:
    std::unique_ptr<Connection> conn_;
    Transaction tx_;
};

}  // namespace sqlite_db
