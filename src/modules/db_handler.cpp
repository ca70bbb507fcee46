/*
 * Creates and migrates the journal_reviews table and reads, inserts and flags its records. init_db
 * prepares the schema at start; after that each public function opens a UnitOfWork, lets the
 * helpers in detail work on that connection, and commits. Whole records pass through read_row,
 * which relies on a fixed column order. The title_folds table is shared state: triggers fill it,
 * insert_record and ensure_title_folds complete it, and get_review_by_title searches it but also
 * works without it. Reading the whole library may spread over several threads, each with its own
 * connection.
 */
#include "modules/db_handler.h"

#include "modules/db_handler_internal.h"
#include "modules/logging.h"
#include "modules/page_text_store.h"
#include "modules/sqlite_db.h"
#include "modules/text_util.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QThread>

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using sqlite_db::Connection;
using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace db_handler {

// check_field_map uses this list as the set of allowed field names, because insert_record writes
// the names straight into the SQL text.
const QStringList COLUMNS =
    QStringList{QStringLiteral("id")} + REVIEW_FIELD_KEYS +
    QStringList{QStringLiteral("flagged"),  QStringLiteral("pdf_data"),   QStringLiteral("pdf_path"),
                QStringLiteral("pdf_size"), QStringLiteral("pdf_sha256"), QStringLiteral("is_external")};

namespace {
// This takes effect only when the table does not exist yet. A column added here reaches an
// existing database only if migrate adds it as well.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS journal_reviews (\n"
    "\tid INTEGER NOT NULL, \n"
    "\ttitle VARCHAR NOT NULL, \n"
    "\tauthors VARCHAR NOT NULL, \n"
    "\tyear VARCHAR, \n"
    "\tjournal VARCHAR, \n"
    "\treference VARCHAR, \n"
    "\tsummary TEXT, \n"
    "\tidentified_research_gaps TEXT, \n"
    "\tresearch_problem TEXT, \n"
    "\ttheories_frameworks TEXT, \n"
    "\tkey_constructs_concepts TEXT, \n"
    "\tmethodology TEXT, \n"
    "\tkey_findings TEXT, \n"
    "\tflagged BOOLEAN DEFAULT 0, \n"
    "\tpdf_data BLOB, \n"
    "\tpdf_path VARCHAR, \n"
    "\tpdf_size INTEGER, \n"
    "\tpdf_sha256 VARCHAR, \n"
    "\tis_external BOOLEAN DEFAULT 1, \n"
    "\tPRIMARY KEY (id)\n"
    ")";

// Each step can be repeated, so this runs at every start. A failure is logged and not passed on:
// the steps after it are skipped and init_db carries on.
void migrate(Connection& c)
{
    try {
        QStringList existing;
        {
            // Column 1 of table_info is the column name. The block ends the statement before the
            // table is altered below.
            Statement s = c.prepare("PRAGMA table_info('journal_reviews');");
            while (s.step()) existing << s.text(1);
        }
        // Rows already in the table read as NULL in the three pdf columns and as 1 in is_external,
        // since SQLite applies the default of an added column to existing rows.
        const struct {
            const char* column;
            const char* sql;
        } additions[] = {
            {"pdf_path", "ALTER TABLE journal_reviews ADD COLUMN pdf_path TEXT;"},
            {"pdf_size", "ALTER TABLE journal_reviews ADD COLUMN pdf_size INTEGER;"},
            {"pdf_sha256", "ALTER TABLE journal_reviews ADD COLUMN pdf_sha256 TEXT;"},
            {"is_external", "ALTER TABLE journal_reviews ADD COLUMN is_external INTEGER DEFAULT 1;"},
        };
        for (const auto& a : additions)
            if (!existing.contains(QString::fromUtf8(a.column))) c.exec(a.sql);
        c.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256);");
        c.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_path ON journal_reviews (pdf_path);");
        // An earlier build indexed lower(trim(title)) for the title probe; SQLite's lower() knows
        // only ASCII, so the probe now uses the title_folds table instead.
        c.exec("DROP INDEX IF EXISTS ix_journal_reviews_title_probe;");
        // The index cannot be built while two rows share a hash. That failure is caught on its
        // own, so such a library still opens, only without the guard against duplicates. Where the
        // index exists, inserting a hash already stored fails. NULL hashes are left out and may
        // repeat.
        try {
            c.exec(
                "CREATE UNIQUE INDEX IF NOT EXISTS uq_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256) "
                "WHERE pdf_sha256 IS NOT NULL;");
        } catch (const std::exception&) {
            logging::debug(QStringLiteral("Partial unique index on pdf_sha256 not created (OK)."));
        }
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed ensuring SQLite columns/indexes for PR-03/Bonus"), e);
    }
}

// The title probe's look-up table: each record's trimmed title under full case folding, kept by
// triggers for every writer. SQLite folds printable ASCII itself (lower() is the full folding
// there); any other title gets NULL from the triggers and its folding from the store, or, when
// another program wrote it, is folded at the probe.
constexpr const char* ASCII_FOLD_SQL = "CASE WHEN %1 GLOB '*[^ -~]*' THEN NULL ELSE lower(trim(%1)) END";

// Asked at each title search, because ensure_title_folds may have failed and left no table.
bool title_folds_present(Connection& c)
{
    Statement s = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'title_folds'");
    return s.step();
}

// Brings title_folds in line with journal_reviews in one immediate transaction, so table, triggers
// and contents appear together or not at all. Rows without a record go first, then missing rows
// are added, then the NULL foldings are computed here. It needs ix_journal_reviews_id to exist,
// since a query with INDEXED BY fails without the index it names.
void ensure_title_folds(Connection& c)
{
    // The same expression serves the triggers (NEW.title) and the filling of missing rows (title).
    // " Deep Work" becomes "deep work"; "Über" holds a character outside the range from space to
    // tilde and becomes NULL.
    const QString fold_new = QString::fromUtf8(ASCII_FOLD_SQL).arg(QStringLiteral("NEW.title"));
    const QString fold_row = QString::fromUtf8(ASCII_FOLD_SQL).arg(QStringLiteral("title"));
    try {
        sqlite_db::Transaction tx(c, sqlite_db::Begin::Immediate);
        c.exec("CREATE TABLE IF NOT EXISTS title_folds (id INTEGER PRIMARY KEY, folded TEXT)");
        c.exec("CREATE INDEX IF NOT EXISTS ix_title_folds_folded ON title_folds (folded)");
        c.prepare(QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_title_folds_insert AFTER INSERT ON journal_reviews BEGIN "
                                 "INSERT OR REPLACE INTO title_folds (id, folded) VALUES (NEW.id, %1); END")
                      .arg(fold_new))
            .run();
        // The old row is deleted first, so a changed id leaves no stale folding behind. Only
        // updates that name id or title fire the trigger; setting a flag does not.
        c.prepare(QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_title_folds_update AFTER UPDATE OF id, title ON "
                                 "journal_reviews BEGIN DELETE FROM title_folds WHERE id = OLD.id; "
                                 "INSERT OR REPLACE INTO title_folds (id, folded) VALUES (NEW.id, %1); END")
                      .arg(fold_new))
            .run();
        c.exec(
            "CREATE TRIGGER IF NOT EXISTS tr_title_folds_delete AFTER DELETE ON journal_reviews BEGIN "
            "DELETE FROM title_folds WHERE id = OLD.id; END");
        // Both look-ups read the small id and title indexes, never the records themselves, and
        // fold only titles that have no folding yet: at every start, on a large library too.
        c.exec(
            "DELETE FROM title_folds WHERE NOT EXISTS (SELECT 1 FROM journal_reviews r INDEXED BY "
            "ix_journal_reviews_id WHERE r.id = title_folds.id)");
        c.prepare(QStringLiteral("INSERT INTO title_folds (id, folded) SELECT id, %1 FROM journal_reviews "
                                 "WHERE id NOT IN (SELECT id FROM title_folds)")
                      .arg(fold_row))
            .run();
        // The titles are collected before any is updated, because the updates change the very
        // column this query filters on.
        QList<QPair<qint64, QString>> pending;
        {
            Statement s = c.prepare(
                "SELECT f.id, r.title FROM title_folds f JOIN journal_reviews r ON r.id = f.id WHERE f.folded IS NULL");
            while (s.step()) pending.append({s.int64(0), s.text(1)});
        }
        Statement update = c.prepare("UPDATE title_folds SET folded = ? WHERE id = ?");
        for (const auto& [id, title] : pending) {
            // This is the same trimming and folding that get_review_by_title applies to its probe;
            // if the two differed, the look-up would miss titles.
            update.bind_text(1, text_util::casefold(title.trimmed())).bind_int(2, id);
            update.run();
            update.reset();
        }
        tx.commit();
    } catch (const std::exception& e) {
        // The probe then compares every title itself; slower, still correct.
        logging::error_with_trace(QStringLiteral("Failed preparing the title look-up"), e);
    }
}

