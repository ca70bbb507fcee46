#include "config.h"
#include "modules/db_handler.h"
#include "modules/db_handler_internal.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"
#include "support/log_capture.h"
#include "support/synthetic_library.h"
#include "support/temp_data_dir.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <memory>

using testsupport::LogCapture;
using testsupport::LogRecord;
using testsupport::TempDataDir;

namespace {

FieldMap article(const QString& title, const QString& authors = QStringLiteral("Smith, J."),
                 const QString& year = QStringLiteral("2020"))
{
    return {{"title", title},          {"authors", authors}, {"year", year}, {"journal", "Journal of Tests"},
            {"summary", "A summary."}, {"flagged", false}};
}

QString write_file(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Hidden temporary copies and set-aside copies left in storage.
QStringList stored_temporaries()
{
    QStringList out;
    QDirIterator it(config::STORAGE_DIR(), {".*.part", ".*.del"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

QStringList stored_files()
{
    QStringList out;
    QDirIterator it(config::STORAGE_DIR(), {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

void run_sql(const QString& sql)
{
    sqlite_db::Connection c(config::DB_PATH());
    c.exec(sql.toUtf8().constData());
}

QString fixture_sql(const QString& name)
{
    QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/db/") + name);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QStringList column_names()
{
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare("PRAGMA table_info('journal_reviews')");
    QStringList out;
    while (s.step()) out << s.text(1);
    return out;
}

QStringList index_names()
{
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='journal_reviews' ORDER BY name");
    QStringList out;
    while (s.step()) out << s.text(0);
    return out;
}

}  // namespace

class TestDbHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void schema_as_declared();
    void save_list_and_id_reuse();
    void large_library_reads_whole_and_in_order_data();
    void large_library_reads_whole_and_in_order();
    void read_repeats_when_another_connection_commits_data();
    void read_repeats_when_another_connection_commits();
    void save_refuses_bad_maps_data();
    void save_refuses_bad_maps();
    void title_lookup_data();
    void title_lookup();
    void start_up_brings_title_folds_up_to_date();
    void flags();
    void delete_record_removes_row_then_file();
    void delete_keeps_file_when_row_deletion_fails();
    void migrates_old_database();
    void shared_digest_database_opens();
    void feeds();
    void citation_label_data();
    void citation_label();
    void attach_paths_and_duplicates();
    void save_and_attach_leaves_nothing_on_failure();
    void save_with_the_callers_digest_data();
    void save_with_the_callers_digest();
    void open_pdf_paths();
    void paths_outside_storage_are_ignored();
    void delete_pdf_from_record();
    void unsupported_database_url();
    void links_out_of_storage_are_refused_data();
    void links_out_of_storage_are_refused();
    void concurrent_writers_wait_their_turn();
    void start_up_finishes_or_undoes_interrupted_writes();
    void storage_failures_name_their_cause();

private:
    std::unique_ptr<TempDataDir> data_;
    QStringList opened_;
};

void TestDbHandler::init()
{
    data_ = std::make_unique<TempDataDir>();
    config::ensure_storage_dirs();
    opened_.clear();
    system_open::_set_opener([this](const QString& p) {
        opened_ << p;
        return true;
    });
}

void TestDbHandler::cleanup()
{
    system_open::_set_opener({});
    data_.reset();
}

void TestDbHandler::schema_as_declared()
{
    LogCapture log;
    db_handler::init_db();
    QVERIFY(log.contains("INFO", "Database initialized successfully."));
    QCOMPARE(column_names(), db_handler::COLUMNS);
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare("PRAGMA table_info('journal_reviews')");
    QStringList decl;
    while (s.step()) decl << s.text(1) + u' ' + s.text(2) + (s.int64(3) ? " NOT NULL" : "") + (s.int64(5) ? " PK" : "");
    QCOMPARE(decl,
             QStringList({"id INTEGER NOT NULL PK", "title VARCHAR NOT NULL", "authors VARCHAR NOT NULL", "year VARCHAR",
                          "journal VARCHAR", "reference VARCHAR", "summary TEXT", "identified_research_gaps TEXT",
                          "research_problem TEXT", "theories_frameworks TEXT", "key_constructs_concepts TEXT",
                          "methodology TEXT", "key_findings TEXT", "flagged BOOLEAN", "pdf_data BLOB", "pdf_path VARCHAR",
                          "pdf_size INTEGER", "pdf_sha256 VARCHAR", "is_external BOOLEAN"}));
    QCOMPARE(index_names(),
             QStringList({"ix_journal_reviews_id", "ix_journal_reviews_pdf_path", "ix_journal_reviews_pdf_sha256",
                          "ix_journal_reviews_title", "uq_journal_reviews_pdf_sha256"}));
    auto mode = c.prepare("PRAGMA journal_mode");
    QVERIFY(mode.step());
    QCOMPARE(mode.text(0), QStringLiteral("wal"));
    db_handler::init_db();  // a second start leaves everything as it is
    QCOMPARE(column_names(), db_handler::COLUMNS);
}

void TestDbHandler::save_list_and_id_reuse()
{
    db_handler::init_db();
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    LogCapture log;
    for (const char* t : {"One", "Two", "Three"}) QVERIFY(db_handler::save_review(article(t)));
    QVERIFY(log.contains("INFO", "Saved review: Two"));
    auto all = db_handler::get_all_reviews();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].id, 1);
    QCOMPARE(all[2].id, 3);
    QCOMPARE(all[2].title, QStringLiteral("Three"));
    QCOMPARE(all[0].journal, QStringLiteral("Journal of Tests"));
    QVERIFY(all[0].reference.isNull());  // never set: NULL, not empty
    QVERIFY(!all[0].flagged);
    QVERIFY(all[0].is_external);

    QVERIFY(db_handler::delete_review_by_id(3));
    QVERIFY(db_handler::save_review(article("Four")));
    QCOMPARE(db_handler::get_all_reviews().last().id, 3);  // the freed newest id is given out again
}

using IdSpans = QList<QPair<int, int>>;

void TestDbHandler::large_library_reads_whole_and_in_order_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<IdSpans>("deleted_ids");  // inclusive id spans
    QTest::newRow("below the size for ranges") << 3999 << IdSpans{};
    QTest::newRow("two ranges") << 4000 << IdSpans{};
    QTest::newRow("several ranges, uneven split") << 8003 << IdSpans{};
    // Gaps leave ranges empty or short and move the first and last ids.
    QTest::newRow("gaps from deletions") << 8003 << IdSpans{{1, 5}, {2001, 4100}, {7990, 8003}};
}

void TestDbHandler::large_library_reads_whole_and_in_order()
{
    QFETCH(int, records);
    QFETCH(IdSpans, deleted_ids);
    db_handler::init_db();
    testsupport::seed_synthetic_library(config::DB_PATH(), records);
    {
        auto c = sqlite_db::connect();
        for (const auto& [first, last] : deleted_ids) {
            auto del = c->prepare("DELETE FROM journal_reviews WHERE id BETWEEN ? AND ?");
            del.bind_int(1, first).bind_int(2, last);
            del.run();
        }
    }
    const QList<JournalReview> expected = db_handler::detail::read_all_on_one_connection();
    const QList<JournalReview> all = db_handler::get_all_reviews();
    QCOMPARE(all.size(), expected.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].id, expected[i].id);
        QCOMPARE(all[i].title, expected[i].title);
        QCOMPARE(all[i].key_findings, expected[i].key_findings);
        QCOMPARE(all[i].flagged, expected[i].flagged);
        QCOMPARE(all[i].pdf_sha256, expected[i].pdf_sha256);
    }
}

void TestDbHandler::read_repeats_when_another_connection_commits_data()
{
    QTest::addColumn<int>("commits");
    QTest::newRow("once: the ranges are read again") << 1;
    QTest::newRow("every time: read on one connection") << 5;
}

void TestDbHandler::read_repeats_when_another_connection_commits()
{
    // The ranges each have a snapshot of their own; a commit by another connection while they
    // were read means they may not agree, so that result is never returned.
    QFETCH(int, commits);
    db_handler::init_db();
    testsupport::seed_synthetic_library(config::DB_PATH(), 6000);
    int made = 0;
    db_handler::detail::set_after_ranges_read([&] {
        if (made == commits) return;
        ++made;
        auto c = sqlite_db::connect();
        auto s = c->prepare("UPDATE journal_reviews SET title = ? WHERE id = 5000");
        s.bind_text(1, QStringLiteral("Changed %1").arg(made));
        s.run();
    });
    const QList<JournalReview> all = db_handler::get_all_reviews();
    db_handler::detail::set_after_ranges_read({});
    QCOMPARE(all.size(), 6000);
    QCOMPARE(all[4999].title, QStringLiteral("Changed %1").arg(commits == 1 ? 1 : 2));
}

void TestDbHandler::save_refuses_bad_maps_data()
{
    QTest::addColumn<QString>("extra_key");
    QTest::addColumn<bool>("drop_title");
    QTest::newRow("key that is no column") << "document_type" << false;
    QTest::newRow("key that looks like SQL") << "title) VALUES ('x'); DROP TABLE journal_reviews; --" << false;
    QTest::newRow("explicit id") << "id" << false;
    QTest::newRow("no title") << "" << true;
}

void TestDbHandler::save_refuses_bad_maps()
{
    QFETCH(QString, extra_key);
    QFETCH(bool, drop_title);
    db_handler::init_db();
    FieldMap m = article("Refused");
    if (!extra_key.isEmpty()) m.append({extra_key, QVariant(7)});
    if (drop_title) m.removeFirst();
    LogCapture log;
    QVERIFY(!db_handler::save_review(m));
    QVERIFY(log.contains("ERROR", "Error saving review"));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QCOMPARE(column_names(), db_handler::COLUMNS);
}

void TestDbHandler::title_lookup_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("found");
    QTest::newRow("lower stored") << "a study of trust"
                                  << "  A Study of Trust  " << true;
    QTest::newRow("upper stored with space") << "A STUDY OF TRUST "
                                             << "  A Study of Trust  " << true;
    QTest::newRow("different title") << "A Study of Distrust"
                                     << "A Study of Trust" << false;
    QTest::newRow("quote in probe") << "It's a study"
                                    << "it's a study" << true;
    // Both sides fold fully, beyond ASCII: capitals with diacritics, sharp s, Greek final sigma.
    QTest::newRow("non-ASCII capital stored") << "Ökonomie und Vertrauen"
                                              << "ökonomie und vertrauen" << true;
    QTest::newRow("non-ASCII capital probed") << "ökonomie und vertrauen"
                                              << " ÖKONOMIE UND VERTRAUEN" << true;
    QTest::newRow("sharp s against ss") << "Die Straße"
                                        << "DIE STRASSE" << true;
    QTest::newRow("final sigma") << "ΟΔΟΣ"
                                 << "οδος" << true;
    QTest::newRow("diacritics still count") << "Okonomie und Vertrauen"
                                            << "Ökonomie und Vertrauen" << false;
}

void TestDbHandler::title_lookup()
{
    QFETCH(QString, stored);
    QFETCH(QString, probe);
    QFETCH(bool, found);
    // Stored by the store itself, and written by another program (the triggers leave the
    // folding of non-ASCII titles to the probe), before and after the next start folds it.
    for (int writer = 0; writer < 3; ++writer) {
        data_.reset();
        data_ = std::make_unique<TempDataDir>();
        db_handler::init_db();
        QVERIFY(db_handler::save_review(article("Unrelated first")));
        if (writer == 0)
            QVERIFY(db_handler::save_review(article(stored)));
        else
            run_sql(QStringLiteral("INSERT INTO journal_reviews (title, authors) VALUES ('%1', 'X')")
                        .arg(QString(stored).replace("'", "''")));
        if (writer == 2) db_handler::init_db();
        const auto hit = db_handler::get_review_by_title(probe);
        QVERIFY2(hit.has_value() == found, qPrintable(QStringLiteral("writer %1").arg(writer)));
        if (found) QCOMPARE(hit->title, stored);
        if (found) QCOMPARE(hit->id, qint64(2));
    }
}

void TestDbHandler::start_up_brings_title_folds_up_to_date()
{
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("Kept title")));
    QVERIFY(db_handler::save_review(article("Old title")));
    // Changed by a program that knew nothing of the look-up table and its triggers.
    run_sql(
        QStringLiteral("DROP TRIGGER tr_title_folds_insert; DROP TRIGGER tr_title_folds_update; "
                       "DROP TRIGGER tr_title_folds_delete; DELETE FROM journal_reviews WHERE id = 2; "
                       "INSERT INTO journal_reviews (id, title, authors) VALUES (3, 'New title', 'X'), "
                       "(4, 'Ökonomie', 'X');"));
    db_handler::init_db();
    {
        sqlite_db::Connection c(config::DB_PATH());
        auto s = c.prepare("SELECT group_concat(id || '=' || ifnull(folded, '?'), ' ') FROM title_folds ORDER BY id");
        QVERIFY(s.step());
        QCOMPARE(s.text(0), QStringLiteral("1=kept title 3=new title 4=ökonomie"));
    }
    QVERIFY(!db_handler::get_review_by_title(QStringLiteral("old title")));
    QCOMPARE(db_handler::get_review_by_title(QStringLiteral("NEW TITLE"))->id, qint64(3));
    QCOMPARE(db_handler::get_review_by_title(QStringLiteral("ÖKONOMIE"))->id, qint64(4));
}

