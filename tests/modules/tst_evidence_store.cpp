// The stored evidence: kept per record with the model, fields and version it was made with,
// gone with the record, its PDF or a checked field, never written over a record that changed
// meanwhile, and the records still waiting for it.
#include "config.h"
#include "modules/db_handler.h"
#include "modules/evidence_store.h"
#include "modules/page_text_store.h"
#include "modules/sqlite_db.h"
#include "support/log_capture.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

#include <memory>

using evidence_store::WriteResult;
using testsupport::TempDataDir;

namespace {

// Sixty-four characters, the length of a SHA-256 digest in hex. The two values differ so that
// evidence from one model can be told from the other's.
const QByteArray MODEL = QByteArray(64, 'a');
const QByteArray OTHER_MODEL = QByteArray(64, 'b');

// Builds one supported statement followed by `unsupported` ones that were not found. sample(2)
// thus has three statements and a count of 2 to check, and sample(0) has one and nothing to check.
evidence::ArticleEvidence sample(int unsupported)
{
    evidence::ArticleEvidence e;
    e.pages = 2;
    for (int i = 0; i < unsupported + 1; ++i) {
        evidence::StatementEvidence s;
        s.field = QStringLiteral("summary");
        s.text = QStringLiteral("Statement %1.").arg(i);
        s.verdict = i == 0 ? evidence::Verdict::supported : evidence::Verdict::not_found;
        s.passages = {{QStringLiteral("Passage %1.").arg(i), 1, i, 1, 0, 0.9}};
        // The supported statement points at its single passage, index 0; the others carry -1.
        s.support = i == 0 ? 0 : -1;
        e.statements.append(s);
    }
    return e;
}

// Saves a record, with a two-page PDF named after the title when a folder is given, and returns
// its id or -1. The id is looked up by title, so titles must differ within a test.
qint64 add_record(const QString& title, const QString& pdf_folder = {})
{
    const FieldMap fields{{"title", title}, {"authors", "Smith, J."}, {"year", "2021"},
                          {"summary", "Trust rose."}, {"flagged", false}};
    if (pdf_folder.isEmpty()) {
        if (!db_handler::save_review(fields)) return -1;
    } else {
        const QString path = QDir(pdf_folder).filePath(title + QStringLiteral(".pdf"));
        if (!testsupport::write_text_pdf(path, {title + QStringLiteral(" first page"), QStringLiteral("Trust rose.")}))
            return -1;
        if (!db_handler::save_review_and_attach(fields, path)) return -1;
    }
    const auto stored = db_handler::get_review_by_title(title);
    return stored ? stored->id : -1;
}

JournalReview record(qint64 id)
{
    // An unknown id gives a default record instead of failing, so callers check the id first where
    // it matters.
    return db_handler::get_review_by_id(id).value_or(JournalReview{});
}

// Changes the tables without going through db_handler, so whatever happens to the evidence
// afterwards is the database's own work. The change has to be committed before the store is read
// again.
void run_sql(const QString& sql)
{
    sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
    uow->prepare(sql).run();
    uow.commit();
}

}  // namespace

class TestEvidenceStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void written_and_read();
    void fields_digest_follows_what_is_checked();
    void removed_with_the_record();
    void removed_with_its_pdf_or_a_checked_field();
    void never_written_over_a_changed_record();
    void pending_records();
    void damaged_row_reads_as_none();

private:
    std::unique_ptr<TempDataDir> data_;
};

void TestEvidenceStore::init()
{
    // The data folder must exist before the storage folders and the database are created, since
    // both are placed inside it.
    data_ = std::make_unique<TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
}

void TestEvidenceStore::cleanup()
{
    // The database is let go before its folder is deleted, so the next test starts on a fresh
    // file.
    db_handler::dispose_db();
    data_.reset();
}

void TestEvidenceStore::written_and_read()
{
    const qint64 id = add_record(QStringLiteral("Kept"), data_->path());
    QVERIFY(id > 0);
    const JournalReview r = record(id);
    // The digest is taken from the record as just read, which is the condition for `written`; an
    // outdated one gives `stale`.
    QCOMPARE(evidence_store::write(id, MODEL, evidence_store::fields_digest(r), sample(2)), WriteResult::written);
    const auto stored = evidence_store::read(id);
    QVERIFY(stored);
    QCOMPARE(stored->model_sha256, MODEL);
    QCOMPARE(stored->version, evidence::VERSION);
    QCOMPARE(stored->evidence, sample(2));
    QVERIFY(evidence_store::read_current(r));
    // sample(2) holds two statements that were not found, hence the count of 2 for this record.
    QCOMPARE(evidence_store::check_counts(), (QHash<qint64, int>{{id, 2}}));

    // Written again, the row is replaced; a record with nothing to check has no count.
    QCOMPARE(evidence_store::write(id, OTHER_MODEL, evidence_store::fields_digest(r), sample(0)), WriteResult::written);
    QCOMPARE(evidence_store::_row_count(), 1);
    QCOMPARE(evidence_store::read(id)->model_sha256, OTHER_MODEL);
    QVERIFY(evidence_store::check_counts().isEmpty());
    // An id without a row reads as no evidence, not as an error.
    QVERIFY(!evidence_store::read(id + 100));
}

