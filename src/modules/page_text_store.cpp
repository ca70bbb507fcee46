#include "modules/page_text_store.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/logging.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using sqlite_db::Begin;
using sqlite_db::Connection;
using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace page_text_store {

namespace {

// snippet() puts these around each matched word. They are Unicode noncharacters, which no
// text is meant to carry; the store replaces them in page texts, so they mark nothing else.
constexpr char16_t MARK_OPEN = 0xFDD0;
constexpr char16_t MARK_CLOSE = 0xFDD1;
constexpr int SNIPPET_TOKENS = 20;

const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS page_texts (\n"
    "\tid INTEGER PRIMARY KEY, \n"
    "\tarticle_id INTEGER NOT NULL, \n"
    "\tpage INTEGER NOT NULL, \n"
    "\ttext TEXT NOT NULL\n"
    ")",
    "CREATE UNIQUE INDEX IF NOT EXISTS ix_page_texts_article_page ON page_texts (article_id, page)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS page_texts_fts USING fts5(text, content='page_texts', content_rowid='id', "
    "tokenize='unicode61 remove_diacritics 2')",
    "CREATE TRIGGER IF NOT EXISTS tr_page_texts_insert AFTER INSERT ON page_texts BEGIN "
    "INSERT INTO page_texts_fts (rowid, text) VALUES (NEW.id, NEW.text); END",
    "CREATE TRIGGER IF NOT EXISTS tr_page_texts_delete AFTER DELETE ON page_texts BEGIN "
    "INSERT INTO page_texts_fts (page_texts_fts, rowid, text) VALUES ('delete', OLD.id, OLD.text); END",
    "CREATE TRIGGER IF NOT EXISTS tr_page_texts_update AFTER UPDATE ON page_texts BEGIN "
    "INSERT INTO page_texts_fts (page_texts_fts, rowid, text) VALUES ('delete', OLD.id, OLD.text); "
    "INSERT INTO page_texts_fts (rowid, text) VALUES (NEW.id, NEW.text); END",
    "CREATE TABLE IF NOT EXISTS page_text_docs (\n"
    "\tarticle_id INTEGER PRIMARY KEY, \n"
    "\tpdf_sha256 TEXT, \n"
    "\tpage_count INTEGER NOT NULL, \n"
    "\ttext_pages INTEGER NOT NULL, \n"
    "\tstate INTEGER NOT NULL\n"
    ")",
    // A record's pages go with the record, and with its PDF when that changes or goes.
    "CREATE TRIGGER IF NOT EXISTS tr_page_texts_record_delete AFTER DELETE ON journal_reviews BEGIN "
    "DELETE FROM page_texts WHERE article_id = OLD.id; "
    "DELETE FROM page_text_docs WHERE article_id = OLD.id; END",
    "CREATE TRIGGER IF NOT EXISTS tr_page_texts_record_pdf AFTER UPDATE OF id, pdf_path, pdf_sha256, pdf_data "
    "ON journal_reviews WHEN OLD.id IS NOT NEW.id OR OLD.pdf_path IS NOT NEW.pdf_path "
    "OR OLD.pdf_sha256 IS NOT NEW.pdf_sha256 OR OLD.pdf_data IS NOT NEW.pdf_data BEGIN "
    "DELETE FROM page_texts WHERE article_id = OLD.id; "
    "DELETE FROM page_text_docs WHERE article_id = OLD.id; END",
};

constexpr const char* HAS_PDF = "((r.pdf_path IS NOT NULL AND r.pdf_path <> '') OR length(r.pdf_data) > 0)";

QVariant text_or_null(const QString& s)
{
    return s.isEmpty() ? QVariant() : QVariant(s);
}

bool has_word_character(const QString& text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

void write_doc_row(Connection& c, qint64 article_id, const QString& pdf_sha256, qsizetype page_count, qsizetype text_pages,
                   TextState state)
{
    Statement s = c.prepare(
        "INSERT OR REPLACE INTO page_text_docs (article_id, pdf_sha256, page_count, text_pages, state) "
        "VALUES (?, ?, ?, ?, ?)");
    s.bind_int(1, article_id).bind(2, text_or_null(pdf_sha256)).bind_int(3, page_count).bind_int(4, text_pages);
    s.bind_int(5, int(state));
    s.run();
}

// FTS5 reports a query it cannot parse in words of its own; the user gets one line of ours.
bool is_query_error(const DatabaseError& e)
{
    const QString message = QString::fromUtf8(e.what());
    return message.contains(QStringLiteral("fts5:")) || message.contains(QStringLiteral("no such column")) ||
           message.contains(QStringLiteral("unknown special query"));
}

QString group_digits(qint64 n)
{
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return english.toString(n);
}

// ---- the query language ------------------------------------------------------------------

struct Token {
    enum Kind { term, op, open, close } kind = term;
    QString text;  // a term's words, or the operator
    bool prefix = false;
};

bool is_query_space(QChar c)
{
    return c.isSpace();
}

QString quoted(const QString& words, bool prefix)
{
    QString out = u'"' + QString(words).replace(u'"', QStringLiteral("\"\"")) + u'"';
    if (prefix) out += u'*';
    return out;
}

QList<Token> tokenise(const QString& query)
{
    QList<Token> out;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        const QChar c = query[i];
        if (is_query_space(c)) {
            ++i;
        } else if (c == u'"') {
            const qsizetype end = query.indexOf(u'"', i + 1);
            if (end < 0) throw QueryError("A quotation mark is not closed: add the closing \".");
            Token t;
            t.text = query.mid(i + 1, end - i - 1);
            i = end + 1;
            while (i < n && query[i] == u'*') {
                t.prefix = true;
                ++i;
            }
            if (has_word_character(t.text)) out.append(t);
        } else if (c == u'(' || c == u')') {
            Token t;
            t.kind = c == u'(' ? Token::open : Token::close;
            t.text = c;
            out.append(t);
            ++i;
        } else {
            qsizetype end = i;
            while (end < n && !is_query_space(query[end]) && query[end] != u'"' && query[end] != u'(' &&
                   query[end] != u')')
                ++end;
            QString word = query.mid(i, end - i);
            i = end;
            Token t;
            if (word == u"AND" || word == u"OR" || word == u"NOT") {
                t.kind = Token::op;
                t.text = word;
                out.append(t);
                continue;
            }
            while (word.endsWith(u'*')) {
                word.chop(1);
                t.prefix = true;
            }
            if (t.prefix && !has_word_character(word))
                throw QueryError("A * must end the beginning of a word, as in psycholog*.");
            t.text = word;
            if (has_word_character(word)) out.append(t);
        }
    }
    return out;
}

}  // namespace

QString _fts_query(const QString& query)
{
    const QList<Token> tokens = tokenise(query);
    QStringList out;
    bool want_operand = true;  // at the start, after an operator and after "("
    int depth = 0;
    const Token* previous = nullptr;
    for (const Token& t : tokens) {
        switch (t.kind) {
            case Token::term:
            case Token::open:
                // Terms side by side must all occur: an explicit AND, which also makes NOT bind
                // to the one term after it.
                if (!want_operand) out << QStringLiteral("AND");
                if (t.kind == Token::term) {
                    out << quoted(t.text, t.prefix);
                    want_operand = false;
                } else {
                    out << QStringLiteral("(");
                    ++depth;
                    want_operand = true;
                }
                break;
            case Token::close:
                if (depth == 0) throw QueryError("A closing bracket has no opening bracket.");
                if (previous && previous->kind == Token::open)
                    throw QueryError("A pair of brackets holds nothing to search for.");
                if (want_operand)
                    throw QueryError(("\"" + previous->text + "\" needs a word or phrase after it.").toStdString());
                out << QStringLiteral(")");
                --depth;
                break;
            case Token::op:
                if (want_operand) {
                    if (t.text == u"NOT")
                        throw QueryError("NOT needs a word or phrase before it, as in trust NOT teams.");
                    throw QueryError(("\"" + t.text + "\" needs a word or phrase before it.").toStdString());
                }
                out << t.text;
                want_operand = true;
                break;
        }
        previous = &t;
    }
    if (previous && previous->kind == Token::op)
        throw QueryError(("\"" + previous->text + "\" needs a word or phrase after it.").toStdString());
    if (depth > 0) throw QueryError("A bracket is not closed: add the closing ).");
    return out.join(u' ');
}

Hit _parse_snippet(const QString& marked)
{
    Hit hit;
    QString& out = hit.snippet;
    out.reserve(marked.size());
    qsizetype open_at = -1;
    bool pending_space = false;
    for (const QChar c : marked) {
        if (c == QChar(MARK_OPEN)) {
            if (pending_space && !out.isEmpty()) out += u' ';
            pending_space = false;
            open_at = out.size();
        } else if (c == QChar(MARK_CLOSE)) {
            if (open_at >= 0 && out.size() > open_at) hit.spans.append({open_at, out.size() - open_at});
            open_at = -1;
        } else if (c.isSpace()) {
            pending_space = true;
        } else {
            if (pending_space && !out.isEmpty()) out += u' ';
            pending_space = false;
            out += c;
        }
    }
    return hit;
}

QString _clean_page(const QString& text, bool* cut)
{
    QString clean = text;
    for (QChar& c : clean) {
        if (c == QChar(MARK_OPEN) || c == QChar(MARK_CLOSE)) c = QChar(QChar::ReplacementCharacter);
        else if (c == QChar(u'\0')) c = QChar(u' ');
    }
    if (cut) *cut = false;
    // Cheap test first: a page within the limit in UTF-16 units may still be over it in UTF-8.
    if (clean.size() * 3 <= MAX_PAGE_BYTES) return clean;
    QByteArray utf8 = clean.toUtf8();
    if (utf8.size() <= MAX_PAGE_BYTES) return clean;
    qsizetype end = MAX_PAGE_BYTES;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;  // not inside a character
    utf8.truncate(end);
    if (cut) *cut = true;
    return QString::fromUtf8(utf8);
}

void check_fts5()
{
    // Start-up calls this before any other use of SQLite, which is when SQLite can still be set
    // up: without memory statistics. Nothing reads them, and keeping them takes one process-wide
    // lock for every allocation of every connection, which would serialise the search's ranges on
    // their threads. Later calls are refused by SQLite, harmlessly.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    try {
        Connection probe(QStringLiteral(":memory:"));
        probe.exec("CREATE VIRTUAL TABLE temp.fts5_probe USING fts5(text)");
    } catch (const DatabaseError& e) {
        throw DatabaseError(
            ("The SQLite library has no FTS5 (its full-text search), which Quenmira needs to search the PDFs: " +
             QString::fromUtf8(e.what()))
                .toStdString());
    }
}