void TestDbHandler::flags()
{
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("A")));
    QVERIFY(db_handler::save_review(article("B")));
    LogCapture log;
    QVERIFY(!db_handler::update_flag_status(99, true));
    QVERIFY(log.records().isEmpty());
    QVERIFY(db_handler::unflag_all_reviews());  // nothing flagged yet: still a success
    QVERIFY(db_handler::update_flag_status(2, true));
    QVERIFY(log.contains("INFO", "Updated flag status for ID 2 → True"));
    QVERIFY(db_handler::get_all_reviews()[1].flagged);
    QVERIFY(db_handler::unflag_all_reviews());
    QVERIFY(log.contains("INFO", "All reviews unflagged"));
    QVERIFY(!db_handler::get_all_reviews()[1].flagged);
}

void TestDbHandler::delete_record_removes_row_then_file()
{
    db_handler::init_db();
    const QString src = write_file(data_->path(), "a.pdf", "%PDF-1.4 first");
    QVERIFY(db_handler::save_review_and_attach(article("With file"), src));
    QCOMPARE(stored_files().size(), 1);
    LogCapture log;
    QVERIFY(!db_handler::delete_review_by_id(42));
    QVERIFY(log.records().isEmpty());
    QVERIFY(db_handler::delete_review_by_id(1));
    QVERIFY(log.contains("INFO", "Deleted review ID 1"));
    QVERIFY(stored_files().isEmpty());
    QVERIFY(db_handler::get_all_reviews().isEmpty());
}