void TestEvidenceStore::fields_digest_follows_what_is_checked()
{
    // The digest is computed from the record in memory, so this test stores nothing. Each variant
    // starts again from `a`, so that one difference at a time is measured.
    JournalReview a;
    a.title = QStringLiteral("T");
    a.key_findings = QStringLiteral("F");
    a.pdf_sha256 = QString(64, u'1');
    const QByteArray base = evidence_store::fields_digest(a);
    JournalReview b = a;
    b.flagged = true;
    b.journal = QStringLiteral("Not checked");
    QCOMPARE(evidence_store::fields_digest(b), base);
    b = a;
    b.key_findings = QStringLiteral("G");
    QVERIFY(evidence_store::fields_digest(b) != base);
    b = a;
    b.pdf_sha256 = QString(64, u'2');
    QVERIFY(evidence_store::fields_digest(b) != base);
    // Fields are told apart: moving text from one to the next changes the digest.
    b = a;
    b.title = QStringLiteral("TF");
    b.key_findings.clear();
    // Plain joining would give "TF" for both records, "T" + "F" and "TF" + "", and so the same
    // digest.
    QVERIFY(evidence_store::fields_digest(b) != base);
}

void TestEvidenceStore::removed_with_the_record()
{
    const qint64 gone = add_record(QStringLiteral("Gone"), data_->path());
    const qint64 stays = add_record(QStringLiteral("Stays"), data_->path());
    // Two records with evidence, so that the deletion can be seen to take one row and leave the
    // other.
    for (const qint64 id : {gone, stays})
        QCOMPARE(evidence_store::write(id, MODEL, evidence_store::fields_digest(record(id)), sample(1)), WriteResult::written);
    QVERIFY(db_handler::delete_review_by_id(gone));
    QVERIFY(!evidence_store::read(gone));
    QVERIFY(evidence_store::read(stays));
    QCOMPARE(evidence_store::_row_count(), 1);
    // A record deleted by a program that leaves the foreign key off: its row goes at the next start.
    {
        // SQLite keeps the foreign key setting per connection, so switching it off here does not
        // affect the application's own. The braces close this connection before the database is
        // started again.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("PRAGMA foreign_keys=OFF");
        auto s = c.prepare("DELETE FROM journal_reviews WHERE id = ?");
        s.bind_int(1, stays);
        s.run();
    }
    // The orphaned row is still there at this point, which shows that the restart below is what
    // removes it.
    QCOMPARE(evidence_store::_row_count(), 1);
    db_handler::dispose_db();
    db_handler::init_db();
    QCOMPARE(evidence_store::_row_count(), 0);
}

void TestEvidenceStore::removed_with_its_pdf_or_a_checked_field()
{
    const qint64 id = add_record(QStringLiteral("Changing"), data_->path());
    // Reads the record anew at each call, so the digest fits its state at that moment and the
    // write is accepted after every change made below.
    const auto store = [id]() {
        return evidence_store::write(id, MODEL, evidence_store::fields_digest(record(id)), sample(1));
    };
    QCOMPARE(store(), WriteResult::written);
    // The review flag is no part of the evidence.
    QVERIFY(db_handler::update_flag_status(id, true));
    QVERIFY(evidence_store::read(id));

    const QString other = QDir(data_->path()).filePath(QStringLiteral("other.pdf"));
    QVERIFY(testsupport::write_text_pdf(other, {QStringLiteral("Another PDF altogether.")}));
    QVERIFY(db_handler::attach_pdf_to_record(id, other));
    QVERIFY(!evidence_store::read(id));
    // The page text follows the new PDF as well, so a later check would not work on the old pages.
    QCOMPARE(page_text_store::pages_of(id).value(0).trimmed(), QStringLiteral("Another PDF altogether."));

    QCOMPARE(store(), WriteResult::written);
    // key_findings is one of the fields in the digest. The update bypasses db_handler, and the
    // evidence must go all the same.
    run_sql(QStringLiteral("UPDATE journal_reviews SET key_findings = 'Something else' WHERE id = %1").arg(id));
    QVERIFY(!evidence_store::read(id));

    QCOMPARE(store(), WriteResult::written);
    QVERIFY(db_handler::delete_pdf_from_record(id));
    QVERIFY(!evidence_store::read(id));
}

