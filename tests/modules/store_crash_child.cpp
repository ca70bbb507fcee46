// The writer that the crash test kills: it loops saves, attachments, replacements and deletions
// on the store in QUENMIRA_DATA_DIR until it is killed, and reports each operation on standard
// output before it starts ("begin <id>") and after it succeeded ("<op> <id> <digest>").
#include "config.h"
#include "modules/db_handler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <cstdio>

namespace {

// Flushes every line, since output to a pipe is block-buffered and a kill would lose whatever was
// still in the buffer.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Overwrites the same source.pdf on each call and returns a null string when opening or writing
// fails. The file is closed on return, so the caller reads complete content.
QString make_source(const QString& dir, quint64 n)
{
    // Every source differs, so no digest repeats; sizes vary up to 256 KiB.
    QByteArray bytes = "%PDF-1.4 crash " + QByteArray::number(n) + "\n";
    // The bound is exclusive, giving 0 to 262143 filler bytes after the header; n = 27 fills with
    // 'b'.
    bytes += QByteArray(int(QRandomGenerator::global()->bounded(256 * 1024)), char('a' + n % 26));
    const QString path = QDir(dir).filePath(QStringLiteral("source.pdf"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return {};
    return path;
}

QByteArray digest_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    config::reload();
    config::ensure_storage_dirs();
    db_handler::init_db();
    const QString scratch = QString::fromLocal8Bit(qgetenv("STORE_CRASH_SCRATCH"));
    QDir().mkpath(scratch);
    // Each process id gets its own range of 1048576 numbers, so writers with different ids don't
    // produce equal sources. Id 3 starts at 3145728, and its first source is 3145729.
    quint64 n = quint64(QCoreApplication::applicationPid()) << 20;
    say("ready");
    for (;;) {
        const QList<JournalReview> all = db_handler::get_all_reviews();
        const quint32 pick = QRandomGenerator::global()->bounded(10u);
        // The 0 for an empty store is never used, because fewer than three records always leads to
        // the save branch.
        const qint64 some = all.isEmpty() ? 0 : all[QRandomGenerator::global()->bounded(int(all.size()))].id;
        // With three or more records, 40% of rounds save, 30% attach, 20% delete a record and 10%
        // remove its PDF.
        if (pick < 4 || all.size() < 3) {
            const QString src = make_source(scratch, ++n);
            const QByteArray digest = digest_of(src);
            // No id exists before the save, hence the word "new".
            say("begin new");
            FieldMap fields{{"title", QStringLiteral("Crash %1").arg(n)}, {"authors", "Writer, K."}, {"flagged", false}};
            if (db_handler::save_review_and_attach(fields, src)) {
                // The id is found through the digest taken before the save; -1 reports that no
                // record carries it.
                const auto stored = db_handler::get_review_by_sha256(QString::fromLatin1(digest));
                say("saved " + QByteArray::number(stored ? stored->id : -1) + ' ' + digest);
            }
        } else if (pick < 7) {
            const QString src = make_source(scratch, ++n);
            const QByteArray digest = digest_of(src);
            say("begin " + QByteArray::number(some));
            if (db_handler::attach_pdf_to_record(some, src)) say("attached " + QByteArray::number(some) + ' ' + digest);
        } else if (pick < 9) {
            say("begin " + QByteArray::number(some));
            // The dash fills the digest's place, keeping three fields per result line. A failed
            // operation prints no result, so its "begin" stands alone.
            if (db_handler::delete_review_by_id(some)) say("deleted " + QByteArray::number(some) + " -");
        } else {
            say("begin " + QByteArray::number(some));
            if (db_handler::delete_pdf_from_record(some)) say("unattached " + QByteArray::number(some) + " -");
        }
    }
}