void TestDbHandler::delete_keeps_file_when_row_deletion_fails()
{
    db_handler::init_db();
    const QString src = write_file(data_->path(), "a.pdf", "%PDF-1.4 keep me");
    QVERIFY(db_handler::save_review_and_attach(article("Guarded"), src));
    run_sql("CREATE TRIGGER no_delete BEFORE DELETE ON journal_reviews BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    LogCapture log;
    QVERIFY(!db_handler::delete_review_by_id(1));
    QVERIFY(log.contains("ERROR", "Error deleting review ID 1"));
    // The record still points at its file, and the file is still there.
    const auto rec = db_handler::get_review_by_id(1);
    QVERIFY(rec);
    QVERIFY(QFileInfo::exists(*db_handler::_resolve_abs_path(rec->pdf_path)));
}

void TestDbHandler::migrates_old_database()
{
    run_sql(fixture_sql("legacy_without_pdf_columns.sql"));
    db_handler::init_db();
    QCOMPARE(column_names(), db_handler::COLUMNS);
    QVERIFY(index_names().contains("uq_journal_reviews_pdf_sha256"));
    const auto all = db_handler::get_all_reviews();
    QCOMPARE(all.size(), 2);
    QVERIFY(all[0].is_external);
    QVERIFY(all[0].pdf_path.isNull());
    QVERIFY(!all[0].pdf_size);
    QVERIFY(all[0].flagged);
    QVERIFY(all[0].pdf_data.startsWith("%PDF-1.4"));
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare("SELECT count(*) FROM journal_reviews WHERE is_external = 1 AND pdf_sha256 IS NULL");
    QVERIFY(s.step());
    QCOMPARE(s.int64(0), 2);
    // Legacy bytes are still found by digest for the import's duplicate check.
    const auto digests = db_handler::get_legacy_blob_digests();
    QCOMPARE(digests.size(), 1);
    QCOMPARE(digests[0].second,
             QString::fromLatin1(QCryptographicHash::hash(all[0].pdf_data, QCryptographicHash::Sha256).toHex()));
}

void TestDbHandler::shared_digest_database_opens()
{
    run_sql(fixture_sql("legacy_shared_digest.sql"));
    LogCapture log;
    db_handler::init_db();
    QVERIFY(log.contains("DEBUG", "Partial unique index on pdf_sha256 not created (OK)."));
    QVERIFY(!log.lines("ERROR").size());
    QVERIFY(!index_names().contains("uq_journal_reviews_pdf_sha256"));
    QVERIFY(index_names().contains("ix_journal_reviews_pdf_sha256"));
    QCOMPARE(db_handler::get_all_reviews().size(), 2);
}

void TestDbHandler::feeds()
{
    db_handler::init_db();
    FieldMap a = article("Gap from problem", "Zed, Q.", "2021");
    a.append(qMakePair(QStringLiteral("identified_research_gaps"), QVariant("")));
    a.append(qMakePair(QStringLiteral("research_problem"), QVariant("  The problem.  ")));
    a.append(qMakePair(QStringLiteral("theories_frameworks"), QVariant(" TAM; UTAUT ")));
    FieldMap b = article("Blank gaps", "Adams, B.", "2019");
    b.append(qMakePair(QStringLiteral("identified_research_gaps"), QVariant("   ")));
    b.append(qMakePair(QStringLiteral("research_problem"), QVariant("Ignored problem")));
    FieldMap c = article("Same author older", "Adams, B.", "2018");
    QVERIFY(db_handler::save_review(a));
    QVERIFY(db_handler::save_review(b));
    QVERIFY(db_handler::save_review(c));

    const auto rows = db_handler::get_articles_for_synthesis_matrix();
    QCOMPARE(rows.size(), size_t(3));
    // Ordered by authors, then year.
    QCOMPARE(rows[0]["title"].get<std::string>(), "Same author older");
    QCOMPARE(rows[1]["title"].get<std::string>(), "Blank gaps");
    QCOMPARE(rows[2]["research_gap"].get<std::string>(), "The problem.");
    QCOMPARE(rows[1]["research_gap"].get<std::string>(), "");
    QCOMPARE(rows[2]["theory"].get<std::string>(), "TAM; UTAUT");
    QCOMPARE(rows[2]["citation"].get<std::string>(), "Zed (2021)");
    QCOMPARE(rows[2]["id"].get<qint64>(), 1);
    std::vector<std::string> keys;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"id", "title", "authors", "year", "citation", "theory", "constructs", "method",
                                             "sample", "context", "key_findings", "research_gap"}));

    // Explicit records keep their order; an explicit empty list stays empty.
    auto all = db_handler::get_all_reviews();
    const auto given = db_handler::get_articles_for_overlap_grid(all);
    QCOMPARE(given[0]["title"].get<std::string>(), "Gap from problem");
    QVERIFY(db_handler::get_articles_for_synthesis_matrix(QList<JournalReview>{}).empty());
    QVERIFY(db_handler::get_articles_for_components_matrix(QList<JournalReview>{}).empty());

    const auto comp = db_handler::get_articles_for_components_matrix(all);
    QCOMPARE(comp[0]["research_gap"].get<std::string>(), "");  // components take the gaps field only
    QCOMPARE(comp[0]["research_problem"].get<std::string>(), "The problem.");
    QCOMPARE(comp[0]["context"].get<std::string>(), "Journal of Tests");
    keys.clear();
    for (auto it = comp[0].begin(); it != comp[0].end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"id", "title", "authors", "year", "reference", "summary", "research_gap",
                                             "research_problem", "theories_frameworks", "key_constructs_concepts",
                                             "methodology", "context", "key_findings"}));
    QCOMPARE(comp[0]["reference"].get<std::string>(), "");  // NULL reads as empty

    // A store that fails: the components feed logs and gives nothing; the others raise.
    run_sql("DROP TABLE journal_reviews");
    LogCapture log;
    QVERIFY(db_handler::get_articles_for_components_matrix().empty());
    QVERIFY(log.contains("ERROR", "Error building Components Matrix projection"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db_handler::get_articles_for_synthesis_matrix());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db_handler::get_all_reviews());
}