bool is_ascii(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// These are the ASCII characters that QString::trimmed() strips too, so comparing in place gives
// the same result as trimming a QString.
bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether an ASCII title, trimmed and lower-cased (which is its full case folding), equals the
// folded ASCII probe; compared in place, as most titles are ASCII.
bool ascii_title_matches(QByteArrayView title, QByteArrayView folded_probe)
{
    qsizetype begin = 0;
    qsizetype end = title.size();
    while (begin < end && is_ascii_space(title[begin])) ++begin;
    while (end > begin && is_ascii_space(title[end - 1])) --end;
    // Equal lengths also keep both indexes below in range. For "  Deep Work" begin is 2 and end is
    // 11, which leaves 9 characters, as many as in the probe "deep work".
    if (end - begin != folded_probe.size()) return false;
    for (qsizetype i = 0; i < folded_probe.size(); ++i) {
        char c = title[begin + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != folded_probe[i]) return false;
    }
    return true;
}

}  // namespace

namespace detail {

// The numbers are positions in SELECT_COLUMNS, so a statement passed here must deliver those
// columns in that order, and a change to the list has to be made here too.
JournalReview read_row(const Statement& s)
{
    JournalReview r;
    r.id = s.int64(0);
    r.title = s.text(1);
    r.authors = s.text(2);
    r.year = s.text(3);
    r.journal = s.text(4);
    r.reference = s.text(5);
    r.summary = s.text(6);
    r.identified_research_gaps = s.text(7);
    r.research_problem = s.text(8);
    r.theories_frameworks = s.text(9);
    r.key_constructs_concepts = s.text(10);
    r.methodology = s.text(11);
    r.key_findings = s.text(12);
    // NULL counts as not flagged here, while a NULL is_external below counts as true; both agree
    // with the defaults of the table.
    r.flagged = !s.is_null(13) && s.int64(13) != 0;
    r.pdf_data = s.blob(14);
    r.pdf_path = s.text(15);
    r.pdf_size = s.opt_int64(16);
    r.pdf_sha256 = s.text(17);
    r.is_external = s.is_null(18) || s.int64(18) != 0;
    return r;
}

// Runs on the caller's connection, so the read belongs to the caller's unit of work. An unknown id
// gives an empty result and no error.
std::optional<JournalReview> fetch_by_id(Connection& c, qint64 id)
{
    Statement s = c.prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE id = ?"));
    s.bind_int(1, id);
    if (!s.step()) return std::nullopt;
    return read_row(s);
}

// Refuses a field map before any SQL is built from it. An unknown name or "id" throws
// std::invalid_argument; a missing or null title or authors throws DatabaseError with the text
// SQLite would use.
void check_field_map(const FieldMap& fields)
{
    bool has_title = false;
    bool has_authors = false;
    for (const auto& [key, value] : fields) {
        if (!COLUMNS.contains(key) || key == u"id")
            throw std::invalid_argument(("'" + key + "' is an invalid keyword argument for JournalReview").toStdString());
        if (key == u"title") has_title = !value.isNull();
        if (key == u"authors") has_authors = !value.isNull();
    }
    if (!has_title) throw DatabaseError("NOT NULL constraint failed: journal_reviews.title");
    if (!has_authors) throw DatabaseError("NOT NULL constraint failed: journal_reviews.authors");
}

// Inserts one record and returns its id. The caller owns the transaction: nothing is kept until it
// commits, and errors in the fields or the insert are thrown to it.
qint64 insert_record(Connection& c, const FieldMap& fields)
{
    check_field_map(fields);
    QStringList names;
    QList<QVariant> values;
    bool has_flagged = false;
    bool has_external = false;
    for (const auto& [key, value] : fields) {
        names << key;
        values << value;
        has_flagged |= key == u"flagged";
        has_external |= key == u"is_external";
    }
    // The default is added only when the key is absent; a value given by the caller stays as it
    // is. The same holds for is_external.
    if (!has_flagged) {
        names << QStringLiteral("flagged");
        values << QVariant(false);
    }
    if (!has_external) {
        names << QStringLiteral("is_external");
        values << QVariant(true);
    }
    // One mark per name: a map with just title and authors ends up with four columns and "?, ?, ?,
    // ?". Names and values grow in step, so values[i] belongs to names[i], and binding counts from
    // 1.
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
    Statement s = c.prepare(QStringLiteral("INSERT INTO journal_reviews (") + names.join(QStringLiteral(", ")) +
                            QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + u')');
    for (qsizetype i = 0; i < values.size(); ++i) s.bind(int(i + 1), values[i]);
    s.run();
    // The insert trigger also writes a row to title_folds, but SQLite restores this value when a
    // trigger ends, so it is the id of the new record.
    const qint64 id = c.last_insert_rowid();
    const QString title = field_title(fields);
    const QByteArray title_utf8 = title.toUtf8();
    // The range must match the one in ASCII_FOLD_SQL, so that exactly the titles the trigger left
    // at NULL are folded here. Bytes of a non-ASCII character fail the test whether char is signed
    // or not.
    bool printable_ascii = true;
    for (const char ch : title_utf8) printable_ascii &= ch >= ' ' && ch <= '~';
    if (!printable_ascii) {
        // The trigger left NULL for a title SQLite cannot fold; the store folds it here.
        try {
            Statement fold = c.prepare("UPDATE title_folds SET folded = ? WHERE id = ?");
            fold.bind_text(1, text_util::casefold(title.trimmed())).bind_int(2, id);
            fold.run();
        } catch (const DatabaseError& e) {
            // Without the table the probe folds every title itself; the record is stored all the same.
            logging::debug(logging::fmt("Title folding not stored for ID %s: %s", id, QString::fromUtf8(e.what())));
        }
    }
    return id;
}

QString field_title(const FieldMap& fields)
{
    return fields.value(QStringLiteral("title")).toString();
}

// SQLite compares the text by bytes here, so "Zhang" sorts before "adams", and records without a
// year come first within the same authors.
QList<JournalReview> all_by_author_year()
{
    UnitOfWork uow;
    QList<JournalReview> out;
    Statement s = uow->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" ORDER BY authors ASC, year ASC"));
    while (s.step()) out.append(read_row(s));
    uow.commit();
    return out;
}

