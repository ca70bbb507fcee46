/*
 * Stores notebooks in an SQLite table and converts their timestamps between text and microseconds
 * since 1970 in UTC. init_notebooks_db() has to create the table before the other functions can
 * use it. Each database function opens its own unit of work; those that write ask for an immediate
 * transaction, check their conditions inside it and commit after the last statement, so an
 * exception or early return before that point skips the commit. Create, update, rename and delete
 * log a failure and pass the same exception on.
 */
#include "modules/notes.h"

#include "modules/logging.h"
#include "modules/sqlite_db.h"

#include <QtCore/QRegularExpression>

#include <chrono>

using sqlite_db::Begin;
using sqlite_db::Connection;
using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace notes {

namespace {

// An INTEGER primary key is SQLite's row id, which is why create_notebook() can take the new id
// from last_insert_rowid(). The UNIQUE constraint backs up the title checks made in code.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS notebooks (\n"
    "\tid INTEGER NOT NULL, \n"
    "\ttitle VARCHAR NOT NULL, \n"
    "\tcontent TEXT, \n"
    "\tcreated_at DATETIME, \n"
    "\tupdated_at DATETIME, \n"
    "\tPRIMARY KEY (id), \n"
    "\tUNIQUE (title)\n"
    ")";
constexpr const char* CREATE_INDEX = "CREATE INDEX IF NOT EXISTS ix_notebooks_id ON notebooks (id)";

// read_row() reads these columns by position, so the order here and the indexes there must change
// together. Callers append their own WHERE clause.
constexpr const char* SELECT_ALL = "SELECT id, title, content, created_at, updated_at FROM notebooks";

// Gives no time both for NULL and for text that NotebookTime::parse() rejects, so an odd timestamp
// does not make the whole row unreadable.
std::optional<NotebookTime> time_column(const Statement& s, int col)
{
    if (s.is_null(col)) return std::nullopt;
    return NotebookTime::parse(s.text(col));
}

Notebook read_row(const Statement& s)
{
    Notebook n;
    n.id = s.int64(0);
    n.title = s.text(1);
    n.content = s.text(2);
    n.created_at = time_column(s, 3);
    n.updated_at = time_column(s, 4);
    return n;
}

std::optional<Notebook> find_by_id(Connection& conn, qint64 id)
{
    Statement s = conn.prepare(QStringLiteral("%1 WHERE id = ?").arg(QLatin1String(SELECT_ALL)));
    s.bind_int(1, id);
    if (!s.step()) return std::nullopt;
    return read_row(s);
}

// Selects a constant, so checking for a notebook does not load its content.
bool exists(Connection& conn, qint64 id)
{
    Statement s = conn.prepare("SELECT 1 FROM notebooks WHERE id = ?");
    s.bind_int(1, id);
    return s.step();
}

// The id of another notebook with exactly this title (binary comparison, as the constraint).
std::optional<qint64> id_with_title(Connection& conn, const QString& title)
{
    Statement s = conn.prepare("SELECT id FROM notebooks WHERE title = ?");
    s.bind_text(1, title);
    // Titles are unique, so one step is enough. The row found may be the very notebook being
    // renamed; rename_notebook() compares the ids for that reason.
    if (!s.step()) return std::nullopt;
    return s.int64(0);
}

}  // namespace

QString already_exists_message(const QString& trimmed_title)
{
    return QStringLiteral("A notebook \"%1\" already exists.").arg(trimmed_title);
}

NotebookTime NotebookTime::now()
{
    using namespace std::chrono;
    return {duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

// Accepts a space or "T" between date and time; seconds and fraction may be missing and then count
// as zero. The text carries no zone and is read as UTC.
std::optional<NotebookTime> NotebookTime::parse(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits, not the calendar: "2024-02-30 10:00" matches it and is turned
    // down here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // Padding before cutting gives exactly six digits: "5" becomes 500000 microseconds, and
    // "123456789" is cut to 123456.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 secs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    return NotebookTime{secs * 1'000'000 + fraction.toLongLong()};
}

QString NotebookTime::to_text() const
{
    // Division truncates toward zero, so negative times are shifted to round down. For -1 this
    // gives second -1 and 999999 microseconds, printed as 1969-12-31 23:59:59.999999; the fraction
    // thus stays between 0 and 999999.
    const qint64 secs = usecs >= 0 ? usecs / 1'000'000 : (usecs - 999'999) / 1'000'000;
    const qint64 micros = usecs - secs * 1'000'000;
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
}

QDateTime NotebookTime::to_datetime() const
{
    // Rounds down to the millisecond, before 1970 as well; the finer digits are lost.
    const qint64 ms = usecs >= 0 ? usecs / 1000 : (usecs - 999) / 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void init_notebooks_db()
{
    // Table and index are created in one transaction, and IF NOT EXISTS makes a repeated call
    // harmless to existing data.
    UnitOfWork uow(Begin::Immediate);
    uow->exec(CREATE_TABLE);
    uow->exec(CREATE_INDEX);
    uow.commit();
    logging::info(QStringLiteral("Notebooks table ensured."));
}

QStringList get_all_notebook_titles()
{
    UnitOfWork uow;
    // SQLite's default comparison goes by bytes, so "Zebra" sorts before "apple".
    Statement s = uow->prepare("SELECT title FROM notebooks ORDER BY title ASC");
    QStringList titles;
    while (s.step()) titles << s.text(0);
    return titles;
}

QList<NotebookSummary> get_all_notebook_summaries()
{
    UnitOfWork uow;
    // Leaves the content out, so listing notebooks does not read their full text. The initialiser
    // below follows this column order.
    Statement s = uow->prepare("SELECT id, title, created_at, updated_at FROM notebooks ORDER BY title ASC");
    QList<NotebookSummary> out;
    while (s.step()) out.append({s.int64(0), s.text(1), time_column(s, 2), time_column(s, 3)});
    return out;
}

// Compares the title exactly and without trimming. Create and rename store trimmed titles, so a
// search for " Ideas " does not find "Ideas".
std::optional<Notebook> get_notebook_by_title(const QString& title)
{
    UnitOfWork uow;
    Statement s = uow->prepare(QStringLiteral("%1 WHERE title = ?").arg(QLatin1String(SELECT_ALL)));
    s.bind_text(1, title);
    if (!s.step()) return std::nullopt;
    return read_row(s);
}

std::optional<Notebook> get_notebook_by_id(qint64 id)
{
    UnitOfWork uow;
    return find_by_id(uow.conn(), id);
}

Notebook create_notebook(const QString& title, const QString& content)
{
    try {
        const QString clean = title.trimmed();
        if (clean.isEmpty()) throw InvalidValueError(EMPTY_TITLE_MESSAGE.toStdString());
        UnitOfWork uow(Begin::Immediate);
        // Checking inside the immediate transaction means no other connection can take the title
        // between this test and the insert. The caller also gets a readable message in place of a
        // constraint error.
        if (id_with_title(uow.conn(), clean)) throw InvalidValueError(already_exists_message(clean).toStdString());
        // One reading serves both columns, so a new notebook has equal creation and modification
        // times.
        const QString now = NotebookTime::now().to_text();
        Statement insert =
            uow->prepare("INSERT INTO notebooks (title, content, created_at, updated_at) VALUES (?, ?, ?, ?)");
        // Content given as a null string is stored as the empty string, the column's default.
        insert.bind_text(1, clean).bind_text(2, content.isNull() ? QStringLiteral("") : content);
        insert.bind_text(3, now).bind_text(4, now);
        insert.run();
        // Must be read before anything else is inserted on this connection.
        const qint64 id = uow->last_insert_rowid();
        uow.commit();
        std::optional<Notebook> stored = get_notebook_by_id(id);
        if (!stored) throw DatabaseError("The new notebook could not be read back.");
        logging::info(logging::fmt("Created notebook: %s", clean));
        return *stored;
    } catch (const std::exception& e) {
        // Logs the title as it was passed in, before trimming. The bare throw below keeps the
        // exception's type, so callers can still catch InvalidValueError.
        logging::error_with_trace(logging::fmt("Error creating notebook: %s", title), e);
        throw;
    }
}

std::optional<Notebook> update_notebook(qint64 notebook_id, const QString& content)
{
    try {
        UnitOfWork uow(Begin::Immediate);
        // An unknown id is an ordinary result, not an error: nothing is written or logged.
        if (!exists(uow.conn(), notebook_id)) return std::nullopt;
        // The modification time moves only when the content actually changes. The content is bound
        // once and used twice: a long note is converted and copied only once.
        Statement s =
            uow->prepare("UPDATE notebooks SET content = ?1, updated_at = ?2 WHERE id = ?3 AND content IS NOT ?1");
        const QString value = content.isNull() ? QStringLiteral("") : content;
        s.bind_text(1, value).bind_text(2, NotebookTime::now().to_text()).bind_int(3, notebook_id);
        // IS NOT treats NULL as different from any text, so a row with NULL content is updated,
        // where "<>" would skip it. With identical content no row changes and the old time stays.
        s.run();
        // Re-read what the store decides (id, title, times); the content is the one just written,
        // so a large note is not read back whole.
        Statement back = uow->prepare("SELECT id, title, created_at, updated_at FROM notebooks WHERE id = ?");
        back.bind_int(1, notebook_id);
        std::optional<Notebook> stored;
        // Read before the commit but on the same connection, so it already sees the update above.
        if (back.step()) stored = Notebook{back.int64(0), back.text(1), value, time_column(back, 2), time_column(back, 3)};
        uow.commit();
        logging::info(logging::fmt("Updated notebook ID %s", notebook_id));
        return stored;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error updating notebook ID %s", notebook_id), e);
        throw;
    }
}

std::optional<Notebook> rename_notebook(qint64 notebook_id, const QString& new_title)
{
    try {
        UnitOfWork uow(Begin::Immediate);
        // The lookup comes before the title checks, so an unknown id returns nothing even when the
        // new title is blank.
        const std::optional<Notebook> current = find_by_id(uow.conn(), notebook_id);
        if (!current) return std::nullopt;
        const QString clean = new_title.trimmed();
        if (clean.isEmpty()) throw InvalidValueError(EMPTY_TITLE_MESSAGE.toStdString());
        const std::optional<qint64> holder = id_with_title(uow.conn(), clean);
        // Holding the title oneself is allowed: renaming "Ideas" to " Ideas " passes, and the
        // UPDATE then matches no row, so the modification time stays.
        if (holder && *holder != notebook_id) throw InvalidValueError(already_exists_message(clean).toStdString());
        Statement s = uow->prepare("UPDATE notebooks SET title = ?, updated_at = ? WHERE id = ? AND title IS NOT ?");
        s.bind_text(1, clean).bind_text(2, NotebookTime::now().to_text()).bind_int(3, notebook_id).bind_text(4, clean);
        s.run();
        // Read back in full, content included, within the same transaction, so the result shows
        // the stored title and time.
        std::optional<Notebook> stored = find_by_id(uow.conn(), notebook_id);
        uow.commit();
        logging::info(logging::fmt("Renamed notebook ID %s to %s", notebook_id, clean));
        return stored;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error renaming notebook ID %s", notebook_id), e);
        throw;
    }
}

bool delete_notebook(qint64 notebook_id)
{
    try {
        UnitOfWork uow(Begin::Immediate);
        // The check lets the caller tell a deletion from an unknown id, since the DELETE itself
        // would succeed without removing a row.
        if (!exists(uow.conn(), notebook_id)) return false;
        Statement s = uow->prepare("DELETE FROM notebooks WHERE id = ?");
        s.bind_int(1, notebook_id);
        s.run();
        uow.commit();
        logging::info(logging::fmt("Deleted notebook ID %s", notebook_id));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error deleting notebook ID %s", notebook_id), e);
        throw;
    }
}

}  // namespace notes