void TestDbHandler::citation_label_data()
{
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::newRow("comma list") << "Smith, J., Chen, L."
                                << "2020"
                                << "T"
                                << "Smith (2020)";
    QTest::newRow("and without year") << "Jane Smith and Li Chen"
                                      << ""
                                      << "T"
                                      << "Jane Smith";
    QTest::newRow("semicolon") << "Lee; Park"
                               << "2019"
                               << "T"
                               << "Lee (2019)";
    QTest::newRow("title fallback") << "  "
                                    << "2019"
                                    << " A title "
                                    << "A title";
    QTest::newRow("id fallback") << ""
                                 << ""
                                 << ""
                                 << "Article 7";
}

void TestDbHandler::citation_label()
{
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QString, title);
    QFETCH(QString, label);
    JournalReview r;
    r.id = 7;
    r.authors = authors;
    r.year = year;
    r.title = title;
    QCOMPARE(db_handler::_citation_label(r), label);
}

void TestDbHandler::attach_paths_and_duplicates()
{
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("A")));
    QVERIFY(db_handler::save_review(article("B")));
    const QString one = write_file(data_->path(), "one.pdf", "%PDF one");
    const QString two = write_file(data_->path(), "two.pdf", "%PDF two");
    LogCapture log;
    QVERIFY(db_handler::attach_pdf_to_record(1, one));
    const auto first = db_handler::get_review_by_id(1);
    static const QRegularExpression shape(QStringLiteral("^([0-9a-f]{2})/([0-9a-f]{2})/\\1\\2[0-9a-f]{28}\\.pdf$"));
    QVERIFY2(shape.match(first->pdf_path).hasMatch(), qPrintable(first->pdf_path));
    QCOMPARE(first->pdf_size, qint64(8));
    QCOMPARE(first->pdf_sha256, db_handler::hash_file(one).sha256);
    QCOMPARE(first->pdf_sha256,
             QString::fromLatin1(QCryptographicHash::hash("%PDF one", QCryptographicHash::Sha256).toHex()));
    QVERIFY(log.contains("INFO", "PDF attached to record ID 1 at " + first->pdf_path));

    // The same bytes on another record: refused, and no stray copy is left.
    QVERIFY(!db_handler::attach_pdf_to_record(2, one));
    QVERIFY(log.contains("ERROR", "Database error during PDF attachment for ID 2"));
    QCOMPARE(stored_files().size(), 1);

    // Again on the same record: a new path, and the copy it replaced is gone (nothing else
    // refers to it), so replacing never leaves old copies behind.
    QVERIFY(db_handler::attach_pdf_to_record(1, one));
    const QString second_path = db_handler::get_review_by_id(1)->pdf_path;
    QVERIFY(second_path != first->pdf_path);
    QCOMPARE(stored_files(), QStringList{*db_handler::_resolve_abs_path(second_path)});

    QVERIFY(db_handler::attach_pdf_to_record(2, two));
    QCOMPARE(db_handler::get_review_by_sha256(db_handler::hash_file(two).sha256)->id, 2);
    QVERIFY(!db_handler::get_review_by_sha256(QString(64, u'0')));

    QVERIFY(!db_handler::attach_pdf_to_record(99, two));
    QVERIFY(log.contains("WARNING", "Record ID 99 not found when attaching PDF"));
    QVERIFY(!db_handler::attach_pdf_to_record(1, data_->file("missing.pdf")));
    QVERIFY(log.contains("WARNING", "attach_pdf_to_record: source file does not exist: " + data_->file("missing.pdf")));
    QCOMPARE(stored_files().size(), 2);
    QVERIFY(stored_temporaries().isEmpty());

    // A copy that another record also refers to (possible in old databases) stays.
    run_sql(QStringLiteral("UPDATE journal_reviews SET pdf_path = '%1', pdf_sha256 = NULL WHERE id = 2").arg(second_path));
    QVERIFY(db_handler::attach_pdf_to_record(1, two));
    QVERIFY(QFileInfo::exists(*db_handler::_resolve_abs_path(second_path)));
}

