/*
 * Derives whole records from their index alone, so the same index gives the same record on each
 * run. The row builders feed such records to db_handler in memory, while the seeding writes them
 * straight into the database with SQL. Both go through synthetic_record, so a change there shows
 * up in both.
 */
#include "support/synthetic_library.h"

#include "modules/db_handler.h"
#include "modules/sqlite_db.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

namespace testsupport {

QString lorem(int seed, int words)
{
    static const char* vocab[] = {"trust",         "remote", "teams",      "leadership",  "voice",     "climate",
                                  "survey",        "panel",  "analysis",   "structural",  "equation",  "model",
                                  "employees",     "firms",  "innovation", "performance", "mediating", "role",
                                  "psychological", "safety", "outcomes",   "theory"};
    QString out;
    // Unsigned arithmetic wraps by definition, so large products are well defined; the multiplier
    // spreads neighbouring seeds apart.
    unsigned x = unsigned(seed) * 2654435761u + 1u;
    for (int i = 0; i < words; ++i) {
        x = x * 1103515245u + 12345u;
        if (i) out += u' ';
        // Uses the upper bits, as the low bits of such a generator repeat after short periods.
        out += QString::fromLatin1(vocab[(x >> 16) % (sizeof(vocab) / sizeof(*vocab))]);
    }
    return out;
}

JournalReview synthetic_record(int i)
{
    JournalReview r;
    r.id = i + 1;
    // Each text field has its own seed offset, so fields of one record differ. Neighbours overlap:
    // the journal of record 0 and the title of record 1 both draw from seed 1.
    r.title = QStringLiteral("Article %1: ").arg(i) + lorem(i, 10);
    r.authors = QStringLiteral("Author%1, A. (University %2), Other, B., Third, C.").arg(i).arg(i % 50);
    // Runs from 1990 to 2024 and starts over after 35 records.
    r.year = QString::number(1990 + i % 35);
    r.journal = QStringLiteral("Journal of ") + lorem(i + 1, 2);
    r.reference = lorem(i + 2, 30);
    r.summary = lorem(i + 3, 120);
    r.identified_research_gaps = lorem(i + 4, 60);
    r.research_problem = lorem(i + 5, 40);
    r.theories_frameworks = lorem(i + 6, 6);
    r.key_constructs_concepts = lorem(i + 7, 8);
    r.methodology = lorem(i + 8, 50);
    r.key_findings = lorem(i + 9, 90);
    r.flagged = i % 7 == 0;
    // The index is padded to 32 digits, so 7 becomes 31 zeros and a 7. No such file is created.
    r.pdf_path = QStringLiteral("ab/cd/%1.pdf").arg(i, 32, 10, QChar(u'0'));
    r.pdf_size = 100000 + i;
    // Hashes the index as decimal text, which gives a repeatable value for each record.
    r.pdf_sha256 = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
    r.is_external = true;
    return r;
}

QList<JournalReview> synthetic_records(int n)
{
    QList<JournalReview> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.append(synthetic_record(i));
    return out;
}

std::vector<FeedRow> synthetic_synthesis_rows(int n)
{
    return db_handler::get_articles_for_synthesis_matrix(synthetic_records(n));
}

std::vector<FeedRow> synthetic_components_rows(int n)
{
    return db_handler::get_articles_for_components_matrix(synthetic_records(n));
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
        const JournalReview r = synthetic_record(i);
        int col = 1;
        // Binding goes by position, so REVIEW_FIELD_KEYS must list the fields in the order of the
        // first twelve columns above.
        for (const QString& key : REVIEW_FIELD_KEYS) s.bind_text(col++, r.field(key));
        s.bind_int(col++, r.flagged);
        s.bind_text(col++, r.pdf_path);
        s.bind_int(col++, *r.pdf_size);
        s.bind_text(col++, r.pdf_sha256);
        s.run();
        s.reset();
    }
    tx.commit();
    // Has to follow the commit; it moves the write-ahead log into the database file and empties
    // the log.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace testsupport
