// The evidence check with the sentence encoder over the labelled set (tests/fixtures/evidence,
// see its README): precision and recall of "supported", how often the source sentence of a true
// statement is among the three passages kept (goal: 90 % at least), and how often an invented
// statement is marked supported (goal: 10 % at most).
#include "modules/evidence_statements.h"
#include "modules/evidence_support.h"
#include "modules/recommendation_engine.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

namespace {

const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");
constexpr const char* MODEL_MISSING =
    "The model folder models/all-MiniLM-L6-v2 is absent; run scripts/fetch-model (scripts/test does so).";

// Throws when the value is not a JSON string, so a mistyped label in the set ends the run instead
// of being scored as empty text.
QString qs(const nlohmann::json& j)
{
    return QString::fromStdString(j.get<std::string>());
}

// Letters and digits only, lower-cased: a source sentence and a passage compare whatever the
// line breaks, hyphens and spaces of the page made of them.
QString squashed(const QString& text)
{
    // With both sides reduced this way, "Trust-\nbuilding, 2021" and "trust building 2021" both
    // become "trustbuilding2021".
    QString out;
    for (const QChar c : text)
        if (c.isLetterOrNumber()) out.append(c.toLower());
    return out;
}

// Counts for one group of articles. A supported count is raised only together with its total, so
// it cannot exceed it.
struct Tally {
    int true_statements = 0;
    int true_supported = 0;
    // True statements that name at least one source sentence. The others stay out, since there is
    // no sentence that the passages could contain.
    int with_source = 0;
    int source_kept = 0;
    int invented = 0;
    int invented_supported = 0;
    int reversed = 0;
    int reversed_supported = 0;
    // A QMap iterates in key order, so line() lists the kinds in the same order from run to run
    // and two reports can be compared.
    QMap<QString, QPair<int, int>> invented_by_kind;  // supported, all

    // The cast comes before the division, so 9 of 10 gives 0.9 and not 0. qMax keeps an empty
    // group from dividing by zero and yields 0.
    double recall() const { return double(true_supported) / qMax(1, true_statements); }
    // Weighs supported true statements against supported invented ones: 45 and 5 give 45 / 50 =
    // 0.9. Reversed statements do not enter here; they have their own pair of counts.
    double precision() const { return double(true_supported) / qMax(1, true_supported + invented_supported); }
    // With no sources at all this is 0 and misses the 90 % goal, whereas invented_share() of an
    // empty group is 0 and meets its own.
    double source_share() const { return double(source_kept) / qMax(1, with_source); }
    double invented_share() const { return double(invented_supported) / qMax(1, invented); }
    QString line() const
    {
        QStringList kinds;
        for (auto it = invented_by_kind.cbegin(); it != invented_by_kind.cend(); ++it)
            kinds << QStringLiteral("%1 %2/%3").arg(it.key()).arg(it->first).arg(it->second);
        // Each arg() fills the lowest-numbered placeholder still left, so the order of the calls
        // must follow the numbers %1 to %13. Ratios are written with three decimals.
        return QStringLiteral("recall %1 (%2/%3), precision %4, source among the three kept %5 (%6/%7), "
                              "invented marked supported %8 (%9/%10: %11), reversed marked supported %12/%13")
            .arg(recall(), 0, 'f', 3)
            .arg(true_supported)
            .arg(true_statements)
            .arg(precision(), 0, 'f', 3)
            .arg(source_share(), 0, 'f', 3)
            .arg(source_kept)
            .arg(with_source)
            .arg(invented_share(), 0, 'f', 3)
            .arg(invented_supported)
            .arg(invented)
            .arg(kinds.join(QStringLiteral(", ")))
            .arg(reversed_supported)
            .arg(reversed);
    }
};

}  // namespace

class TestEvidenceLabelled : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void labelled_set();
};

void TestEvidenceLabelled::initTestCase()
{
    // A failure here keeps labelled_set() from running, so a missing model shows as this message
    // and not as poor figures.
    QVERIFY2(QFileInfo(MODEL_DIR).isDir(), MODEL_MISSING);
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
}