void TestDbHandler::save_and_attach_leaves_nothing_on_failure()
{
    db_handler::init_db();
    const QString src = write_file(data_->path(), "paper with spaces é.pdf", "%PDF-1.7 body");
    LogCapture log;
    QVERIFY(db_handler::save_review_and_attach(article("Stored"), src));
    QVERIFY(log.contains("INFO", "Saved review + attached PDF to record ID 1"));
    const auto rec = db_handler::get_review_by_id(1);
    QCOMPARE(rec->pdf_size, qint64(13));
    QCOMPARE(QFileInfo(*db_handler::_resolve_abs_path(rec->pdf_path)).lastModified(), QFileInfo(src).lastModified());

    // Missing source, foreign key, digest already held: no record, no file.
    QVERIFY(!db_handler::save_review_and_attach(article("No source"), data_->file("gone.pdf")));
    QVERIFY(log.contains("WARNING", "save_review_and_attach: source file does not exist: " + data_->file("gone.pdf")));
    FieldMap foreign = article("Foreign");
    foreign.append(qMakePair(QStringLiteral("document_type"), QVariant("article")));
    QVERIFY(!db_handler::save_review_and_attach(foreign, src));
    QVERIFY(log.contains("ERROR", "Error in save_review_and_attach"));
    QVERIFY(!db_handler::save_review_and_attach(article("Same bytes"), src));
    QCOMPARE(db_handler::get_all_reviews().size(), 1);
    QCOMPARE(stored_files().size(), 1);
}

void TestDbHandler::save_with_the_callers_digest_data()
{
    QTest::addColumn<QString>("change");  // what happens to the source between hashing and saving
    QTest::addColumn<bool>("stored");
    QTest::newRow("unchanged") << "" << true;
    // The digest given is the one stored: the copy is not hashed a second time.
    QTest::newRow("digest taken as given") << "other digest" << true;
    QTest::newRow("grown") << "append" << false;
    QTest::newRow("same size, written later") << "touch" << false;
}