// Reads everything in a single unit of work. The count only reserves space; the loop below decides
// how many records are returned.
QList<JournalReview> read_all_on_one_connection()
{
    UnitOfWork uow;
    QList<JournalReview> out;
    {
        Statement count = uow->prepare("SELECT count(*) FROM journal_reviews");
        if (count.step()) out.reserve(count.int64(0));
    }
    Statement s = uow->prepare(SELECT_COLUMNS);
    while (s.step()) out.append(read_row(s));
    uow.commit();
    return out;
}

namespace {

constexpr qint64 RECORDS_PER_RANGE_MIN = 2000;
constexpr int RANGES_MAX = 12;

// Called by read_in_ranges once its threads are joined but before the data version is asked again,
// so a commit made by another connection inside it makes that read count as disturbed.
std::function<void()> g_after_ranges_read;

// SQLite changes this number when another connection commits, not for commits of the connection
// that asks. Two values can be compared only if they come from the same connection.
qint64 data_version(Connection& c)
{
    Statement s = c.prepare("PRAGMA data_version");
    return s.step() ? s.int64(0) : 0;
}

// The records with first <= id < last, in id order, on a connection of its own.
QList<JournalReview> read_range(qint64 first, qint64 last, qint64 expected)
{
    UnitOfWork uow;
    QList<JournalReview> out;
    out.reserve(expected);
    Statement s = uow->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE id >= ? AND id < ?"));
    s.bind_int(1, first).bind_int(2, last);
    while (s.step()) out.append(read_row(s));
    uow.commit();
    return out;
}

}  // namespace

