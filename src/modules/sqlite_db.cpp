/*
 * Wraps SQLite handles in objects that release them and turn error codes into DatabaseError.
 * connect() takes the path from a lazily created engine, opens a connection, applies its settings
 * and runs the registered schema steps once per engine. Statements come from prepare() and are
 * used in the order bind, step, read columns, then reset before binding again. They and
 * transactions refer back to their Connection, which must outlive their use. The engine and the
 * list of steps are process-wide, each under its own lock.
 */
#include "modules/sqlite_db.h"

#include "config.h"
#include "modules/logging.h"

#include <QtCore/QMutex>
#include <QtCore/QRecursiveMutex>

#include <sqlite3.h>

#include <mutex>
#include <vector>

namespace sqlite_db {

// Opened with NOMUTEX, so two threads must not use one connection at the same time.
Connection::Connection(const QString& path)
{
    const QByteArray file = path.toUtf8();
    const int rc =
        sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, because the destructor does not run when a constructor throws. The handle is null
        // only when SQLite could not allocate it.
        const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(("unable to open database file " + path + ": " + msg).toStdString());
    }
    // Wait for another writer instead of failing at once, as the usual drivers do.
    sqlite3_busy_timeout(db_, 5000);
}

Connection::~Connection()
{
    // close_v2 accepts statements that are not finalized yet and frees the connection after the
    // last of them.
    sqlite3_close_v2(db_);
}

// Reads the connection's latest error, so call it right after the failing call, before another
// SQLite call on this connection replaces the message.
void Connection::fail(const QString& what) const
{
    throw DatabaseError((what + ": " + QString::fromUtf8(sqlite3_errmsg(db_))).toStdString());
}

void Connection::exec(const char* sql)
{
    char* err = nullptr;
    // Runs every statement in the string and stops at the first error. The message is SQLite's own
    // allocation, so it is copied and freed before the throw.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QStringLiteral("unknown error");
        sqlite3_free(err);
        throw DatabaseError((msg + " [" + QString::fromUtf8(sql) + "]").toStdString());
    }
}

Statement Connection::prepare(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the string is compiled. On failure SQLite leaves stmt null, so
    // there is nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(QString::fromUtf8(sql));
    return Statement(*this, stmt);
}

Statement Connection::prepare(const QString& sql)
{
    return prepare(sql.toUtf8().constData());
}