void TestDbHandler::save_with_the_callers_digest()
{
    QFETCH(QString, change);
    QFETCH(bool, stored);
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("Earlier")));
    const QString src = write_file(data_->path(), "hashed.pdf", "%PDF-1.7 hashed body");
    db_handler::FileDigest digest = db_handler::hash_file(src);
    QCOMPARE(digest.sha256,
             QString::fromLatin1(QCryptographicHash::hash("%PDF-1.7 hashed body", QCryptographicHash::Sha256).toHex()));
    QCOMPARE(digest.size, qint64(20));
    QCOMPARE(digest.modified, QFileInfo(src).lastModified());
    if (change == "other digest") digest.sha256 = QString(64, u'a');
    if (change == "append") {
        QFile f(src);
        QVERIFY(f.open(QIODevice::Append));
        f.write(" and more");
    }
    if (change == "touch") {
        QFile f(src);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(digest.modified.addSecs(5), QFileDevice::FileModificationTime));
    }

    LogCapture log;
    const std::optional<qint64> id = db_handler::save_review_and_attach_hashed(article("Hashed"), src, digest);
    QCOMPARE(id.has_value(), stored);
    if (!stored) {
        QVERIFY(log.contains("ERROR", "Error in save_review_and_attach"));
        QVERIFY(log.records().last().message.contains("The file changed after it was hashed: " + src));
        QCOMPARE(db_handler::get_all_reviews().size(), 1);
        QVERIFY(stored_files().isEmpty());
        QVERIFY(stored_temporaries().isEmpty());
        return;
    }
    QVERIFY(log.contains("INFO", QStringLiteral("Saved review + attached PDF to record ID %1").arg(*id)));
    const auto rec = db_handler::get_review_by_id(*id);
    QVERIFY(rec);
    QCOMPARE(rec->title, QStringLiteral("Hashed"));
    QCOMPARE(rec->pdf_sha256, digest.sha256);
    QCOMPARE(rec->pdf_size, digest.size);
    QFile copy(*db_handler::_resolve_abs_path(rec->pdf_path));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("%PDF-1.7 hashed body"));
}

void TestDbHandler::open_pdf_paths()
{
    run_sql(fixture_sql("legacy_without_pdf_columns.sql"));
    db_handler::init_db();
    LogCapture log;
    QVERIFY(!db_handler::open_pdf_from_record(77));
    QVERIFY(log.records().isEmpty());

    // Legacy bytes only.
    QVERIFY(db_handler::open_pdf_from_record(1));
    QVERIFY(log.contains("INFO", "Opened legacy BLOB PDF for record ID 1"));
    QCOMPARE(opened_.size(), 1);
    QVERIFY(opened_[0].endsWith(".pdf"));
    QFile tmp(opened_[0]);
    QVERIFY(tmp.open(QIODevice::ReadOnly));
    QVERIFY(tmp.readAll().startsWith("%PDF-1.4"));

    // Neither file nor bytes.
    QVERIFY(!db_handler::open_pdf_from_record(2));
    QVERIFY(log.contains("WARNING", "No PDF found for record ID 2"));

    // A stored file removed by hand falls back to the legacy bytes.
    run_sql("UPDATE journal_reviews SET pdf_path = 'ab/cd/abcd0000000000000000000000000000.pdf' WHERE id = 1");
    QVERIFY(db_handler::open_pdf_from_record(1));
    QVERIFY(log.contains("WARNING", "Stored PDF path not found for ID 1: ab/cd/abcd0000000000000000000000000000.pdf"));

    // A stored file opens directly; a failing opener reports false.
    const QString src = write_file(data_->path(), "x.pdf", "%PDF x");
    QVERIFY(db_handler::attach_pdf_to_record(2, src));
    QVERIFY(db_handler::open_pdf_from_record(2));
    QCOMPARE(opened_.last(), *db_handler::_resolve_abs_path(db_handler::get_review_by_id(2)->pdf_path));
    system_open::_set_opener([](const QString&) { return false; });
    QVERIFY(!db_handler::open_pdf_from_record(2));
    QVERIFY(log.contains("ERROR", "Failed to open file-based PDF for record ID 2"));
}

void TestDbHandler::paths_outside_storage_are_ignored()
{
    db_handler::init_db();
    const QString outside = write_file(data_->path(), "outside.pdf", "%PDF precious");
    for (const QString& rel : {QStringLiteral("../outside.pdf"), outside, QStringLiteral("aa/../../outside.pdf")}) {
        QVERIFY(!db_handler::_resolve_abs_path(rel));
        QVERIFY(db_handler::save_review(article("Escaping path")));
        const qint64 id = db_handler::get_all_reviews().last().id;
        run_sql(QStringLiteral("UPDATE journal_reviews SET pdf_path = '%1' WHERE id = %2")
                    .arg(QString(rel).replace("'", "''"))
                    .arg(id));
        opened_.clear();
        QVERIFY(!db_handler::open_pdf_from_record(id));
        QVERIFY(opened_.isEmpty());
        QVERIFY(db_handler::delete_review_by_id(id));
        QVERIFY(QFileInfo::exists(outside));
    }
    QVERIFY(db_handler::save_review(article("Escaping path")));
    run_sql("UPDATE journal_reviews SET pdf_path = '../outside.pdf'");
    QVERIFY(db_handler::delete_pdf_from_record(db_handler::get_all_reviews().last().id));
    QVERIFY(QFileInfo::exists(outside));
    QCOMPARE(db_handler::_resolve_abs_path("ab/cd/x.pdf"), QDir::cleanPath(config::STORAGE_DIR() + "/ab/cd/x.pdf"));
    QVERIFY(!db_handler::_resolve_abs_path(""));
}