void TestEvidenceStore::never_written_over_a_changed_record()
{
    const qint64 id = add_record(QStringLiteral("Moving"), data_->path());
    // Taken before the edit, as a long-running check would do: it reads the record, works, and
    // comes back with a digest that no longer fits.
    const QByteArray before = evidence_store::fields_digest(record(id));
    run_sql(QStringLiteral("UPDATE journal_reviews SET summary = 'Edited meanwhile.' WHERE id = %1").arg(id));
    QCOMPARE(evidence_store::write(id, MODEL, before, sample(1)), WriteResult::stale);
    // A record that does not exist is treated like a changed one, so evidence cannot be stored for
    // a record deleted in the meantime.
    QCOMPARE(evidence_store::write(id + 50, MODEL, before, sample(1)), WriteResult::stale);
    QCOMPARE(evidence_store::_row_count(), 0);
    // Stored evidence whose fields no longer match does not hold, even where no trigger saw
    // the change.
    QCOMPARE(evidence_store::write(id, MODEL, evidence_store::fields_digest(record(id)), sample(1)), WriteResult::written);
    JournalReview changed = record(id);
    changed.summary = QStringLiteral("Changed in memory only.");
    // read() returns whatever row is stored for the id, while read_current() also compares the
    // digest of the record it is given. Code that shows evidence for a record needs the second.
    QVERIFY(evidence_store::read(id));
    QVERIFY(!evidence_store::read_current(changed));
}

void TestEvidenceStore::pending_records()
{
    // A record without a PDF stays out of each list below, as there is nothing to check it
    // against.
    const qint64 without_pdf = add_record(QStringLiteral("No PDF"));
    const qint64 a = add_record(QStringLiteral("A"), data_->path());
    const qint64 b = add_record(QStringLiteral("B"), data_->path());
    const qint64 c = add_record(QStringLiteral("C"), data_->path());
    QVERIFY(without_pdf > 0 && a > 0 && b > 0 && c > 0);
    // The newest record comes first: c was added last and leads.
    QCOMPARE(evidence_store::pending(), (QList<qint64>{c, b, a}));

    QCOMPARE(evidence_store::write(b, MODEL, evidence_store::fields_digest(record(b)), sample(0)), WriteResult::written);
    QCOMPARE(evidence_store::write(c, OTHER_MODEL, evidence_store::fields_digest(record(c)), sample(0)), WriteResult::written);
    // Without a model argument, evidence made with either model counts as done, so only `a` is
    // left. Given MODEL, as in the next line, `c` waits again because its evidence came from the
    // other one.
    QCOMPARE(evidence_store::pending(), QList<qint64>{a});
    QCOMPARE(evidence_store::pending(MODEL), (QList<qint64>{c, a}));

    // Evidence of an earlier version of the check is computed again.
    run_sql(QStringLiteral("UPDATE article_evidence SET version = 0"));
    QCOMPARE(evidence_store::pending(MODEL), (QList<qint64>{c, b, a}));
    QVERIFY(evidence_store::check_counts().isEmpty());
}

void TestEvidenceStore::damaged_row_reads_as_none()
{
    const qint64 id = add_record(QStringLiteral("Damaged"), data_->path());
    QCOMPARE(evidence_store::write(id, MODEL, evidence_store::fields_digest(record(id)), sample(1)), WriteResult::written);
    // This is well-formed JSON of the wrong shape, so it gets past the parser and must be caught
    // when the evidence is built from it.
    run_sql(QStringLiteral("UPDATE article_evidence SET evidence = '{\"source\": 12}'"));
    testsupport::LogCapture log;
    QVERIFY(!evidence_store::read(id));
    QVERIFY(log.contains(QStringLiteral("WARNING"),
                         QStringLiteral("The stored evidence of record ID %1 cannot be read; it is checked again").arg(id)));
    // The row can be removed although its contents cannot be read.
    QVERIFY(evidence_store::remove(id));
    QCOMPARE(evidence_store::_row_count(), 0);
}

QTEST_MAIN(TestEvidenceStore)
#include "tst_evidence_store.moc"