void ensure_schema(Connection& c)
{
    sqlite_db::Transaction tx(c, Begin::Immediate);
    for (const char* sql : SCHEMA) c.exec(sql);
    // FTS5 merges every segment of a level at once when the level holds 16 ("crisis merge"):
    // on a large index that holds the write lock for a tenth of a second and more, which the
    // library window's writes would wait for. The gradual merging after each write keeps the
    // levels short by itself, so that point is put far off.
    bool crisis_set = false;
    {
        Statement s = c.prepare("SELECT 1 FROM page_texts_fts_config WHERE k = 'crisismerge'");
        crisis_set = s.step();
    }
    if (!crisis_set) c.exec("INSERT INTO page_texts_fts (page_texts_fts, rank) VALUES ('crisismerge', 64)");
    tx.commit();
}

void replace_pages(Connection& c, qint64 article_id, const QStringList& pages, const QString& pdf_sha256)
{
    remove_pages(c, article_id);
    Statement insert = c.prepare("INSERT INTO page_texts (article_id, page, text) VALUES (?, ?, ?)");
    qsizetype text_pages = 0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        bool cut = false;
        const QString text = _clean_page(pages[i], &cut);
        if (cut)
            logging::warning(logging::fmt(
                "Page %s of the PDF of record ID %s holds more than 1 MB of text; it was cut to 1 MB", i + 1, article_id));
        if (!has_word_character(text)) continue;
        insert.bind_int(1, article_id).bind_int(2, i + 1).bind_text(3, text);
        insert.run();
        insert.reset();
        ++text_pages;
    }
    write_doc_row(c, article_id, pdf_sha256, pages.size(), text_pages,
                  text_pages > 0 ? TextState::text : TextState::no_text);
}