void TestDbHandler::delete_pdf_from_record()
{
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("No PDF")));
    LogCapture log;
    QVERIFY(db_handler::delete_pdf_from_record(1));
    QVERIFY(log.contains("INFO", "PDF deleted from record ID 1 (removed=False)"));
    const QString src = write_file(data_->path(), "p.pdf", "%PDF p");
    QVERIFY(db_handler::attach_pdf_to_record(1, src));
    QVERIFY(db_handler::delete_pdf_from_record(1));
    QVERIFY(log.contains("INFO", "PDF deleted from record ID 1 (removed=True)"));
    QVERIFY(stored_files().isEmpty());
    const auto rec = db_handler::get_review_by_id(1);
    QVERIFY(rec->pdf_path.isNull() && rec->pdf_sha256.isNull() && !rec->pdf_size);
    QVERIFY(!db_handler::delete_pdf_from_record(5));
    QVERIFY(log.contains("WARNING", "Record ID 5 not found when deleting PDF"));
}

void TestDbHandler::unsupported_database_url()
{
    qputenv("DATABASE_URL", "postgresql://user:secret@host/db");
    config::reload();
    db_handler::dispose_db();
    LogCapture log;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db_handler::init_db());
    QVERIFY(log.contains("ERROR", "Error creating database engine"));
    QVERIFY(!log.records().last().message.contains("secret"));
    QVERIFY(!db_handler::save_review(article("x")));
    qunsetenv("DATABASE_URL");
    config::reload();
}

void TestDbHandler::links_out_of_storage_are_refused_data()
{
    QTest::addColumn<bool>("folder_link");
    QTest::newRow("folder link inside storage") << true;
    QTest::newRow("file link inside storage") << false;
}

void TestDbHandler::links_out_of_storage_are_refused()
{
    QFETCH(bool, folder_link);
    db_handler::init_db();
    const QString outside_dir = data_->file("elsewhere");
    QVERIFY(QDir().mkpath(outside_dir + "/cd"));
    const QString precious = write_file(outside_dir + "/cd", "abcd0000000000000000000000000000.pdf", "%PDF precious");
    // "zz" is a folder no stored copy's hex name can fall into, so a new copy never meets the link.
    const QString rel = "zz/cd/abcd0000000000000000000000000000.pdf";
    if (folder_link) {
        QVERIFY(QFile::link(outside_dir, config::STORAGE_DIR() + "/zz"));
    } else {
        QVERIFY(QDir().mkpath(config::STORAGE_DIR() + "/zz/cd"));
        QVERIFY(QFile::link(precious, config::STORAGE_DIR() + "/" + rel));
    }
    QVERIFY(db_handler::_resolve_abs_path(rel));  // by its text the path looks inside
    QVERIFY(!db_handler::_resolve_stored_file(rel, false));
    QVERIFY(!db_handler::_resolve_stored_file(rel, true));

    for (int round = 0; round < 3; ++round) {
        QVERIFY(db_handler::save_review(article(QStringLiteral("Linked %1").arg(round))));
        const qint64 id = db_handler::get_all_reviews().last().id;
        run_sql(QStringLiteral("UPDATE journal_reviews SET pdf_path = '%1' WHERE id = %2").arg(rel).arg(id));
        opened_.clear();
        if (round == 0) {
            QVERIFY(!db_handler::open_pdf_from_record(id));
            QVERIFY(opened_.isEmpty());
            QVERIFY(db_handler::delete_pdf_from_record(id));
        } else if (round == 1) {
            QVERIFY(db_handler::delete_review_by_id(id));
        } else {
            // Replacing the PDF does not remove the linked file either.
            QVERIFY(db_handler::attach_pdf_to_record(id, write_file(data_->path(), "new.pdf", "%PDF new")));
        }
        QVERIFY(QFileInfo::exists(precious));
    }
    QCOMPARE(QFile(precious).size(), qint64(13));

    // A file link that stays inside storage opens, but is never deleted through.
    QVERIFY(db_handler::save_review_and_attach(article("Real"), write_file(data_->path(), "real.pdf", "%PDF real")));
    const auto real = db_handler::get_all_reviews().last();
    const QString inner_rel = "ef/01/ef010000000000000000000000000000.pdf";
    QVERIFY(QDir().mkpath(config::STORAGE_DIR() + "/ef/01"));
    QVERIFY(QFile::link(*db_handler::_resolve_abs_path(real.pdf_path), config::STORAGE_DIR() + "/" + inner_rel));
    QVERIFY(db_handler::_resolve_stored_file(inner_rel, false));
    QVERIFY(!db_handler::_resolve_stored_file(inner_rel, true));
    QVERIFY(db_handler::_resolve_stored_file(real.pdf_path, true));
}

