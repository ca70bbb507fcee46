// Kills a writer (store_crash_child) at random moments and checks the store after each kill,
// the way the next start finds it: the database is intact, every record's PDF is there, no
// stored file lacks its record, nothing half-written is left, and every success the writer
// reported is still in place.
#include "config.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSet>
#include <QtTest/QTest>

namespace {

constexpr int ROUNDS = 16;
constexpr int MAX_SECONDS = 240;

// Every file below the storage folder, hidden ones included, as paths relative to it.
QStringList storage_files()
{
    QStringList out;
    const QDir base(config::STORAGE_DIR());
    QDirIterator it(base.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << base.relativeFilePath(it.next());
    return out;
}

}  // namespace

class TestStoreCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_writer_leaves_a_consistent_store();
};

void TestStoreCrash::killed_writer_leaves_a_consistent_store()
{
    testsupport::TempDataDir data;
    config::ensure_storage_dirs();
    db_handler::init_db();
    db_handler::dispose_db();

    // What the writer reported, replayed: id -> digest of its PDF (empty: a record without one).
    QHash<qint64, QString> expected;
    QDeadlineTimer deadline(MAX_SECONDS * 1000);
    int rounds = 0;
    int operations = 0;
    for (; rounds < ROUNDS && !deadline.hasExpired(); ++rounds) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENMIRA_DATA_DIR"), data.path());
        env.insert(QStringLiteral("STORE_CRASH_SCRATCH"), data.file(QStringLiteral("scratch")));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(STORE_CRASH_CHILD), {});
        QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
        QByteArray out;
        while (!out.contains("ready\n")) {
            QVERIFY2(child.waitForReadyRead(60000), "the writer did not start");
            out += child.readAllStandardOutput();
        }
        // Kill at a random moment, a few to a few hundred operations in.
        QTest::qWait(20 + int(QRandomGenerator::global()->bounded(400u)));
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        out += child.readAllStandardOutput();

        qint64 in_flight = -1;  // the record of the operation the kill may have cut short
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 2) continue;
            if (parts[0] == "begin") {
                // A new record's id is not known before it is stored; nothing reported can change.
                in_flight = parts[1] == "new" ? -1 : parts[1].toLongLong();
                continue;
            }
            const qint64 id = parts[1].toLongLong();
            const QString digest = parts.size() > 2 && parts[2] != "-" ? QString::fromLatin1(parts[2]) : QString();
            if (parts[0] == "saved" || parts[0] == "attached") expected[id] = digest;
            if (parts[0] == "unattached") expected[id] = QString();
            if (parts[0] == "deleted") expected.remove(id);
            ++operations;
            in_flight = -1;
        }

        // The next start: open, recover, check.
        db_handler::init_db();
        {
            sqlite_db::Connection c(config::DB_PATH());
            auto check = c.prepare("PRAGMA integrity_check");
            QVERIFY(check.step());
            QCOMPARE(check.text(0), QStringLiteral("ok"));
        }
        const QList<JournalReview> all = db_handler::get_all_reviews();
        QSet<QString> referenced;
        QHash<qint64, QString> found;
        for (const JournalReview& r : all) {
            found[r.id] = r.pdf_sha256;
            if (r.pdf_path.isEmpty()) continue;
            referenced.insert(r.pdf_path);
            const auto file = db_handler::_resolve_stored_file(r.pdf_path, true);
            QVERIFY2(file, qPrintable(
                               QStringLiteral("record %1 has no file %2 (round %3)").arg(r.id).arg(r.pdf_path).arg(rounds)));
            QCOMPARE(db_handler::hash_file(*file).sha256, r.pdf_sha256);
        }
        for (const QString& rel : storage_files())
            QVERIFY2(referenced.contains(rel), qPrintable(QStringLiteral("orphan file %1 (round %2)").arg(rel).arg(rounds)));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (in_flight == it.key()) continue;
            QVERIFY2(found.contains(it.key()), qPrintable(QStringLiteral("reported record %1 is gone").arg(it.key())));
            QCOMPARE(found[it.key()], it.value());
        }
        // From here on the store itself is the truth, the cut-short operation included.
        expected = found;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (it.value().isNull()) it.value() = QString();
        db_handler::dispose_db();
    }
    QVERIFY(rounds >= 3);
    QVERIFY2(operations > rounds, "the writer was killed before it did anything");
    qInfo("%d kills, %d reported operations", rounds, operations);
}

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "tst_store_crash.moc"
