// Checking stored records against their PDFs with the sentence encoder: one record on the
// calling thread, the import's record in the background, and every record still waiting.
#include "config.h"
#include "modules/db_handler.h"
#include "modules/evidence_background.h"
#include "modules/evidence_store.h"
#include "modules/page_text_store.h"
#include "modules/sqlite_db.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using evidence_background::Outcome;
using testsupport::TempDataDir;

namespace {

// QUENMIRA_SOURCE_DIR has to be defined by the build as a string literal, because it is joined to
// the rest of the path at compile time.
const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");
constexpr const char* MODEL_MISSING =
    "The model folder models/all-MiniLM-L6-v2 is absent; run scripts/fetch-model (scripts/test does so).";

// One entry per PDF page. The expected verdicts depend on this wording: 412 and the year 2018 are
// on page one, the workload sentence is on page two, and 950 and "Organisational justice" appear
// nowhere. The tags and ampersand on page two are literal text, which reads_pages_not_read_yet
// looks for.
const QStringList PAGES = {
    QStringLiteral("Journal of Nursing Studies, 2018, Vol. 12\n\nTrust and Burnout in Public Hospitals\n\n"
                   "Amara Okafor and Lena Lindqvist\n\u00A9 2018 The Authors. https://doi.org/10.1234/jns.2018.77\n\n"
                   "Abstract\nThis study examines how trust in supervisors shapes burnout among nurses in public\n"
                   "hospitals. We surveyed 412 nurses in four regions.\n1"),
    QStringLiteral("2. Results\nTrust in supervisors lowered emotional exhaustion by a third. Workload had the\n"
                   "strongest effect on <b>burnout</b> & <i>exhaustion</i> in every region.\n2"),
};

// Each value is chosen for the result it gives against PAGES: the summary and findings are
// supported, 950 nurses contradicts the text, and one of the three concepts is missing from it.
// The year argument changes only the year field, so the reference still says 2018 when a test
// passes 2019.
FieldMap fields(const QString& title, const QString& year = QStringLiteral("2018"))
{
    return {{"title", title},
            {"authors", "Okafor, A., & Lindqvist, L."},
            {"year", year},
            {"reference", "Okafor, A., & Lindqvist, L. (2018). Trust and burnout. https://doi.org/10.1234/jns.2018.77"},
            {"summary", "The study looks at how trust in supervisors affects nurse burnout in public hospitals. "
                        "It surveyed 412 nurses."},
            {"methodology", "A survey of 950 nurses."},
            {"key_findings", "Workload had the strongest effect on burnout."},
            {"theories_frameworks", "Not explicitly stated"},
            {"key_constructs_concepts", "Trust; Burnout; Organisational justice"},
            {"flagged", false}};
}

}  // namespace

// Qt Test finds these slots by name and calls init and cleanup around each test function, so every
// test starts with its own data directory and database. Only the model path, set once in
// initTestCase, is shared by them all.
class TestEvidenceBackground : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void checks_and_stores_a_record();
    void reads_pages_not_read_yet();
    void skips_what_it_cannot_check();
    void stops_when_asked();
    void import_check_in_the_background();
    void checks_every_waiting_record();

private:
    // Saves a record with a PDF attached and returns its id, or -1 if any step fails.
    qint64 add(const QString& title, const QString& year = QStringLiteral("2018"), const QStringList& pages = PAGES);
    std::unique_ptr<TempDataDir> data_;
};

void TestEvidenceBackground::initTestCase()
{
    // A failure here keeps Qt Test from running any of the test functions, so a missing model
    // gives this one message instead of a failure in each test.
    QVERIFY2(QFileInfo(MODEL_DIR).isDir(), MODEL_MISSING);
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
}

void TestEvidenceBackground::init()
{
    data_ = std::make_unique<TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
}

void TestEvidenceBackground::cleanup()
{
    // A test that fails or times out can leave a check running, and cleanup still follows it.
    // Waiting comes first so that no check is at work when the database is closed and its
    // directory released.
    evidence_background::wait_for_background_checks();
    db_handler::dispose_db();
    data_.reset();
}

void TestEvidenceBackground::cleanupTestCase()
{
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
}