void TestDbHandler::concurrent_writers_wait_their_turn()
{
    db_handler::init_db();
    for (int i = 0; i < 8; ++i) QVERIFY(db_handler::save_review(article(QStringLiteral("W%1").arg(i))));
    // Each write reads its record first, then writes: begun deferred, a second writer would fail
    // at once with "database is locked" instead of waiting out the busy timeout.
    std::atomic<int> failures{0};
    QList<QThread*> threads;
    for (int t = 0; t < 8; ++t) {
        threads << QThread::create([t, &failures] {
            for (int k = 0; k < 25; ++k) {
                if (!db_handler::update_flag_status(t + 1, k % 2 == 0)) ++failures;
                if (k % 5 == 0 && !db_handler::delete_pdf_from_record(t + 1)) ++failures;
            }
        });
    }
    LogCapture log;
    for (QThread* th : threads) th->start();
    for (QThread* th : threads) {
        QVERIFY(th->wait(120000));
        delete th;
    }
    QCOMPARE(failures.load(), 0);
    QVERIFY(log.lines("ERROR").isEmpty());
}

void TestDbHandler::start_up_finishes_or_undoes_interrupted_writes()
{
    db_handler::init_db();
    const QString storage = config::STORAGE_DIR();
    auto place = [&](const QString& hex, const QString& suffix, const QByteArray& bytes) {
        const QString folder = storage + "/" + hex.left(2) + "/" + hex.mid(2, 2);
        QDir().mkpath(folder);
        return write_file(folder, suffix.isEmpty() ? hex + ".pdf" : "." + hex + ".pdf" + suffix, bytes);
    };
    auto rel_of = [](const QString& hex) { return hex.left(2) + "/" + hex.mid(2, 2) + "/" + hex + ".pdf"; };
    const QString committed(32, u'a'), abandoned(32, u'b'), kept(32, u'c'), deleted(32, u'd'), foreign(32, u'e');
    // Killed after the commit of a save, before the rename: the record refers to the final name.
    QVERIFY(db_handler::save_review(article("Committed")));
    run_sql("UPDATE journal_reviews SET pdf_path = '" + rel_of(committed) + "' WHERE id = 1");
    place(committed, ".part", "%PDF committed");
    // Killed before the commit: nothing refers to the copy.
    place(abandoned, ".part", "%PDF abandoned");
    // Killed while deleting, before the commit: the copy set aside is still referred to.
    QVERIFY(db_handler::save_review(article("Kept")));
    run_sql("UPDATE journal_reviews SET pdf_path = '" + rel_of(kept) + "' WHERE id = 2");
    place(kept, ".del", "%PDF kept");
    // Killed after the commit of a delete: the set-aside copy belongs to no record.
    place(deleted, ".del", "%PDF deleted");
    // An older database's own name, set aside before a commit that never came: put back.
    QVERIFY(db_handler::save_review(article("Legacy name")));
    run_sql("UPDATE journal_reviews SET pdf_path = 'old/paper.pdf' WHERE id = 3");
    QDir().mkpath(storage + "/old");
    write_file(storage + "/old", ".paper.pdf.del", "%PDF legacy");
    // Files the program did not name are never touched, not even an unreferenced copy.
    const QStringList untouched = {place(foreign, "", "%PDF foreign"), write_file(storage, "notes.txt", "mine"),
                                   write_file(storage, ".other.pdf.part", "not ours"),
                                   place(QString(32, u'f'), ".tmp", "other suffix")};

    LogCapture log;
    db_handler::init_db();
    QCOMPARE(QFile(storage + "/" + rel_of(committed)).size(), qint64(14));
    QCOMPARE(QFile(storage + "/" + rel_of(kept)).size(), qint64(9));
    QVERIFY(stored_temporaries() == QStringList{storage + "/.other.pdf.part"});
    QVERIFY(!QFileInfo::exists(storage + "/" + rel_of(abandoned)));
    QVERIFY(!QFileInfo::exists(storage + "/" + rel_of(deleted)));
    for (const QString& path : untouched) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(log.contains("INFO", "Recovered stored PDF " + rel_of(committed)));
    QVERIFY(QFileInfo::exists(storage + "/old/paper.pdf"));
    QVERIFY(db_handler::open_pdf_from_record(1));
    QVERIFY(db_handler::open_pdf_from_record(2));
    QVERIFY(db_handler::open_pdf_from_record(3));
}

void TestDbHandler::storage_failures_name_their_cause()
{
    db_handler::init_db();
    QVERIFY(db_handler::save_review(article("A")));
    const QString src = write_file(data_->path(), "a.pdf", "%PDF a");
    // The storage folder is not a folder: creating the copy's folders fails, and the log says why
    // instead of a later "No such file or directory".
    QVERIFY(QDir(config::STORAGE_DIR()).removeRecursively());
    write_file(data_->path(), QFileInfo(config::STORAGE_DIR()).fileName(), "in the way");
    LogCapture log;
    QVERIFY(!db_handler::attach_pdf_to_record(1, src));
    QVERIFY(!db_handler::save_review_and_attach(article("B"), src));
    const QStringList errors = log.lines("ERROR");
    QCOMPARE(errors.size(), 2);
    for (const LogRecord& r : log.records()) {
        if (r.level != "ERROR") continue;
        QVERIFY2(r.message.contains("Cannot create folder") && !r.message.contains("No such file"), qPrintable(r.message));
    }
    QCOMPARE(db_handler::get_all_reviews().size(), 1);
    QVERIFY(db_handler::get_review_by_id(1)->pdf_path.isNull());
}

QTEST_GUILESS_MAIN(TestDbHandler)
#include "tst_db_handler.moc"
