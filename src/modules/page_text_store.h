#pragma once
// The text of every stored article's PDF, one row per page, beside the records in the same
// database, with an SQLite FTS5 index over it.
//
//   page_texts        one row per page that has text: article_id, page (1-based), text
//   page_texts_fts    FTS5 index with page_texts as its external content (the text is stored
//                     once), tokenizer unicode61 with diacritics removed; kept by triggers
//   page_text_docs    one row per record whose PDF has been read: its digest, page count,
//                     pages with text and whether it had text at all. A record with a PDF and
//                     no row here is waiting to be indexed.
//
// Triggers on journal_reviews remove a record's pages and its document row when the record
// is deleted or its PDF changes, in the statement that does it; the store's save and attach
// paths then write the new pages in the same unit of work. So no page of a PDF outlives its
// record's claim on that PDF, whatever program wrote the record.
#include "modules/pdf_pages.h"
#include "modules/sqlite_db.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

class QThread;

namespace page_text_store {

// A page's text is cut to this many bytes of UTF-8 (with a log line) before it is stored.
inline constexpr qsizetype MAX_PAGE_BYTES = 1024 * 1024;

// What reading a record's PDF gave.
enum class TextState { text = 0, no_text = 1, unreadable = 2 };

// A query the index cannot run; what() is one line for the user.
class QueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DatabaseError with a message naming FTS5 when the SQLite library has no FTS5. Called
// first at start-up, it also sets SQLite up for searching on several threads at once.
void check_fts5();
// Creates whatever of the tables, the index and the triggers is missing (init_db calls it);
// throws DatabaseError.
void ensure_schema(sqlite_db::Connection& c);

// In the caller's unit of work: the record's pages become `pages` (one entry per page of its
// PDF, in order) and its document row notes `pdf_sha256`. Pages without a letter or digit
// are not stored.
void replace_pages(sqlite_db::Connection& c, qint64 article_id, const QStringList& pages, const QString& pdf_sha256 = {});
// In the caller's unit of work: the record's PDF could not be read; it counts as done.
void mark_unreadable(sqlite_db::Connection& c, qint64 article_id, const QString& pdf_sha256 = {});
// In the caller's unit of work: the result of reading the record's PDF, stored as one of the two
// above (a failed read logged as a warning with `reason`).
void store_read(sqlite_db::Connection& c, qint64 article_id, const pdf_pages::Pages& read, const QString& pdf_sha256);
// In the caller's unit of work: the record's pages and document row go.
void remove_pages(sqlite_db::Connection& c, qint64 article_id);

// The page texts of a record, one entry per page of its PDF (pages without text empty);
// empty when its PDF has not been read. Throws DatabaseError.
QStringList pages_of(qint64 article_id);
// The document row of a record: absent when its PDF has not been read.
std::optional<TextState> state_of(qint64 article_id);

// A stretch of a snippet to highlight, in UTF-16 units of Hit::snippet.
struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const Span&) const = default;
};

struct Hit {
    qint64 article_id = 0;
    int page = 0;  // 1-based
    double rank = 0;  // BM25 as SQLite gives it: lower is better
    QString snippet;  // plain text on one line, "…" where it was cut
    QList<Span> spans;  // the matched words in the snippet
};

// The best `limit` pages for a query, best first. The query takes words (every one must occur),
// "quoted phrases", prefix* and AND, OR, NOT (upper case) with brackets; case and diacritics do
// not matter. Throws QueryError for a query that cannot run, DatabaseError otherwise.
QList<Hit> search(const QString& query, int limit = 50);
// Every record with a page that matches the query, in no particular order. Throws as search().
QList<qint64> matching_articles(const QString& query);

struct Counts {
    qint64 with_pdf = 0;    // records that have a PDF
    qint64 with_text = 0;   // ... whose PDF's text is stored
    qint64 no_text = 0;     // ... whose PDF has no text (a scan)
    qint64 unreadable = 0;  // ... whose PDF could not be read
    qint64 pending = 0;     // ... not read yet
    qint64 pages = 0;       // pages with text in the index
    qint64 done() const { return with_text + no_text + unreadable; }
};
// Throws DatabaseError.
Counts status_counts();

// Records with a PDF that has not been read yet, newest first.
QList<qint64> pending_records();

enum class IndexOutcome { stored, no_text, unreadable, skipped, stopped };
// Reads the PDF of one waiting record and stores its pages in one unit of work. Skipped when
// the record is gone, has no PDF, is done already or got another PDF meanwhile; stopped when
// `stop` asked to end (nothing is written). Throws DatabaseError.
IndexOutcome index_record(qint64 article_id, const pdf_pages::StopCheck& stop = {});

// Indexes every waiting record on a thread of its own at the lowest priority, one record per
// unit of work, so a kill loses at most the record in hand and the next run goes on from there.
class BackgroundIndexer : public QObject {
    Q_OBJECT
public:
    explicit BackgroundIndexer(QObject* parent = nullptr);
    ~BackgroundIndexer() override;  // stops and waits

    // Starts a run unless one is running.
    void start();
    // Asks the run to end and waits for it.
    void stop();
    bool running() const;

Q_SIGNALS:
    // Records done of all records with a PDF; emitted from the indexing thread.
    void progress(qint64 done, qint64 total);
    // The run ended: `completed` when nothing is left waiting.
    void finished(bool completed);

private:
    void _run();

    QThread* thread_ = nullptr;
    std::atomic_bool stop_{false};
};

// internal
// The user's query as an FTS5 expression: every word and phrase quoted (so punctuation is no
// syntax and no column filter), prefix stars kept, juxtaposed terms joined by an explicit AND
// (so NOT binds tighter, as users read it); empty when nothing searchable is left.
// Throws QueryError with a one-line explanation.
QString _fts_query(const QString& query);
// A snippet from snippet() with its marker characters, as plain text and spans: white space
// runs made single spaces, the markers removed.
Hit _parse_snippet(const QString& marked);
// search() in `ranges` rowid ranges searched at once (0: as many as the index's size calls for).
QList<Hit> _search(const QString& query, int limit, int ranges);
// For each page matching the query: its rowid, the rank search() gives it and FTS5's own bm25().
struct RankCheck {
    qint64 rowid;
    double rank;
    double bm25;
};
QList<RankCheck> _rank_check(const QString& query);
// The text as stored: markers and NUL replaced, cut to MAX_PAGE_BYTES at a character boundary.
QString _clean_page(const QString& text, bool* cut = nullptr);

}  // namespace page_text_store
