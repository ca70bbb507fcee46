// Where the synthesis matrix and the overlap grid take their articles from: maps from the
// provider, the store's feeds over the visible records, the whole library, in that order of
// fallback, and the projection-unavailable error when the store offers no feed.
#include "modules/matrix_sources.h"

#include "support/fixture_library.h"

#include <QtTest/QTest>

#include <stdexcept>

using matrix_feeds::MatrixStore;
using matrix_feeds::SynthesisFeedRow;
using matrix_feeds::VisibleArticles;

namespace {

// Title, authors and citation are built from the id, so id 1 gives "Study 1" and "Author1 (2020)"
// and rows stay distinct. Fields not set here keep their defaults.
SynthesisFeedRow feed_row(qint64 id, const QString& theory)
{
    SynthesisFeedRow r;
    r.id = id;
    r.title = QStringLiteral("Study %1").arg(id);
    r.authors = QStringLiteral("Author%1, A.").arg(id);
    r.year = QStringLiteral("2020");
    r.citation = QStringLiteral("Author%1 (2020)").arg(id);
    r.theory = theory;
    r.method = QStringLiteral("Survey");
    return r;
}

// A store whose feeds answer with rows for the records (ids 1, 2) and for the whole library
// (id 90), and record which of them were asked, in order ("S+" with records, "S" without, and
// "O+"/"O" for the overlap feed).
struct Recorder {
    // Shared by both feeds of one recorder, so the entries show the order across them. It grows
    // until a test clears it.
    QStringList calls;
    // When false, the feed still records the call but returns no rows, which stands for an empty
    // answer and not for a failure.
    bool records_answer = true;
    bool library_answer = true;

    // The feeds capture this recorder by pointer, so it must outlive the store and stay where it
    // is. A feed that is not asked for stays unset, which is how the sources see that it is
    // missing.
    MatrixStore store(bool synthesis, bool overlap)
    {
        MatrixStore s;
        // The outer lambda only binds the name, and the inner one is the feed itself. The name is
        // kept as a bare pointer, which holds because string literals are passed.
        auto feed = [this](const char* name) {
            return [this, name](const std::optional<QList<JournalReview>>& records) {
                // Recorded before any answer is built, so a feed that returns nothing still
                // appears. The + binds tighter than <<, so "S" and "+" are appended as the single
                // entry "S+".
                calls << QString::fromLatin1(name) + (records ? QStringLiteral("+") : QString());
                std::vector<SynthesisFeedRow> rows;
                if (records && records_answer)
                    for (const JournalReview& r : *records) rows.push_back(feed_row(r.id, QStringLiteral("Role theory")));
                if (!records && library_answer) rows.push_back(feed_row(90, QStringLiteral("Archive theory")));
                return rows;
            };
        };
        if (synthesis) s.get_articles_for_synthesis_matrix = feed("S");
        if (overlap) s.get_articles_for_overlap_grid = feed("O");
        return s;
    }
};

// The ids are copied into the lambda, since the provider is called after the argument list that
// supplied them is gone.
matrix_feeds::VisibleArticlesProvider records(const QList<qint64>& ids)
{
    return [ids] {
        QList<JournalReview> out;
        for (qint64 id : ids) out << fixture_library::record(id, QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("2020"));
        return VisibleArticles(out);
    };
}

// Covers the ways a map can differ from a feed row: a padded title, a null method, no sample,
// authors or year, a citation of its own and an unknown key. The id is passed as JSON so that
// tests can supply unusable ones.
FeedRow map(const nlohmann::ordered_json& id, const char* theory)
{
    FeedRow m = FeedRow::object();
    m["id"] = id;
    m["title"] = "  Mapped  ";
    m["theory"] = theory;
    m["method"] = nullptr;
    m["citation"] = "Own (1999)";
    m["unrelated"] = "dropped";
    return m;
}

// A template because the matrix and the grid return different article types; all it needs is an
// id() on each element.
template <typename Articles>
QList<qint64> ids_of(const Articles& articles)
{
    QList<qint64> out;
    for (const auto& a : articles) out << a.id();
    return out;
}

}  // namespace

class TestMatrixSources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fallback_order_data();
    void fallback_order();
    void maps_keep_their_values();
};

void TestMatrixSources::fallback_order_data()
{
    QTest::addColumn<int>("visible");  // 0 no provider, 1 records, 2 empty records, 3 provider throws, 4 bad maps
    QTest::addColumn<bool>("records_answer");
    QTest::addColumn<bool>("synthesis");
    QTest::addColumn<bool>("overlap");
    QTest::addColumn<QStringList>("synthesis_calls");
    QTest::addColumn<QList<qint64>>("synthesis_ids");  // {-1}: the projection is unavailable
    QTest::addColumn<QStringList>("overlap_calls");
    QTest::addColumn<QList<qint64>>("overlap_ids");
    using L = QList<qint64>;
    using S = QStringList;
    // With visible records both sources stop at the first feed that answers, so the library is not
    // asked. Without an overlap feed, in the next row, the grid uses the synthesis feed over the
    // same records.
    QTest::newRow("records") << 1 << true << true << true << S{"S+"} << L{1, 2} << S{"O+"} << L{1, 2};
    QTest::newRow("records, no overlap feed") << 1 << true << true << false << S{"S+"} << L{1, 2} << S{"S+"} << L{1, 2};
    QTest::newRow("records answered with nothing")
        << 1 << false << true << true << S{"S+", "S"} << L{90} << S{"O+", "S+", "O"} << L{90};
    // From here to the maps row nothing usable is visible, so both sources go straight to the
    // library, with no "+" call first.
    QTest::newRow("no provider") << 0 << true << true << true << S{"S"} << L{90} << S{"O"} << L{90};
    QTest::newRow("no visible records") << 2 << true << true << true << S{"S"} << L{90} << S{"O"} << L{90};
    QTest::newRow("a failing provider") << 3 << true << true << true << S{"S"} << L{90} << S{"O"} << L{90};
    QTest::newRow("maps without a usable id") << 4 << true << true << true << S{"S"} << L{90} << S{"O"} << L{90};
    // The matrix has no substitute for its own feed and fails before asking anything, while the
    // grid still works from the overlap feed. With neither feed, in the last row, both fail.
    QTest::newRow("no synthesis feed") << 1 << true << false << true << S{} << L{-1} << S{"O+"} << L{1, 2};
    QTest::newRow("no feed at all") << 1 << true << false << false << S{} << L{-1} << S{} << L{-1};
}

