#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with bound
// parameters, and a transaction that rolls back unless committed.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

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
    void run() { while (step()) {} }
    void reset();

    bool is_null(int col) const;
    QString text(int col) const;  // null QString for SQL NULL
    qint64 int64(int col) const;
    std::optional<qint64> opt_int64(int col) const;
    QByteArray blob(int col) const;  // null QByteArray for SQL NULL
    int column_count() const;

private:
    Connection* conn_;
    sqlite3_stmt* stmt_;
};

// BEGIN on construction; COMMIT with commit(); ROLLBACK when destroyed uncommitted.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

private:
    Connection& conn_;
    bool open_ = true;
};

}  // namespace sqlite_db