void TestEvidenceLabelled::cleanupTestCase()
{
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
}

void TestEvidenceLabelled::labelled_set()
{
    QFile file(QStringLiteral(QUENMIRA_FIXTURES_DIR "/evidence/labelled_set.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const nlohmann::json set = nlohmann::json::parse(file.readAll().toStdString());
    // The split into halves below counts on twenty articles. The cast gives both sides one type,
    // which QCOMPARE requires.
    QCOMPARE(set["articles"].size(), std::size_t(20));

    Tally all, first_half, second_half;
    const evidence_support::Encoder encode = evidence_support::native_encoder();
    int number = 0;
    for (const nlohmann::json& article : set["articles"]) {
        // The number is raised before the comparison, so articles 1 to 10 fall into the first half
        // and 11 to 20 into the second.
        Tally& half = ++number <= 10 ? first_half : second_half;
        QStringList pages;
        for (const nlohmann::json& p : article["pages"]) pages << qs(p);
        QList<evidence_statements::Statement> statements;
        for (const nlohmann::json& s : article["statements"]) {
            const QString field = qs(s["field"]);
            const QString text = qs(s["text"]);
            // The range from 0 to text.size() covers the whole text: a labelled statement is not
            // cut out of a longer field.
            statements.append({field, text, 0, text.size(), evidence_statements::is_list_field(field)});
        }
        const QList<evidence::StatementEvidence> found =
            evidence_support::find_support(evidence_support::Article(pages), statements, encode);
        // Results are matched to their labels by position below, so the lengths must agree before
        // anything is indexed.
        QCOMPARE(found.size(), statements.size());

        for (qsizetype i = 0; i < found.size(); ++i) {
            const nlohmann::json& s = article["statements"][std::size_t(i)];
            const QString kind = qs(s["kind"]);
            const bool supported = found[i].supported();
            // A statement is scored twice, in the overall tally and in that of its half, so the
            // two halves add up to the total.
            for (Tally* t : {&all, &half}) {
                if (kind == u"true") {
                    ++t->true_statements;
                    t->true_supported += supported;
                    // Goes on to the next tally. The statement has already been counted for
                    // recall, but leaves the source share alone.
                    if (s["sources"].empty()) continue;
                    ++t->with_source;
                    bool kept = false;
                    // One source sentence found in one passage is enough. The page must match too,
                    // and the sentence must lie whole within that passage; halves spread over two
                    // passages do not count.
                    for (const nlohmann::json& source : s["sources"])
                        for (const evidence::Passage& p : found[i].passages)
                            kept = kept || (p.page == source["page"].get<int>() &&
                                            squashed(p.text).contains(squashed(qs(source["sentence"]))));
                    t->source_kept += kept;
                } else if (kind == u"invented") {
                    ++t->invented;
                    t->invented_supported += supported;
                    // The first statement of a kind inserts a pair of zeros, so no kind has to be
                    // registered beforehand.
                    auto& by_kind = t->invented_by_kind[qs(s["how"])];
                    by_kind.first += supported;
                    ++by_kind.second;
                } else {
                    // Takes every kind other than "true" and "invented", so a new label in the set
                    // would be counted here.
                    ++t->reversed;
                    t->reversed_supported += supported;
                }
            }
        }
    }
    // Printed ahead of the checks, because a failed QVERIFY2 leaves the function and the figures
    // would be lost. The halves are reported but not held to the goals.
    qInfo("Articles 1-10:  %s", qPrintable(first_half.line()));
    qInfo("Articles 11-20: %s", qPrintable(second_half.line()));
    qInfo("All articles:   %s", qPrintable(all.line()));
    QVERIFY2(all.source_share() >= 0.90, qPrintable(all.line()));
    QVERIFY2(all.invented_share() <= 0.10, qPrintable(all.line()));
}

QTEST_MAIN(TestEvidenceLabelled)
#include "tst_evidence_labelled.moc"