void set_after_ranges_read(std::function<void()> hook)
{
    g_after_ranges_read = std::move(hook);
}

// Reads the library on several threads. An empty optional means that another connection committed
// meanwhile and the caller should read again; an empty list means that there are no records.
// Errors are thrown.
std::optional<QList<JournalReview>> read_in_ranges()
{
    auto c = sqlite_db::connect();
    qint64 count = 0, low = 0, high = 0;
    // Taken before the count and the id limits, so a commit between those and the range reads is
    // noticed as well.
    const qint64 before = data_version(*c);
    {
        sqlite_db::Transaction tx(*c);
        Statement s = c->prepare("SELECT count(*), min(id), max(id) FROM journal_reviews");
        // On an empty table min(id) is NULL; count then stays 0 and the read takes the single
        // connection below.
        if (s.step() && !s.is_null(1)) {
            count = s.int64(0);
            low = s.int64(1);
            high = s.int64(2);
        }
        tx.commit();
    }
    // The smallest of three limits wins: 9000 records on a machine with 8 threads give min(12, 8,
    // 4) = 4 ranges. Below 4000 records the last limit is 1, so no threads are started.
    const int ranges = int(std::min<qint64>(
        {RANGES_MAX, std::max(1, QThread::idealThreadCount()), std::max<qint64>(1, count / RECORDS_PER_RANGE_MIN)}));
    if (ranges < 2) return read_all_on_one_connection();

    // Equal id spans: ids are handed out in order, so gaps from deletions rarely unbalance them.
    const qint64 span = (high - low) / ranges + 1;
    // Sized before the threads start, and each thread writes only the slots of its own index, so
    // no lock is needed.
    std::vector<QList<JournalReview>> parts(static_cast<size_t>(ranges));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(ranges));
    auto run = [&](int i) {
        try {
            // With ids 1 to 9000 and 4 ranges, span is 8999 / 4 + 1 = 2250 and the ranges start at
            // 1, 2251, 4501 and 6751. The last one ends at high + 1 = 9001, which is exclusive, so
            // the highest id is included.
            const qint64 first = low + span * i;
            const qint64 last = i + 1 == ranges ? high + 1 : first + span;
            parts[size_t(i)] = read_range(first, last, count / ranges + 1);
        } catch (...) {
            // An exception that left a std::thread would end the program, so it is stored and
            // thrown again on the calling thread.
            errors[size_t(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(ranges - 1));
    // The calling thread reads range 0 itself, so one thread fewer than there are ranges is
    // started.
    for (int i = 1; i < ranges; ++i) threads.emplace_back(run, i);
    run(0);
    // All threads are joined before an error is thrown again, because destroying a std::thread
    // that can still be joined ends the program. If several ranges failed, the lowest one's error
    // is reported.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    if (g_after_ranges_read) g_after_ranges_read();
    if (data_version(*c) != before) return std::nullopt;

    QList<JournalReview> out;
    qint64 total = 0;
    for (const auto& part : parts) total += part.size();
    out.reserve(total);
    for (auto& part : parts)
        for (JournalReview& r : part) out.append(std::move(r));
    return out;
}

}  // namespace detail

using namespace detail;

// The order matters: the table comes first, ix_journal_reviews_id must exist before
// ensure_title_folds, and the migration precedes both the title table and the page text schema. An
// error in creating the table or the first two indexes reaches the caller.
void init_db()
{
    auto c = sqlite_db::connect();
    c->exec(CREATE_TABLE);
    c->exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_id ON journal_reviews (id)");
    c->exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_title ON journal_reviews (title)");
    migrate(*c);
    ensure_title_folds(*c);
    page_text_store::ensure_schema(*c);
    // Lets go of this connection before the storage recovery starts.
    c.reset();
    _recover_storage();
    logging::info(QStringLiteral("Database initialized successfully."));
}

void dispose_db()
{
    sqlite_db::dispose_engine();
}

// The field check runs inside the try block, so an unknown field name gives false just like a
// database error.
bool save_review(const FieldMap& fields)
{
    try {
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        insert_record(uow.conn(), fields);
        uow.commit();
        logging::info(logging::fmt("Saved review: %s", field_title(fields)));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error saving review"), e);
        return false;
    }
}

QList<JournalReview> get_all_reviews()
{
    // A large library is read in id ranges on several connections at once: the read is bound by
    // text conversion and allocation, not by SQLite's locks. Each range has its own snapshot, so
    // the ranges count as one read only when no other connection committed while they began; the
    // data version, asked before and after, tells. Otherwise the read is repeated, at last on one
    // connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only a disturbed read is repeated; an exception from a range goes straight to the
        // caller.
        const std::optional<QList<JournalReview>> ranges = read_in_ranges();
        if (ranges) return *ranges;
    }
    // One connection reads from a single snapshot, so this result needs no version check, even
    // while others keep writing.
    return read_all_on_one_connection();
}