void mark_unreadable(Connection& c, qint64 article_id, const QString& pdf_sha256)
{
    remove_pages(c, article_id);
    write_doc_row(c, article_id, pdf_sha256, 0, 0, TextState::unreadable);
}

void store_read(Connection& c, qint64 article_id, const pdf_pages::Pages& read, const QString& pdf_sha256)
{
    if (read.ok()) {
        replace_pages(c, article_id, read.pages, pdf_sha256);
        return;
    }
    logging::warning(logging::fmt("The text of the PDF of record ID %s could not be read for the search: %s", article_id,
                                  read.message));
    mark_unreadable(c, article_id, pdf_sha256);
}

void remove_pages(Connection& c, qint64 article_id)
{
    c.prepare("DELETE FROM page_texts WHERE article_id = ?").bind_int(1, article_id).run();
    c.prepare("DELETE FROM page_text_docs WHERE article_id = ?").bind_int(1, article_id).run();
}

QStringList pages_of(qint64 article_id)
{
    UnitOfWork uow;
    QStringList out;
    {
        Statement doc = uow->prepare("SELECT page_count FROM page_text_docs WHERE article_id = ?");
        doc.bind_int(1, article_id);
        if (!doc.step()) return out;
        const qint64 count = doc.int64(0);
        out.reserve(count);
        for (qint64 i = 0; i < count; ++i) out.append(QString());
    }
    Statement s = uow->prepare("SELECT page, text FROM page_texts WHERE article_id = ? ORDER BY page");
    s.bind_int(1, article_id);
    while (s.step()) {
        const qint64 page = s.int64(0);
        if (page >= 1 && page <= out.size()) out[page - 1] = s.text(1);
    }
    uow.commit();
    return out;
}