void TestMatrixSources::fallback_order()
{
    QFETCH(int, visible);
    QFETCH(bool, records_answer);
    QFETCH(bool, synthesis);
    QFETCH(bool, overlap);
    QFETCH(QStringList, synthesis_calls);
    QFETCH(QList<qint64>, synthesis_ids);
    QFETCH(QStringList, overlap_calls);
    QFETCH(QList<qint64>, overlap_ids);
    // Left unset for case 0, which is the missing provider.
    matrix_feeds::VisibleArticlesProvider provider;
    if (visible == 1) provider = records({1, 2});
    if (visible == 2) provider = records({});
    if (visible == 3) provider = []() -> VisibleArticles { throw std::runtime_error("closing"); };
    // Neither "x" nor 7.5 is a usable id, so both maps are dropped and the list counts as empty.
    if (visible == 4) provider = [] { return VisibleArticles(std::vector<FeedRow>{map("x", "Role theory"), map(7.5, "")}); };

    Recorder s;
    s.records_answer = records_answer;
    const MatrixStore store = s.store(synthesis, overlap);
    try {
        // If the error is expected but not thrown, the ids are compared with {-1} and the test
        // fails, so neither outcome can pass for the other.
        const auto got = matrix_sources::synthesis_articles(store, provider);
        QCOMPARE(ids_of(got.articles), synthesis_ids);
        // The metadata must hold one key per article, so it is checked by count against the same
        // list.
        QCOMPARE(QList<qint64>(got.meta.keyBegin(), got.meta.keyEnd()).size(), synthesis_ids.size());
    } catch (const matrix_feeds::ProjectionUnavailableError& e) {
        QCOMPARE(synthesis_ids, QList<qint64>{-1});
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Database handler does not expose get_articles_for_synthesis_matrix()."));
    }
    // Placed after the try block so that it also covers the error path, where the empty list
    // proves that no feed was called before the exception.
    QCOMPARE(s.calls, synthesis_calls);

    // The same recorder serves the overlap run, so the calls of the synthesis run must go first.
    s.calls.clear();
    try {
        QCOMPARE(ids_of(matrix_sources::overlap_articles(store, provider)), overlap_ids);
    } catch (const matrix_feeds::ProjectionUnavailableError& e) {
        QCOMPARE(overlap_ids, QList<qint64>{-1});
        // The message names the synthesis feed for the grid too, since that is the grid's
        // substitute when it has no feed of its own.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Database handler does not expose get_articles_for_synthesis_matrix()."));
    }
    QCOMPARE(s.calls, overlap_calls);
}

void TestMatrixSources::maps_keep_their_values()
{
    Recorder s;
    const MatrixStore store = s.store(true, true);
    FeedRow listed = map(5, "");
    // Replaces the empty text with a real JSON list, which has to reach the article without being
    // joined into a string.
    listed["theory"] = nlohmann::ordered_json::array({"Role theory", "Trust"});
    // One usable map is enough to avoid the fallback: the map with id "x" is dropped, the one with
    // id 5 stays, and the store is not asked.
    const auto provider = [listed] { return VisibleArticles(std::vector<FeedRow>{listed, map("x", "dropped")}); };

    // The map has no authors or year, so the citation composed for the matrix comes down to the
    // trimmed title, "Mapped".
    const auto synthesis = matrix_sources::synthesis_articles(store, provider);
    QVERIFY(s.calls.isEmpty());  // maps need no store
    QCOMPARE(ids_of(synthesis.articles), QList<qint64>{5});
    // A list stays a list; a null field reads as "", a missing one stays absent.
    QVERIFY(synthesis.articles[0].theory().is_array());
    QVERIFY(synthesis.articles[0].method() == nlohmann::ordered_json(""));
    QVERIFY(synthesis.articles[0].sample().is_null());
    // The synthesis matrix composes its citation; the maps' own is not taken.
    QCOMPARE(synthesis.articles[0].citation(), QStringLiteral("Mapped"));
    // The metadata is keyed by article id and holds the trimmed title, not the padded one from the
    // map.
    QCOMPARE(synthesis.meta.value(5).title, QStringLiteral("Mapped"));

    const auto overlap = matrix_sources::overlap_articles(store, provider);
    QCOMPARE(ids_of(overlap), QList<qint64>{5});
    // Unlike the matrix, the grid takes the citation the map brings along, so the same map is
    // labelled differently in the two views.
    QCOMPARE(overlap[0].citation(), QStringLiteral("Own (1999)"));
    QCOMPARE(overlap[0].title(), QStringLiteral("Mapped"));
    QVERIFY(overlap[0].theory().is_array());
}

QTEST_GUILESS_MAIN(TestMatrixSources)
#include "tst_matrix_sources.moc"