std::optional<JournalReview> get_review_by_title(const QString& title)
{
    // SQLite's lower() knows only ASCII, so both sides are folded with the same full folding:
    // the stored side ahead of time in title_folds, the probe here.
    const QString probe = text_util::casefold(title.trimmed());
    const QByteArray probe_utf8 = probe.toUtf8();
    const bool probe_ascii = is_ascii(probe_utf8);
    UnitOfWork uow;
    std::optional<qint64> found;
    // Matches can come from two queries and in no fixed order; keeping the lowest id makes the
    // result the same each time.
    auto consider = [&found](qint64 id) {
        if (!found || id < *found) found = id;
    };
    // An ASCII title folds to ASCII, so it can never equal a non-ASCII probe. The reverse does not
    // hold: a title spelt with the ligature "ﬁ" folds to plain "fi", so a non-ASCII title is
    // always folded in full, even for an ASCII probe.
    auto matches = [&](QByteArrayView stored) {
        if (is_ascii(stored)) return probe_ascii && ascii_title_matches(stored, probe_utf8);
        return text_util::casefold(QString::fromUtf8(stored).trimmed()) == probe;
    };
    if (title_folds_present(uow.conn())) {
        Statement hit = uow->prepare("SELECT min(id) FROM title_folds WHERE folded = ?");
        hit.bind_text(1, probe);
        // An aggregate returns a row even without a match; its value is then NULL.
        if (hit.step() && !hit.is_null(0)) consider(hit.int64(0));
        // Titles written by another program since the last start have no folding yet.
        Statement rest = uow->prepare(
            "SELECT f.id, r.title FROM title_folds f JOIN journal_reviews r ON r.id = f.id WHERE f.folded IS NULL");
        while (rest.step())
            if (matches(rest.utf8_view(1))) consider(rest.int64(0));
    } else {
        // No look-up table (its creation failed): every title is compared here, reading only
        // the title index.
        Statement s = uow->prepare("SELECT id, title FROM journal_reviews");
        while (s.step())
            if (matches(s.utf8_view(1))) consider(s.int64(0));
    }
    std::optional<JournalReview> out;
    if (found) out = fetch_by_id(uow.conn(), *found);
    uow.commit();
    return out;
}