qint64 TestEvidenceBackground::add(const QString& title, const QString& year, const QStringList& pages)
{
    // The title doubles as the file name and as the key for finding the id again, so it must be
    // valid in a file name and unique within a test.
    const QString path = QDir(data_->path()).filePath(title + QStringLiteral(".pdf"));
    if (!testsupport::write_text_pdf(path, pages, {title, 9})) return -1;
    if (!db_handler::save_review_and_attach(fields(title, year), path)) return -1;
    const auto r = db_handler::get_review_by_title(title);
    return r ? r->id : -1;
}

void TestEvidenceBackground::checks_and_stores_a_record()
{
    // The record says 2019 while page one says 2018, which produces the single check item expected
    // below.
    const qint64 id = add(QStringLiteral("Trust and burnout in public hospitals"), QStringLiteral("2019"));
    QVERIFY(id > 0);
    const evidence_background::Result r = evidence_background::check_record(id);
    QCOMPARE(r.outcome, Outcome::stored);
    const auto stored = evidence_store::read(id);
    QVERIFY(stored);
    const evidence::ArticleEvidence& e = stored->evidence;
    QCOMPARE(e.pages, 2);
    QCOMPARE(r.check_count, e.check_count());

    QStringList verdicts;
    for (const evidence::StatementEvidence& s : e.statements)
        verdicts << QStringLiteral("%1|%2").arg(s.text).arg(int(s.verdict));
    // The order is summary, concepts, methodology, findings. The summary is split into sentences
    // and the concepts at semicolons, and "Not explicitly stated" yields no statement. The digit
    // is the verdict's enum value, so reordering that enum breaks this list.
    QCOMPARE(verdicts, (QStringList{
                           "The study looks at how trust in supervisors affects nurse burnout in public hospitals.|0",
                           "It surveyed 412 nurses.|0",
                           "Trust|0",
                           "Burnout|0",
                           "Organisational justice|1",
                           "A survey of 950 nurses.|2",
                           "Workload had the strongest effect on burnout.|0",
                       }));
    // The comparison above leaves the test on a mismatch, so seven statements exist by the time
    // last() and index 5 are used. Page numbers count from 1: the second entry of PAGES is page 2.
    const evidence::StatementEvidence& finding = e.statements.last();
    QCOMPARE(finding.passages[finding.support].page, 2);
    QVERIFY(finding.passages[finding.support].text.startsWith(QStringLiteral("Workload had the strongest effect")));
    QCOMPARE(e.statements[5].missing_numbers, QStringList{"950"});
    QStringList checks;
    for (const evidence::CheckItem& c : e.checks) checks << c.text;
    QCOMPARE(checks, QStringList{"Year 2019 in the record, 2018 on the first page"});
    // Two statements with a nonzero verdict, the missing concept and the 950 nurses, plus the year
    // mismatch make 3.
    QCOMPARE(e.check_count(), 3);
    QCOMPARE(evidence_store::check_counts().value(id), 3);

    // Evidence that still holds is kept; asked for, it is computed again.
    QCOMPARE(evidence_background::check_record(id).outcome, Outcome::current);
    QCOMPARE(evidence_background::check_record(id, true).outcome, Outcome::stored);
}

void TestEvidenceBackground::reads_pages_not_read_yet()
{
    const qint64 id = add(QStringLiteral("Pages waiting"));
    {
        // The block closes the unit of work before check_record runs. With the stored pages gone,
        // the check has to get the text from the PDF itself.
        sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
        page_text_store::remove_pages(uow.conn(), id);
        uow.commit();
    }
    QVERIFY(!page_text_store::state_of(id));
    QCOMPARE(evidence_background::check_record(id).outcome, Outcome::stored);
    QCOMPARE(page_text_store::state_of(id), page_text_store::TextState::text);
    // The markers of the PDF's text stay its text.
    bool markup = false;
    const auto stored = evidence_store::read(id);
    QVERIFY(stored);
    // One passage with the exact characters is enough. Escaping or stripping the tags anywhere on
    // the way from PDF to store would leave markup false.
    for (const evidence::StatementEvidence& s : stored->evidence.statements)
        for (const evidence::Passage& p : s.passages)
            markup = markup || p.text.contains(QStringLiteral("<b>burnout</b> & <i>exhaustion</i>"));
    QVERIFY(markup);
}

