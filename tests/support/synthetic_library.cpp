#include "support/synthetic_library.h"

#include "modules/sqlite_db.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

namespace testsupport {

QString lorem(int seed, int words)
{
    static const char* vocab[] = {"trust", "remote", "teams", "leadership", "voice", "climate", "survey", "panel",
                                  "analysis", "structural", "equation", "model", "employees", "firms", "innovation",
                                  "performance", "mediating", "role", "psychological", "safety", "outcomes", "theory"};
    QString out;
    unsigned x = unsigned(seed) * 2654435761u + 1u;
    for (int i = 0; i < words; ++i) {
        x = x * 1103515245u + 12345u;
        if (i) out += u' ';
        out += QString::fromLatin1(vocab[(x >> 16) % (sizeof(vocab) / sizeof(*vocab))]);
    }
    return out;
}

void seed_synthetic_library(const QString& db_path, int n)
{
    sqlite_db::Connection c(db_path);
    sqlite_db::Transaction tx(c);
    auto s = c.prepare(
        "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, identified_research_gaps, "
        "research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged, "
        "pdf_path, pdf_size, pdf_sha256, is_external) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)");
    for (int i = 0; i < n; ++i) {
        s.bind_text(1, QStringLiteral("Article %1: ").arg(i) + lorem(i, 10));
        s.bind_text(2, QStringLiteral("Author%1, A. (University %2), Other, B., Third, C.").arg(i).arg(i % 50));
        s.bind_text(3, QString::number(1990 + i % 35));
        s.bind_text(4, QStringLiteral("Journal of ") + lorem(i + 1, 2));
        s.bind_text(5, lorem(i + 2, 30));
        s.bind_text(6, lorem(i + 3, 120));
        s.bind_text(7, lorem(i + 4, 60));
        s.bind_text(8, lorem(i + 5, 40));
        s.bind_text(9, lorem(i + 6, 6));
        s.bind_text(10, lorem(i + 7, 8));
        s.bind_text(11, lorem(i + 8, 50));
        s.bind_text(12, lorem(i + 9, 90));
        s.bind_int(13, i % 7 == 0);
        s.bind_text(14, QStringLiteral("ab/cd/%1.pdf").arg(i, 32, 10, QChar(u'0')));
        s.bind_int(15, 100000 + i);
        s.bind_text(16, QString::fromLatin1(
                            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex()));
        s.run();
        s.reset();
    }
    tx.commit();
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace testsupport