std::optional<TextState> state_of(qint64 article_id)
{
    UnitOfWork uow;
    Statement s = uow->prepare("SELECT state FROM page_text_docs WHERE article_id = ?");
    s.bind_int(1, article_id);
    std::optional<TextState> out;
    if (s.step()) out = TextState(s.int64(0));
    uow.commit();
    return out;
}

namespace {

// A large index is searched in rowid ranges on several connections at once: ranking (BM25 for
// every matching page) is what takes the time, and each range ranks its own pages with the
// same whole-index statistics, so the best of the ranges' best are the best overall.
constexpr qint64 PAGES_PER_RANGE_MIN = 20000;
constexpr int RANGES_MAX = 8;

const char* const QUERY_ERROR =
    "The search could not be understood; check its quotation marks, brackets and AND, OR, NOT.";

// Runs job(0) .. job(n - 1) on n threads, this one among them; the first failure is thrown here.
template <class Job>
void run_on_threads(int n, const Job& job)
{
    std::vector<std::exception_ptr> errors(static_cast<size_t>(n));
    auto guarded = [&](int i) {
        try {
            job(i);
        } catch (...) {
            errors[size_t(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(n - 1));
    for (int i = 1; i < n; ++i) threads.emplace_back(guarded, i);
    guarded(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

void bind_snippet_marks(Statement& s)
{
    s.bind_text(1, QString(QChar(MARK_OPEN))).bind_text(2, QString(QChar(MARK_CLOSE)));
    s.bind_text(3, QStringLiteral("…")).bind_int(4, SNIPPET_TOKENS);
}

// Columns: article id, page, rank (as text with all its digits), marked snippet.
Hit read_hit(const Statement& s)
{
    Hit hit = _parse_snippet(s.text(3));
    hit.article_id = s.int64(0);
    hit.page = int(s.int64(1));
    hit.rank = s.text(2).toDouble();
    return hit;
}

struct Ranked {
    double rank;
    qint64 rowid;
};

// ---- ranking ---------------------------------------------------------------------------------
//
// BM25 exactly as FTS5's bm25() computes it (k1 1.2, b 0.75, the same IDF and average length),
// but with each page's length in tokens taken from memory. bm25() asks the index's docsize table
// for it with one statement per matching page, which is most of a query's time when tens of
// thousands of pages match. The lengths are read once into a table by rowid and read again
// whenever the index changed: its averages record (rowid 1 of the data table: the number of
// pages and tokens) and its structure record (rowid 10: the segments) change with every write.

constexpr const char* RANK_FUNCTION = "quenmira_bm25";

struct PageLengths {
    QString database;
    QByteArray stamp;
    std::vector<quint32> by_rowid;  // 0: not known, ask the index
};

QByteArray index_stamp(Connection& c)
{
    Statement s = c.prepare("SELECT id, block FROM page_texts_fts_data WHERE id IN (1, 10) ORDER BY id");
    QByteArray stamp;
    while (s.step()) stamp += QByteArray::number(s.int64(0)) + ':' + s.blob(1).toHex() + ';';
    return stamp;
}

// The first of SQLite's variable-length integers in `p` (as the docsize table keeps each page's
// token count); false when the bytes end first.
bool read_varint(const unsigned char* p, qsizetype n, quint64* out)
{
    quint64 v = 0;
    for (qsizetype i = 0; i < n && i < 9; ++i) {
        if (i == 8) {
            *out = (v << 8) | p[i];
            return true;
        }
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            *out = v;
            return true;
        }
    }
    return false;
}

std::mutex g_lengths_lock;
std::shared_ptr<const PageLengths> g_lengths;

// The page lengths for the database as it is now, read again when it changed.
std::shared_ptr<const PageLengths> page_lengths(Connection& c)
{
    const QString database = config::DB_PATH();
    const QByteArray stamp = index_stamp(c);
    std::lock_guard<std::mutex> lock(g_lengths_lock);
    if (g_lengths && g_lengths->database == database && g_lengths->stamp == stamp) return g_lengths;
    auto lengths = std::make_shared<PageLengths>();
    lengths->database = database;
    lengths->stamp = stamp;
    Statement s = c.prepare("SELECT id, sz FROM page_texts_fts_docsize ORDER BY id");
    while (s.step()) {
        const qint64 id = s.int64(0);
        const QByteArrayView sz = s.utf8_view(1);
        quint64 tokens = 0;
        if (id < 0 || id > (qint64(1) << 31) ||
            !read_varint(reinterpret_cast<const unsigned char*>(sz.data()), sz.size(), &tokens) || tokens == 0 ||
            tokens > 0xFFFFFFFFu)
            continue;
        if (size_t(id) >= lengths->by_rowid.size()) lengths->by_rowid.resize(size_t(id) + 1, 0);
        lengths->by_rowid[size_t(id)] = quint32(tokens);
    }
    g_lengths = lengths;
    return lengths;
}

// What a statement's rows share: an IDF per phrase and the average page length.
struct Bm25Statistics {
    std::vector<double> idf;
    double average_length = 1;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<qint64*>(count);
    return SQLITE_OK;
}

Bm25Statistics* bm25_statistics(const Fts5ExtensionApi* api, Fts5Context* fts, int* rc)
{
    if (auto* known = static_cast<Bm25Statistics*>(api->xGetAuxdata(fts, 0))) return known;
    auto* stats = new Bm25Statistics;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    *rc = api->xRowCount(fts, &rows);
    if (*rc == SQLITE_OK) *rc = api->xColumnTotalSize(fts, -1, &tokens);
    stats->average_length = rows > 0 ? double(tokens) / double(rows) : 1;
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; *rc == SQLITE_OK && i < phrases; ++i) {
        qint64 hits = 0;
        *rc = api->xQueryPhrase(fts, i, &hits, count_row);
        double idf = std::log((double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        stats->idf.push_back(idf);
    }
    if (*rc != SQLITE_OK) {
        delete stats;
        return nullptr;
    }
    *rc = api->xSetAuxdata(fts, stats, [](void* p) { delete static_cast<Bm25Statistics*>(p); });
    return *rc == SQLITE_OK ? stats : nullptr;
}

void rank_page(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**)
{
    int rc = SQLITE_OK;
    const Bm25Statistics* stats = bm25_statistics(api, fts, &rc);
    if (!stats) {
        sqlite3_result_error_code(ctx, rc == SQLITE_OK ? SQLITE_ERROR : rc);
        return;
    }
    std::vector<double> frequency(stats->idf.size(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && size_t(phrase) < frequency.size()) frequency[size_t(phrase)] += 1.0;
    }
    const auto* lengths = static_cast<const PageLengths*>(api->xUserData(fts));
    const sqlite3_int64 rowid = api->xRowid(fts);
    int tokens = 0;
    if (lengths && rowid >= 0 && size_t(rowid) < lengths->by_rowid.size() && lengths->by_rowid[size_t(rowid)] > 0)
        tokens = int(lengths->by_rowid[size_t(rowid)]);
    else if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    const double length = double(tokens);
    double score = 0.0;
    for (size_t i = 0; i < frequency.size(); ++i)
        score += stats->idf[i] *
                 ((frequency[i] * (k1 + 1.0)) / (frequency[i] + k1 * (1 - b + b * length / stats->average_length)));
    sqlite3_result_double(ctx, -1.0 * score);
}

// Makes the ranking function known to a search connection; the lengths must outlive it.
void add_rank_function(Connection& c, const PageLengths* lengths)
{
    // FTS5 hands out its interface as a pointer bound to a parameter of "SELECT fts5(?1)".
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(c.handle(), "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    if (!api || api->iVersion < 2) throw DatabaseError("FTS5 offers no interface for a ranking function");
    if (api->xCreateFunction(api, RANK_FUNCTION, const_cast<PageLengths*>(lengths), rank_page, nullptr) != SQLITE_OK)
        c.fail(QStringLiteral("Cannot add the ranking function"));
}

QList<Hit> search_whole(const QString& expression, int limit, const PageLengths* lengths)
{
    UnitOfWork uow;
    add_rank_function(uow.conn(), lengths);
    // FTS5 itself orders by rank, so snippet() runs for the rows returned only.
    Statement s = uow->prepare(
        "SELECT p.article_id, p.page, printf('%.17g', page_texts_fts.rank), snippet(page_texts_fts, 0, ?, ?, ?, ?) "
        "FROM page_texts_fts JOIN page_texts p ON p.id = page_texts_fts.rowid "
        "WHERE page_texts_fts MATCH ? AND page_texts_fts.rank MATCH 'quenmira_bm25()' "
        "ORDER BY page_texts_fts.rank LIMIT ?");
    bind_snippet_marks(s);
    s.bind_text(5, expression).bind_int(6, limit);
    QList<Hit> out;
    while (s.step()) out.append(read_hit(s));
    uow.commit();
    return out;
}

QList<Hit> search_in_ranges(const QString& expression, int limit, qint64 low, qint64 high, int ranges,
                            const PageLengths* lengths)
{
    // The best `limit` of each range, by rank alone.
    const qint64 span = (high - low) / ranges + 1;
    std::vector<std::vector<Ranked>> best(static_cast<size_t>(ranges));
    std::vector<std::unique_ptr<Connection>> connections(static_cast<size_t>(ranges));
    run_on_threads(ranges, [&](int i) {
        const qint64 first = low + span * i;
        const qint64 last = i + 1 == ranges ? high + 1 : first + span;
        connections[size_t(i)] = sqlite_db::connect();
        Connection* c = connections[size_t(i)].get();
        add_rank_function(*c, lengths);
        Statement s = c->prepare(
            "SELECT rowid, printf('%.17g', rank) FROM page_texts_fts WHERE page_texts_fts MATCH ? "
            "AND rank MATCH 'quenmira_bm25()' AND rowid >= ? AND rowid < ? ORDER BY rank LIMIT ?");
        s.bind_text(1, expression).bind_int(2, first).bind_int(3, last).bind_int(4, limit);
        while (s.step()) best[size_t(i)].push_back({s.text(1).toDouble(), s.int64(0)});
    });
    std::vector<Ranked> chosen;
    for (const auto& part : best) chosen.insert(chosen.end(), part.begin(), part.end());
    std::sort(chosen.begin(), chosen.end(),
              [](const Ranked& a, const Ranked& b) { return a.rank != b.rank ? a.rank < b.rank : a.rowid < b.rowid; });
    if (chosen.size() > size_t(limit)) chosen.resize(size_t(limit));

    // Then the snippets of those pages only, shared out among the threads and their connections.
    std::vector<std::optional<Hit>> hits(chosen.size());
    const int threads = int(std::min<size_t>(size_t(ranges), chosen.size()));
    if (threads > 0)
        run_on_threads(threads, [&](int t) {
            Connection* c = connections[size_t(t)].get();
            // No rank here: each row would count its phrases' pages in the whole index again.
            Statement s = c->prepare(
                "SELECT p.article_id, p.page, NULL, snippet(page_texts_fts, 0, ?, ?, ?, ?) "
                "FROM page_texts_fts JOIN page_texts p ON p.id = page_texts_fts.rowid "
                "WHERE page_texts_fts MATCH ? AND page_texts_fts.rowid = ?");
            for (size_t j = size_t(t); j < chosen.size(); j += size_t(threads)) {
                bind_snippet_marks(s);
                s.bind_text(5, expression).bind_int(6, chosen[j].rowid);
                if (s.step()) {
                    hits[j] = read_hit(s);
                    hits[j]->rank = chosen[j].rank;
                }
                s.reset();
            }
        });
    QList<Hit> out;
    out.reserve(qsizetype(hits.size()));
    for (std::optional<Hit>& hit : hits)
        if (hit) out.append(std::move(*hit));  // none: the page went since it was ranked
    return out;
}

}  // namespace

QList<Hit> search(const QString& query, int limit)
{
    return _search(query, limit, 0);
}

QList<Hit> _search(const QString& query, int limit, int ranges)
{
    const QString expression = _fts_query(query);
    if (expression.isEmpty() || limit <= 0) return {};
    qint64 low = 0;
    qint64 high = -1;
    std::shared_ptr<const PageLengths> lengths;
    {
        auto c = sqlite_db::connect();
        lengths = page_lengths(*c);
        // Two look-ups of the rowid's ends; min() and max() in one query would read every row.
        Statement s = c->prepare("SELECT (SELECT min(id) FROM page_texts), (SELECT max(id) FROM page_texts)");
        if (s.step() && !s.is_null(0)) {
            low = s.int64(0);
            high = s.int64(1);
        }
    }
    if (high < low) return {};
    if (ranges <= 0)
        ranges = int(std::min<qint64>({RANGES_MAX, std::max(1, QThread::idealThreadCount()),
                                       std::max<qint64>(1, (high - low + 1) / PAGES_PER_RANGE_MIN)}));
    ranges = int(std::min<qint64>(ranges, high - low + 1));
    try {
        return ranges < 2 ? search_whole(expression, limit, lengths.get())
                          : search_in_ranges(expression, limit, low, high, ranges, lengths.get());
    } catch (const DatabaseError& e) {
        if (!is_query_error(e)) throw;
        logging::debug(logging::fmt("The index refused the query %s: %s", expression, QString::fromUtf8(e.what())));
        throw QueryError(QUERY_ERROR);
    }
}

QList<RankCheck> _rank_check(const QString& query)
{
    const QString expression = _fts_query(query);
    if (expression.isEmpty()) return {};
    UnitOfWork uow;
    const std::shared_ptr<const PageLengths> lengths = page_lengths(uow.conn());
    add_rank_function(uow.conn(), lengths.get());
    Statement s = uow->prepare(
        "SELECT rowid, printf('%.17g', quenmira_bm25(page_texts_fts)), printf('%.17g', bm25(page_texts_fts)) "
        "FROM page_texts_fts WHERE page_texts_fts MATCH ? ORDER BY rowid");
    s.bind_text(1, expression);
    QList<RankCheck> out;
    while (s.step()) out.append({s.int64(0), s.text(1).toDouble(), s.text(2).toDouble()});
    uow.commit();
    return out;
}

QList<qint64> matching_articles(const QString& query)
{
    const QString expression = _fts_query(query);
    if (expression.isEmpty()) return {};
    UnitOfWork uow;
    Statement s = uow->prepare(
        "SELECT DISTINCT p.article_id FROM page_texts_fts JOIN page_texts p ON p.id = page_texts_fts.rowid "
        "WHERE page_texts_fts MATCH ?");
    s.bind_text(1, expression);
    QList<qint64> out;
    try {
        while (s.step()) out.append(s.int64(0));
    } catch (const DatabaseError& e) {
        if (!is_query_error(e)) throw;
        throw QueryError(QUERY_ERROR);
    }
    uow.commit();
    return out;
}

Counts status_counts()
{
    UnitOfWork uow;
    Statement s = uow->prepare(QStringLiteral(
                                   "SELECT count(*), total(d.state = 0), total(d.state = 1), total(d.state = 2), "
                                   "total(d.article_id IS NULL), total(d.text_pages) "
                                   "FROM journal_reviews r LEFT JOIN page_text_docs d ON d.article_id = r.id WHERE %1")
                                   .arg(QString::fromLatin1(HAS_PDF)));
    Counts out;
    if (s.step()) {
        out.with_pdf = s.int64(0);
        out.with_text = s.int64(1);
        out.no_text = s.int64(2);
        out.unreadable = s.int64(3);
        out.pending = s.int64(4);
        out.pages = s.int64(5);
    }
    uow.commit();
    return out;
}

QList<qint64> pending_records()
{
    UnitOfWork uow;
    Statement s = uow->prepare(
        QStringLiteral("SELECT r.id FROM journal_reviews r WHERE %1 AND NOT EXISTS "
                       "(SELECT 1 FROM page_text_docs d WHERE d.article_id = r.id) ORDER BY r.id DESC")
            .arg(QString::fromLatin1(HAS_PDF)));
    QList<qint64> out;
    while (s.step()) out.append(s.int64(0));
    uow.commit();
    return out;
}

namespace {

// The PDF a record holds, as far as indexing needs it.
struct Held {
    QString pdf_path;
    QString pdf_sha256;
    qint64 blob_size = 0;
    bool done = false;
    bool operator==(const Held& o) const
    {
        return pdf_path == o.pdf_path && pdf_sha256 == o.pdf_sha256 && blob_size == o.blob_size;
    }
};

std::optional<Held> held_by(Connection& c, qint64 article_id, QByteArray* blob)
{
    Statement s = c.prepare(
        blob ? "SELECT r.pdf_path, r.pdf_sha256, length(r.pdf_data), "
               "EXISTS (SELECT 1 FROM page_text_docs d WHERE d.article_id = r.id), r.pdf_data "
               "FROM journal_reviews r WHERE r.id = ?"
             : "SELECT r.pdf_path, r.pdf_sha256, length(r.pdf_data), "
               "EXISTS (SELECT 1 FROM page_text_docs d WHERE d.article_id = r.id) "
               "FROM journal_reviews r WHERE r.id = ?");
    s.bind_int(1, article_id);
    if (!s.step()) return std::nullopt;
    Held held;
    held.pdf_path = s.text(0);
    held.pdf_sha256 = s.text(1);
    held.blob_size = s.is_null(2) ? 0 : s.int64(2);
    held.done = s.int64(3) != 0;
    if (blob) *blob = s.blob(4);
    return held;
}

}  // namespace

IndexOutcome index_record(qint64 article_id, const pdf_pages::StopCheck& stop)
{
    QByteArray blob;
    std::optional<Held> before;
    {
        UnitOfWork uow;
        before = held_by(uow.conn(), article_id, &blob);
        uow.commit();
    }
    if (!before || before->done || (before->pdf_path.isEmpty() && before->blob_size == 0)) return IndexOutcome::skipped;

    // Read outside any unit of work: a large PDF takes a while, and writers must not wait for it.
    pdf_pages::Pages read;
    std::optional<QString> file;
    if (!before->pdf_path.isEmpty()) file = db_handler::_resolve_stored_file(before->pdf_path, false);
    QTemporaryFile legacy(QDir::temp().filePath(QStringLiteral("quenmira-index-XXXXXX.pdf")));
    if (!file && !blob.isEmpty()) {
        if (legacy.open() && legacy.write(blob) == blob.size() && legacy.flush()) {
            file = legacy.fileName();
            legacy.close();
        }
    }
    blob.clear();
    if (file) {
        read = pdf_pages::read_pages(*file, stop);
    } else {
        read.error = pdf_handler::ExtractError::unreadable;
        read.message = QStringLiteral("the stored PDF is missing");
    }
    if (read.stopped) return IndexOutcome::stopped;

    UnitOfWork uow(Begin::Immediate);
    const std::optional<Held> now = held_by(uow.conn(), article_id, nullptr);
    if (!now || now->done || !(*now == *before)) return IndexOutcome::skipped;  // its PDF changed meanwhile
    store_read(uow.conn(), article_id, read, now->pdf_sha256);
    uow.commit();
    // The pages just written go from the log into the database here, on this thread, so that the
    // log never grows to where a commit of the library window's has to do it.
    sqlite3_exec(uow.conn().handle(), "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    if (!read.ok()) return IndexOutcome::unreadable;
    return std::any_of(read.pages.cbegin(), read.pages.cend(), has_word_character) ? IndexOutcome::stored
                                                                                    : IndexOutcome::no_text;
}

// ---- BackgroundIndexer ---------------------------------------------------------------------

BackgroundIndexer::BackgroundIndexer(QObject* parent) : QObject(parent) {}

BackgroundIndexer::~BackgroundIndexer()
{
    stop();
}

bool BackgroundIndexer::running() const
{
    return thread_ && thread_->isRunning();
}

void BackgroundIndexer::start()
{
    if (running()) return;
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    stop_ = false;
    thread_ = QThread::create([this] { _run(); });
    thread_->setObjectName(QStringLiteral("page text indexer"));
    // Idle: the thread runs only when nothing else wants the processor.
    thread_->start(QThread::IdlePriority);
}

void BackgroundIndexer::stop()
{
    stop_ = true;
    if (!thread_) return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

void BackgroundIndexer::_run()
{
    bool completed = false;
    const auto stop = [this] { return stop_.load(); };
    try {
        // Records stored while a pass ran (by another program, say) are taken by the next pass;
        // a pass that gets nowhere ends the run.
        for (int pass = 0; pass < 3 && !stop_; ++pass) {
            const QList<qint64> waiting = pending_records();
            if (waiting.isEmpty()) {
                completed = true;
                break;
            }
            const Counts counts = status_counts();
            qint64 done = counts.done();
            const qint64 total = counts.with_pdf;
            if (pass == 0)
                logging::info(logging::fmt("Indexing the text of %s PDFs in the background", group_digits(waiting.size())));
            Q_EMIT progress(done, total);
            qint64 advanced = 0;
            for (const qint64 id : waiting) {
                if (stop_) break;
                IndexOutcome outcome = IndexOutcome::skipped;
                try {
                    outcome = index_record(id, stop);
                } catch (const std::exception& e) {
                    logging::error_with_trace(logging::fmt("Could not index the PDF of record ID %s", id), e);
                    continue;
                }
                if (outcome == IndexOutcome::stopped) break;
                if (outcome != IndexOutcome::skipped) {
                    ++done;
                    ++advanced;
                }
                Q_EMIT progress(qMin(done, total), total);
            }
            if (advanced == 0) break;
        }
        if (!stop_) {
            const Counts counts = status_counts();
            completed = counts.pending == 0;
            logging::info(logging::fmt("PDF text index: %s of %s PDFs read (%s with no text, %s unreadable)",
                                       group_digits(counts.done()), group_digits(counts.with_pdf),
                                       group_digits(counts.no_text), group_digits(counts.unreadable)));
        }
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Background indexing of the PDFs failed"), e);
    }
    Q_EMIT finished(completed);
}

}  // namespace page_text_store