void TestEvidenceBackground::skips_what_it_cannot_check()
{
    QVERIFY(db_handler::save_review(fields(QStringLiteral("No PDF"))));
    const qint64 no_pdf = db_handler::get_review_by_title(QStringLiteral("No PDF"))->id;
    QCOMPARE(evidence_background::check_record(no_pdf).outcome, Outcome::skipped);
    // This id lies far above the only record saved so far, so it stands for a record that does not
    // exist.
    QCOMPARE(evidence_background::check_record(no_pdf + 99).outcome, Outcome::skipped);

    // A scan: stored as such, nothing to check.
    const QString scan = QDir(data_->path()).filePath(QStringLiteral("scan.pdf"));
    QVERIFY(testsupport::write_image_only_pdf(scan, 2));
    QVERIFY(db_handler::save_review_and_attach(fields(QStringLiteral("Scan")), scan));
    const qint64 scanned = db_handler::get_review_by_title(QStringLiteral("Scan"))->id;
    QCOMPARE(evidence_background::check_record(scanned).outcome, Outcome::stored);
    // Unlike a skipped record, a scan leaves evidence that can be read back. Its count is 0 even
    // though the fields hold the 950 that counts against a readable PDF.
    QCOMPARE(evidence_store::read(scanned)->evidence.source, evidence::Source::no_text);
    QCOMPARE(evidence_store::read(scanned)->evidence.check_count(), 0);
}

void TestEvidenceBackground::stops_when_asked()
{
    const qint64 id = add(QStringLiteral("Stopped"));
    // The callback asks for a stop the first time it is consulted. A stopped check must store
    // nothing and must no longer report the record as being checked.
    QCOMPARE(evidence_background::check_record(id, false, [] { return true; }).outcome, Outcome::stopped);
    QVERIFY(!evidence_store::read(id));
    QVERIFY(!evidence_background::checking(id));
}

void TestEvidenceBackground::import_check_in_the_background()
{
    const qint64 id = add(QStringLiteral("Imported"));
    // Both spies are connected before the check starts so that neither signal can be missed.
    QSignalSpy started(&evidence_background::notifier(), &evidence_background::Notifier::started);
    QSignalSpy finished(&evidence_background::notifier(), &evidence_background::Notifier::finished);
    evidence_background::check_in_background(id);
    // wait() runs the event loop and counts only signals arriving after it is called, so finished
    // must be delivered after check_in_background has returned.
    QVERIFY(finished.wait(60000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(finished.first().value(0).toLongLong(), id);
    QCOMPARE(finished.first().value(1).toInt(), int(Outcome::stored));
    QVERIFY(evidence_store::read(id));
}

void TestEvidenceBackground::checks_every_waiting_record()
{
    const qint64 a = add(QStringLiteral("First waiting"));
    const qint64 b = add(QStringLiteral("Second waiting"));
    QVERIFY(db_handler::save_review(fields(QStringLiteral("Never checked: no PDF"))));
    // The newest record comes first, and the one without a PDF is not listed.
    QCOMPARE(evidence_store::pending(), (QList<qint64>{b, a}));

    evidence_background::BackgroundChecker checker;
    QSignalSpy progress(&checker, &evidence_background::BackgroundChecker::progress);
    QSignalSpy finished(&checker, &evidence_background::BackgroundChecker::finished);
    // A run stopped at once leaves the rest for the next, which takes up the records still waiting.
    checker.start();
    checker.stop();
    QVERIFY(!checker.running());
    // Drops anything the stopped run emitted, so that first() below belongs to the second run.
    finished.clear();
    checker.start();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().value(0).toBool(), true);
    QVERIFY(evidence_store::pending().isEmpty());
    QVERIFY(evidence_store::read(a) && evidence_store::read(b));
    QVERIFY(!progress.isEmpty());
    // The last progress signal must carry two equal numbers, as with 2 of 2.
    QCOMPARE(progress.last().value(0).toInt(), progress.last().value(1).toInt());

    // Nothing waiting: the run ends at once, completed.
    finished.clear();
    checker.start();
    // Even with nothing to do, finished has to arrive through the event loop. If start() emitted
    // it directly, this wait would time out.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().value(0).toBool(), true);
}

// Supplies the application object whose event loop the spies wait on. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestEvidenceBackground)
#include "tst_evidence_background.moc"