qint64 Connection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const
{
    return sqlite3_changes(db_);
}

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_)
{
    // Finalizing null does nothing, so only the new object releases the statement.
    other.stmt_ = nullptr;
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    // In Qt 6 a variant holding a null QString is not itself null; it reaches bind_text(), which
    // binds NULL.
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (value.typeId()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int(stmt_, index, value.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
                rc = sqlite3_bind_int64(stmt_, index, value.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt_, index, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = value.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; b is gone before
                // the statement runs.
                rc = sqlite3_bind_blob64(stmt_, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                // Types not listed above are stored as their text form.
                return bind_text(index, value.toString());
        }
    }
    if (rc != SQLITE_OK) conn_->fail(QStringLiteral("bind"));
    return *this;
}

Statement& Statement::bind_text(int index, const QString& value)
{
    int rc;
    // A null string becomes SQL NULL, while an empty one is stored as empty text; text() keeps the
    // same distinction when reading.
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        const QByteArray u = value.toUtf8();
        rc = sqlite3_bind_text64(stmt_, index, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) conn_->fail(QStringLiteral("bind"));
    return *this;
}

Statement& Statement::bind_int(int index, qint64 value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) conn_->fail(QStringLiteral("bind"));
    return *this;
}

// Any result other than a row or the end throws, including a lock still held when the busy timeout
// runs out. fail() does not return, so no value is needed after it.
bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    conn_->fail(QString::fromUtf8(sqlite3_sql(stmt_)));
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset() keeps the bound values. Clearing them makes a parameter that is not bound
    // again NULL instead of the previous run's value.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const
{
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

QString Statement::text(int col) const
{
    if (is_null(col)) return {};
    // The text is fetched before its length: this call may convert the value to UTF-8, and the
    // byte count must be that of the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    if (n == 0) return QStringLiteral("");
    return QString::fromUtf8(p, n);
}

// SQL NULL reads as 0 here; opt_int64() tells the two apart.
qint64 Statement::int64(int col) const
{
    return sqlite3_column_int64(stmt_, col);
}

std::optional<qint64> Statement::opt_int64(int col) const
{
    if (is_null(col)) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
}

// The view points into memory owned by the statement, so resetting or destroying the statement
// ends it too, as may reading the column as another type.
QByteArrayView Statement::utf8_view(int col) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? QByteArrayView(p, n) : QByteArrayView();
}

QByteArray Statement::blob(int col) const
{
    if (is_null(col)) return {};
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    // SQLite returns a null pointer for a zero-length blob; an empty but non-null array keeps it
    // distinct from SQL NULL.
    if (n == 0) return QByteArray("");
    return QByteArray(static_cast<const char*>(p), n);
}

int Statement::column_count() const
{
    return sqlite3_column_count(stmt_);
}

Transaction::Transaction(Connection& conn, Begin begin) : conn_(conn)
{
    conn_.exec(begin == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    // Uses the C call and ignores its result, since an exception leaving a destructor would end
    // the program.
    if (open_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    conn_.exec("COMMIT");
    // Cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
    open_ = false;
}

void Transaction::rollback()
{
    if (!open_) return;
    // Cleared first, so a ROLLBACK that throws is not tried again by the destructor.
    open_ = false;
    conn_.exec("ROLLBACK");
}

// ---- the engine ----------------------------------------------------------------------------

namespace {

struct Engine {
    QString path;
    bool apply_settings = true;
    bool schema_steps_run = false;
};

// Recursive because connect() holds it while schema steps run, and a step may itself call
// connect().
QRecursiveMutex g_engine_lock;
std::unique_ptr<Engine> g_engine;

struct SchemaStep {
    const char* name;
    std::function<void(Connection&)> run;
};

struct SchemaSteps {
    std::mutex mutex;
    std::vector<SchemaStep> steps;
};

// Filled by static initialisers, which may run before this file's own globals exist.
SchemaSteps& schema_steps()
{
    static SchemaSteps registry;
    return registry;
}

Engine& engine()
{
    QMutexLocker lock(&g_engine_lock);
    if (!g_engine) {
        try {
            const QString url = config::DATABASE_URL();
            const QString prefix = QStringLiteral("sqlite:///");
            // Only the part before the first colon enters the message, which keeps any credentials
            // in the URL out of the log.
            if (!url.startsWith(prefix))
                throw DatabaseError(
                    ("Unsupported DATABASE_URL (only SQLite files are supported): " + url.section(u':', 0, 0) + ":…")
                        .toStdString());
            auto e = std::make_unique<Engine>();
            e->path = url.mid(prefix.size());
            g_engine = std::move(e);
        } catch (const std::exception& ex) {
            logging::error_with_trace(QStringLiteral("Error creating database engine"), ex);
            throw;
        }
    }
    return *g_engine;
}

}  // namespace

std::unique_ptr<Connection> connect()
{
    Engine& e = engine();
    auto conn = std::make_unique<Connection>(e.path);
    // Foreign keys and synchronous are set per connection, and foreign_keys has no effect inside a
    // transaction, so this runs on each new connection before any work. A failure is logged and
    // the connection is still returned.
    if (e.apply_settings) {
        try {
            conn->exec("PRAGMA journal_mode=WAL;");
            conn->exec("PRAGMA synchronous=NORMAL;");
            conn->exec("PRAGMA foreign_keys=ON;");
        } catch (const std::exception& ex) {
            logging::error_with_trace(QStringLiteral("Failed to set SQLite PRAGMAs on connect"), ex);
        }
    }
    // Reading the whole library through memory-mapped pages saves a copy of every page.
    sqlite3_exec(conn->handle(), "PRAGMA mmap_size=1073741824;", nullptr, nullptr, nullptr);
    {
        QMutexLocker lock(&g_engine_lock);
        if (g_engine && !g_engine->schema_steps_run) {
            // Set before the steps run, so a step that calls connect() does not start them again.
            // A failed step is not retried until a new engine exists.
            g_engine->schema_steps_run = true;
            std::vector<SchemaStep> steps;
            {
                std::lock_guard steps_lock(schema_steps().mutex);
                // Running from a copy leaves the list unlocked, so a step may register another
                // without deadlock; that one waits for the next engine.
                steps = schema_steps().steps;
            }
            for (const SchemaStep& step : steps) {
                try {
                    step.run(*conn);
                } catch (const std::exception& ex) {
                    logging::error_with_trace(QStringLiteral("Schema step '%1' failed").arg(QString::fromUtf8(step.name)), ex);
                }
            }
        }
    }
    return conn;
}

// The name is kept as a pointer and must stay valid, as a string literal does. The constant result
// lets a static variable's initialiser make the call.
bool add_schema_step(const char* name, std::function<void(Connection&)> step)
{
    std::lock_guard lock(schema_steps().mutex);
    schema_steps().steps.push_back({name, std::move(step)});
    return true;
}

void dispose_engine()
{
    QMutexLocker lock(&g_engine_lock);
    if (!g_engine) return;
    try {
        // Units of work close their own connections; stop configuring new ones and forget the engine.
        g_engine->apply_settings = false;
        logging::info(QStringLiteral("Database engine disposed."));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error disposing database engine"), e);
    }
    // Dropping the engine also drops its schema flag, so the next connect() reads the URL and runs
    // the steps again.
    g_engine.reset();
}

}  // namespace sqlite_db