// The comparison is exact, so the digest has to be in the stored spelling, upper or lower case
// included. Without the unique index several rows may share a hash, and which of them is returned
// is then not fixed.
std::optional<JournalReview> get_review_by_sha256(const QString& digest)
{
    UnitOfWork uow;
    Statement s = uow->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE pdf_sha256 = ? LIMIT 1"));
    s.bind_text(1, digest);
    std::optional<JournalReview> out;
    if (s.step()) out = read_row(s);
    uow.commit();
    return out;
}

std::optional<JournalReview> get_review_by_id(qint64 id)
{
    UnitOfWork uow;
    auto out = fetch_by_id(uow.conn(), id);
    uow.commit();
    return out;
}

QList<QPair<qint64, QString>> get_legacy_blob_digests()
{
    UnitOfWork uow;
    QList<QPair<qint64, QString>> out;
    Statement s =
        uow->prepare("SELECT id, pdf_data FROM journal_reviews WHERE pdf_data IS NOT NULL AND length(pdf_data) > 0");
    while (s.step()) {
        // One PDF is held at a time and only its digest is kept. toHex() writes lower-case digits,
        // the same form hash_file gives.
        const QByteArray bytes = s.blob(1);
        out.append({s.int64(0), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())});
    }
    uow.commit();
    return out;
}

bool update_flag_status(qint64 id, bool flag)
{
    try {
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        // An UPDATE that matches no row is no error in SQLite, so the record is looked up first to
        // return false for an unknown id. The immediate transaction keeps other writers out
        // between the check and the update.
        if (!fetch_by_id(uow.conn(), id)) return false;
        Statement s = uow->prepare("UPDATE journal_reviews SET flagged = ? WHERE id = ?");
        s.bind_int(1, flag ? 1 : 0).bind_int(2, id);
        s.run();
        uow.commit();
        logging::info(logging::fmt("Updated flag status for ID %s → %s", id, flag));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error updating flag status for ID %s", id), e);
        return false;
    }
}

// Succeeds on an empty table too. The title trigger watches only id and title, so this does not
// rewrite title_folds.
bool unflag_all_reviews()
{
    try {
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        uow->exec("UPDATE journal_reviews SET flagged = 0");
        uow.commit();
        logging::info(QStringLiteral("All reviews unflagged"));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error unflagging all reviews"), e);
        return false;
    }
}

}  // namespace db_handler
