/*
 * Tests the ranking of articles against a query by the similarity of their text embeddings, from
 * building the text to reusing vectors after a restart. A ranking takes an article's vector from
 * memory or from the database where the text and the model still match, and encodes the rest; the
 * tests read the count of encoded texts to see which path was taken. The model, the vectors in
 * memory and the file digests are state of the whole process, so restart() or a cache reset starts
 * many tests. The test for an absent model folder must come before those that load the model.
 */
#include "modules/recommendation_engine.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/embedding_store.h"
#include "modules/hub_cache.h"
#include "modules/model_files.h"
#include "modules/sqlite_db.h"
#include "support/fake_openai_server.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace re = recommendation_engine;
namespace es = embedding_store;
using Calls = QList<QPair<int, int>>;

namespace {

// The source folder is fixed when the test is compiled, so the path does not depend on the folder
// the test is run from.
const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");
// The test command always fetches the model, so its absence fails the tests that need it.
constexpr const char* MODEL_MISSING =
    "The model folder models/all-MiniLM-L6-v2 is absent; run scripts/fetch-model (scripts/test does so).";

// Builds a record in memory without touching the database. Arguments left out stay null strings,
// which the text builder must treat like empty ones.
JournalReview article(qint64 id, const QString& title, const QString& summary = {}, const QString& findings = {})
{
    JournalReview r;
    r.id = id;
    r.title = title;
    r.summary = summary;
    r.key_findings = findings;
    return r;
}

// Reduces a ranking to its order, so that two rankings can be compared without comparing whole
// records.
QList<qint64> ids(const QList<re::Recommendation>& recs)
{
    QList<qint64> out;
    for (const auto& r : recs) out << r.article.id;
    return out;
}

// Articles about clearly different subjects, for rankings with an obvious answer.
QList<JournalReview> library()
{
    // The ids run from 1 to 5 and match the position plus one. Tests rely on that: arts[1] is
    // article 2, and article 4 is the expected answer to queries about exhausted hospital staff.
    return {
        article(1, QStringLiteral("Sleep duration and academic performance of university students"),
                QStringLiteral("A survey of 1,200 undergraduates relating nightly sleep hours to grade point average."),
                QStringLiteral("Students sleeping less than six hours had markedly lower grades.")),
        article(2, QStringLiteral("Soil nitrogen management in smallholder maize farming"),
                QStringLiteral("Field trials of fertiliser timing on maize yields in Malawi."),
                QStringLiteral("Split application of nitrogen raised yields by a fifth.")),
        article(3, QStringLiteral("Trust in mobile banking adoption"),
                QStringLiteral("Why customers in emerging markets take up banking through their phones."),
                QStringLiteral("Perceived security and trust drive the intention to use mobile banking apps.")),
        article(4, QStringLiteral("Burnout among intensive care nurses during the pandemic"),
                QStringLiteral("Interviews with nurses about workload, emotional exhaustion and staffing."),
                QStringLiteral("Chronic understaffing was the main source of exhaustion.")),
        article(5, QStringLiteral("Deep learning for detecting tumours in radiology images"),
                QStringLiteral("Convolutional neural networks classify lesions on CT scans."),
                QStringLiteral("The network matched radiologists in sensitivity.")),
    };
}

// The library stored, read back as the window reads it (with ids).
QList<JournalReview> stored_library()
{
    // The ids of library() are not passed on; the records get theirs from the database. Tests on
    // stored records should therefore use the ids they read back.
    for (const JournalReview& a : library()) {
        FieldMap f;
        f.set(QStringLiteral("title"), a.title);
        f.set(QStringLiteral("authors"), QStringLiteral("Author"));
        f.set(QStringLiteral("summary"), a.summary);
        f.set(QStringLiteral("key_findings"), a.key_findings);
        // A failed save gives an empty list, which a caller can tell from the five records it
        // expects.
        if (!db_handler::save_review(f)) return {};
    }
    return db_handler::get_all_reviews();
}

// Changes the database through a connection of its own, bypassing db_handler, so that a test can
// alter a record without running the save code.
void run_sql(const QString& sql)
{
    sqlite_db::Connection c(config::DB_PATH());
    c.exec(sql.toUtf8().constData());
}

// What a restart loses: the loaded model, the vectors in memory, the digests worked out.
void restart()
{
    // Comes first so that no background job is still using the model or filling the cache while
    // they are being cleared. What is stored in the database stays, as it would after a real
    // restart.
    re::wait_for_background_embeddings();
    re::_clear_embedding_cache();
    re::_reset_model();
    model_files::_forget_digests();
}

// The scores in ranking order, used to show that stored vectors give the same result as freshly
// computed ones.
QList<double> scores(const QList<re::Recommendation>& recs)
{
    QList<double> out;
    for (const auto& r : recs) out << r.score;
    return out;
}

// A folder whose entries link to the model's files.
bool link_model_into(const QString& folder)
{
    // Links instead of copies keep the set-up quick. The parent folder of each target is made
    // first, which also covers a required name that includes a subfolder.
    for (const QString& name : model_files::REQUIRED_FILES()) {
        const QString target = QDir(folder).filePath(name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        std::error_code ec;
        // The overload with an error code does not throw on failure. A name that already exists
        // counts as a failure too, so the folder should be a fresh one.
        std::filesystem::create_symlink((MODEL_DIR + u'/' + name).toStdString(), target.toStdString(), ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

// Slots run in declaration order. Tests that need the model check have_model_ first and fail with
// a message that says how to fetch it; those on text building, query handling and the absent model
// do without it.
class TestRecommendationEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void article_text_data();
    void article_text();
    void expand_query();
    void missing_model_folder_is_reported();
    void loads_once_and_logs();
    void embeddings_in_input_order();
    void ranking_has_obvious_answer_data();
    void ranking_has_obvious_answer();
    void top_n_data();
    void top_n();
    void equal_scores_keep_input_order();
    void progress_counts_new_then_cached();
    void progress_over_several_batches();
    void embeddings_are_cached_by_the_engine();
    void failing_progress_callback_is_ignored();
    void model_folder_found_data();
    void model_folder_found();
    void stored_embeddings_reused_after_a_restart();
    void stored_embedding_recomputed_when_the_text_changes();
    void another_model_recomputes();
    void import_hook_stores_in_the_background();
    void import_hook_without_a_model_does_nothing();
    void cleanupTestCase();

private:
    // Says just that the folder exists, not that its files are complete.
    bool have_model_ = false;
    // The data directory behind the tests that do not create a TempDataDir of their own.
    testsupport::TempDataDir data_;
    // No hub cache of the machine's own is looked at.
    QTemporaryDir empty_cache_;
    // Held by pointer so that the override can start in initTestCase and end in cleanupTestCase.
    // Being declared after the folder it names, it is also destroyed before it.
    std::unique_ptr<testsupport::ScopedEnv> hub_cache_;
};

// Points the engine at the fetched model and the hub cache at an empty folder, so that results do
// not depend on what the machine has downloaded. A test that changes the model variable must put
// it back.
void TestRecommendationEngine::initTestCase()
{
    have_model_ = QFileInfo(MODEL_DIR).isDir();
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
    hub_cache_ = std::make_unique<testsupport::ScopedEnv>("HF_HUB_CACHE", empty_cache_.path());
}

void TestRecommendationEngine::cleanupTestCase()
{
    // A job still running may need the model folder, so the variable that names it is removed
    // after the wait.
    re::wait_for_background_embeddings();
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
    hub_cache_.reset();
}

// The text is title, summary, findings, gaps and methodology with ". " between them, and an empty
// field keeps its separator. These exact strings matter because the digest of the text decides
// whether a stored vector can be reused; a change in format would make stored vectors out of date.
void TestRecommendationEngine::article_text_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("findings");
    QTest::addColumn<QString>("gaps");
    QTest::addColumn<QString>("methodology");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all five, in order") << "T"
                                        << "S"
                                        << "F"
                                        << "G"
                                        << "M"
                                        << "T. S. F. G. M";
    QTest::newRow("only a title keeps every separator")
        << "T" << QString() << QString() << QString() << QString() << "T. . . . ";
    QTest::newRow("none of the fields") << QString() << QString() << QString() << QString() << QString() << ". . . . ";
    // Traced: empty title, ". ", "S", ". ", empty findings, ". ", "G", ". ", empty methodology
    // gives ". S. . G. ".
    QTest::newRow("empty strings as absent ones") << ""
                                                  << "S"
                                                  << ""
                                                  << "G"
                                                  << ""
                                                  << ". S. . G. ";
}

void TestRecommendationEngine::article_text()
{
    QFETCH(QString, title);
    QFETCH(QString, summary);
    QFETCH(QString, findings);
    QFETCH(QString, gaps);
    QFETCH(QString, methodology);
    QFETCH(QString, expected);
    JournalReview r;
    r.title = title;
    r.summary = summary;
    r.key_findings = findings;
    r.identified_research_gaps = gaps;
    r.methodology = methodology;
    // Fills two fields that do not belong in the text; if one of them were added, the expected
    // string would no longer match.
    r.authors = QStringLiteral("not part of the text");
    r.journal = QStringLiteral("nor this");
    QCOMPARE(re::get_article_text(r), expected);
}

// The query passes through unchanged, with its spaces and accents. An absent query becomes an
// empty string.
void TestRecommendationEngine::expand_query()
{
    QCOMPARE(re::expand_query(QStringLiteral("  as typed, Ünïcode  ")), QStringLiteral("  as typed, Ünïcode  "));
    QCOMPARE(re::expand_query(std::nullopt), QString(""));
    // Checked separately, because QString compares null and empty as equal and the comparison
    // above would accept either.
    QVERIFY(!re::expand_query(std::nullopt).isNull());
}

// Runs before anything loads the model: a failed load keeps nothing and names the folder.
void TestRecommendationEngine::missing_model_folder_is_reported()
{
    // The folder exists but the name below it does not, so the variable holds a path with no model
    // behind it.
    QTemporaryDir tmp;
    const QString missing = tmp.filePath(QStringLiteral("no-model-here"));
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", missing.toUtf8());
    QCOMPARE(re::model_dir(), missing);
    // Two rounds, to show that a failed load is tried again: the "Loading" message is expected
    // both times, and a remembered failure would not log it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Besides keeping the message out of the output, ignoreMessage makes the test fail if the
        // message does not arrive. These calls are therefore checks on the logging and must come
        // before the call that logs.
        QTest::ignoreMessage(QtInfoMsg, "Loading semantic recommendation model\u2026");
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral(
                                 "^Failed to load the semantic recommendation model\n.*ModelError: .*no-model-here")));
        try {
            re::recommend_articles(QStringLiteral("query"), library());
            QFAIL("ranking without a model succeeded");
        } catch (const sentence_encoder::ModelError& e) {
            // The exception text has to name the folder in the platform's own notation, so that a
            // user can see where the model was looked for.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QDir::toNativeSeparators(missing)), e.what());
        }
    }
    // The warm-up swallows the same failure and says so at debug level only.
    QTest::ignoreMessage(QtInfoMsg, "Loading semantic recommendation model\u2026");
    // The loader still logs its critical record; what the warm-up adds is a debug line in place of
    // the exception. An exception escaping from the call below would fail the test.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to load")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Recommender warm-up failed \\(non-fatal\\)")));
    re::warm_up_recommender();

    // Without the variable the folder is the one in the data directory.
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
    QCOMPARE(QDir::cleanPath(re::model_dir()), QDir::cleanPath(data_.path() + QStringLiteral("/models/all-MiniLM-L6-v2")));
    // Put back for the tests that follow, which would otherwise look for the model in the
    // temporary data directory.
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
}

void TestRecommendationEngine::loads_once_and_logs()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    // Drops a model that may already be loaded, so that both messages expected below are logged
    // within this test.
    re::_reset_model();
    QTest::ignoreMessage(QtInfoMsg, "Loading semantic recommendation model\u2026");
    QTest::ignoreMessage(QtInfoMsg, "Semantic model loaded.");
    re::warm_up_recommender();
    re::EmbeddingModel& first = re::get_embedding_model();
    // Compares addresses: the same object must come back, since callers hold a reference to it.
    QCOMPARE(&re::get_embedding_model(), &first);  // kept, and no second "Loading" line
    QCOMPARE(first.dimension(), 384);
}

// Encodes four texts in one call and checks each position against the same text encoded alone. A
// batch that reorders its input and does not undo it would be caught here.
void TestRecommendationEngine::embeddings_in_input_order()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    const QString a = QStringLiteral("Photosynthesis converts light into chemical energy.");
    const QString b = QStringLiteral("Interest rates affect mortgage lending.");
    const auto many = re::embed_texts({a, std::nullopt, b, QString()});
    QCOMPARE(many.size(), std::size_t(4));
    // Compares by cosine with a little room, since encoding in a batch and encoding alone may
    // round differently.
    QCOMPARE(re::_cosine(many[0], re::embed_text(a)) > 0.999999, true);
    QCOMPARE(re::_cosine(many[2], re::embed_text(b)) > 0.999999, true);
    QCOMPARE(re::_cosine(many[1], many[3]) > 0.999999, true);  // absent reads as empty
    QCOMPARE(re::_cosine(many[1], re::embed_text(std::nullopt)) > 0.999999, true);
    // Guards the checks above: if the model gave nearly the same vector for every text, they would
    // pass without proving anything.
    QVERIFY(re::_cosine(many[0], many[2]) < 0.5);
    for (const auto& v : many) QCOMPARE(v.size(), std::size_t(384));
}

// The queries mostly use other words than the articles, such as "marks" for "grades" and "cancer"
// for "tumours", so that matching words alone would not be enough.
void TestRecommendationEngine::ranking_has_obvious_answer_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<qint64>("best");

    QTest::newRow("sleep") << "Does getting enough sleep help students get better marks?" << qint64(1);
    QTest::newRow("agriculture") << "fertilizer application and crop yield on small farms" << qint64(2);
    QTest::newRow("fintech") << "Why do people trust banking apps on their smartphones?" << qint64(3);
    QTest::newRow("nursing") << "emotional exhaustion of hospital staff caused by heavy workloads" << qint64(4);
    QTest::newRow("imaging") << "neural networks that find cancer in medical scans" << qint64(5);
}

void TestRecommendationEngine::ranking_has_obvious_answer()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    QFETCH(QString, query);
    QFETCH(qint64, best);
    const auto recs = re::recommend_articles(query, library());
    // Called without a count, so the default has to let all five articles through.
    QCOMPARE(recs.size(), 5);
    QCOMPARE(recs.front().article.id, best);
    // Asks for a clear lead over the second place, so that a model giving barely different scores
    // does not pass by luck.
    QVERIFY2(recs[0].score - recs[1].score > 0.1, qPrintable(QString::number(recs[0].score - recs[1].score)));
    for (qsizetype i = 1; i < recs.size(); ++i) QVERIFY(recs[i - 1].score >= recs[i].score);
    // A cosine cannot leave this range; a value outside it would point to vectors that are not
    // normalised or to rounding that is not clamped.
    for (const auto& r : recs) QVERIFY(r.score >= -1.0 && r.score <= 1.0);
}

void TestRecommendationEngine::top_n_data()
{
    QTest::addColumn<int>("top_n");
    QTest::addColumn<int>("count");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("fewer than the articles") << 2 << 2;
    QTest::newRow("exactly the articles") << 5 << 5;
    QTest::newRow("more than the articles") << 50 << 5;
}

// Gets the full ranking first and expects the shorter one to be its beginning. For zero and
// negative counts that is the empty list, not an error.
void TestRecommendationEngine::top_n()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    QFETCH(int, top_n);
    QFETCH(int, count);
    const QString query = QStringLiteral("trust in mobile phone banking");
    // 50 is well above the five articles, so this ranking leaves nothing out.
    const auto all = re::recommend_articles(query, library(), 50);
    const auto recs = re::recommend_articles(query, library(), top_n);
    QCOMPARE(recs.size(), count);
    QCOMPARE(ids(recs), ids(all).mid(0, count));  // the best ones, still ranked
}

// Articles with the same text must score the same and stay in input order, even when one is
// encoded in a later batch.
void TestRecommendationEngine::equal_scores_keep_input_order()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    QList<JournalReview> arts = library();
    // Two articles with the same text (and two with none of the fields) around the others, the
    // later ones past the first batch of 32.
    for (int i = 0; i < 32; ++i)
        arts.append(article(100 + i, QStringLiteral("Filler article %1 on an unrelated matter").arg(i)));
    // With the insertions the list has 41 entries: 13 is at index 0, 10 at index 2, 11 at index 39
    // and 12 at index 40. Article 3 has the same title but also a summary and findings, so its
    // text differs and it is not part of the tie.
    arts.insert(1, article(10, QStringLiteral("Trust in mobile banking adoption")));
    arts.append(article(11, QStringLiteral("Trust in mobile banking adoption")));
    arts.append(article(12, QString()));
    arts.prepend(article(13, QString()));
    // Asks for 100, more than the 41 there are, so that none of the four articles is cut off.
    const auto recs = re::recommend_articles(QStringLiteral("mobile banking trust"), arts, 100);
    QCOMPARE(recs.size(), arts.size());
    const auto order = ids(recs);
    // Directly next to each other and in input order. An unstable sort could swap them, and a tiny
    // difference between batches could put another article in between.
    QVERIFY(order.indexOf(10) + 1 == order.indexOf(11));
    QVERIFY(order.indexOf(13) + 1 == order.indexOf(12));
    QCOMPARE(recs[order.indexOf(10)].score, recs[order.indexOf(11)].score);
    QCOMPARE(recs[order.indexOf(13)].score, recs[order.indexOf(12)].score);
    // An article with no fields was encoded as the separators alone.
    const auto empty_fields = re::embed_text(QStringLiteral(". . . . "));
    QVERIFY(re::_cosine(*re::_cached_embedding(arts.front()), empty_fields) > 0.999999);
}

// The callback gets the number done and the total. It starts at 0 and moves in steps of one to the
// full count, whether a vector had to be computed or was already there.
void TestRecommendationEngine::progress_counts_new_then_cached()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    re::_clear_embedding_cache();
    QList<JournalReview> arts = library().mid(0, 3);
    // Ranking a single article leaves its vector in memory, so the next call has two texts to
    // encode and one to reuse.
    re::recommend_articles(QStringLiteral("warm"), {arts[1]});  // the middle one now has an embedding
    QVERIFY(re::_cached_embedding(arts[1]));
    Calls calls;
    re::recommend_articles(QStringLiteral("query"), arts, 5, [&](int p, int t) { calls.append({p, t}); });
    QCOMPARE(calls, (Calls{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

    calls.clear();  // everything cached now: only the query is encoded, and the count still runs
    // The counter leaves the query out: the second ranking does encode a new query, and the total
    // is expected to stay the same.
    const std::size_t encoded = re::_texts_encoded();
    re::recommend_articles(QStringLiteral("another query"), arts, 5, [&](int p, int t) { calls.append({p, t}); });
    QCOMPARE(calls, (Calls{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    QCOMPARE(re::_texts_encoded(), encoded);
}

// 69 of the 70 articles need encoding, which makes batches of 32, 32 and 5. Progress must still go
// up one by one, without jumping at the end of a batch or skipping the article already in memory.
void TestRecommendationEngine::progress_over_several_batches()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    QList<JournalReview> arts;
    for (int i = 0; i < 70; ++i)
        arts.append(article(i, QStringLiteral("Article number %1 about topic %2").arg(i).arg(i % 7)));
    re::_clear_embedding_cache();
    // Set after the clearing, or it would be lost. Index 40 lies between new articles, so reused
    // and fresh vectors have to be put back in their right places.
    re::_set_cached_embedding(arts[40], re::embed_text(QStringLiteral("cached")));
    Calls calls;
    const auto recs = re::recommend_articles(QStringLiteral("topic 3"), arts, 3, [&](int p, int t) {
        calls.append({p, t});
    });
    Calls expected;
    // Runs to 70 inclusive, which gives 71 calls: the opening 0 and one for each article.
    for (int i = 0; i <= 70; ++i) expected.append({i, 70});
    QCOMPARE(calls, expected);
    QCOMPARE(recs.size(), 3);
    // All 70 vectors are kept although the caller asked for three results, because the choice is
    // made after scoring.
    for (const auto& a : arts) QVERIFY(re::_cached_embedding(a));
}

// Goes through the life of a cached vector: absent, computed, reused for copies, used as it
// stands, and dropped when the text has changed. The count of encoded texts is measured from one
// starting point throughout, so the steps build on each other.
void TestRecommendationEngine::embeddings_are_cached_by_the_engine()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    re::_clear_embedding_cache();
    QList<JournalReview> arts = library();
    for (const auto& a : arts) QVERIFY(!re::_cached_embedding(a));
    const std::size_t before = re::_texts_encoded();
    re::recommend_articles(QStringLiteral("nurses"), arts);
    QCOMPARE(re::_texts_encoded() - before, std::size_t(arts.size()));
    for (const auto& a : arts) {
        const auto vector = re::_cached_embedding(a);
        QVERIFY(vector);
        QCOMPARE(vector->size(), std::size_t(384));
        // embed_text does not add to the counter; the later check on the same total depends on
        // that.
        QVERIFY(re::_cosine(*vector, re::embed_text(re::get_article_text(a))) > 0.999999);
    }

    // A second query over copies of the same records (as after a reload) encodes only the query.
    const QList<JournalReview> reloaded = library();
    re::recommend_articles(QStringLiteral("grades and sleep"), reloaded);
    QCOMPARE(re::_texts_encoded() - before, std::size_t(arts.size()));

    // A kept vector is used as it is, not computed again: give article 2 the query's own vector.
    const QString query = QStringLiteral("emotional exhaustion of hospital staff");
    // Article 2 is about soil and would not win this query on its own. Holding the query's vector
    // it scores 1.0, which proves that the cache was used.
    re::_set_cached_embedding(arts[1], re::embed_text(query));
    const auto recs = re::recommend_articles(query, arts);
    QCOMPARE(recs.front().article.id, qint64(2));
    QVERIFY(std::abs(recs.front().score - 1.0) < 1e-6);

    // A record whose text changed is encoded anew; texts no longer ranked leave the cache.
    QList<JournalReview> edited = library();
    edited[1].summary = QStringLiteral("Nitrogen fertiliser and maize yields.");
    re::recommend_articles(query, edited);
    // Five from the first ranking and one for the edited article make six; the other four are
    // still in the cache.
    QCOMPARE(re::_texts_encoded() - before, std::size_t(arts.size() + 1));
    // arts[1] still has the old text. Its entry, with the planted vector, is gone because that
    // text was not in the last list ranked.
    QVERIFY(!re::_cached_embedding(arts[1]));
    // With the planted vector out of the way, the article on exhausted nurses comes first again.
    QCOMPARE(re::recommend_articles(query, edited).front().article.id, qint64(4));
}

// A callback that throws must not stop the ranking or the later calls to it.
void TestRecommendationEngine::failing_progress_callback_is_ignored()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    int calls = 0;
    const auto recs = re::recommend_articles(QStringLiteral("maize fertiliser"), library(), 2, [&](int, int) {
        ++calls;
        // Odd calls throw a standard exception and even ones a plain int, so a handler for
        // std::exception alone would not be enough.
        if (calls % 2) throw std::runtime_error("callback broke");
        throw 42;
    });
    // Five articles give the calls 0 to 5, so six, although each of them threw.
    QCOMPARE(calls, 6);
    QCOMPARE(recs.size(), 2);
    QCOMPARE(recs.front().article.id, qint64(2));
}

// The search order is the variable, then the data directory, then the hub cache. The variable is
// taken at its word, even when the folder does not exist, whereas an incomplete folder in the data
// directory is passed over.
void TestRecommendationEngine::model_folder_found_data()
{
    QTest::addColumn<bool>("env");
    QTest::addColumn<QString>("data_dir");  // "complete", "incomplete" or "" (none)
    QTest::addColumn<bool>("hub");
    QTest::addColumn<QString>("found");  // "env", "data", "hub" or "" (none)
    QTest::newRow("the variable first, even for a missing folder") << true << "complete" << true << "env";
    QTest::newRow("then the data directory") << false << "complete" << true << "data";
    QTest::newRow("an incomplete one there is passed over") << false << "incomplete" << true << "hub";
    QTest::newRow("the hub cache alone") << false << "" << true << "hub";
    QTest::newRow("nowhere") << false << "incomplete" << false << "";
}

void TestRecommendationEngine::model_folder_found()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    QFETCH(bool, env);
    QFETCH(QString, data_dir);
    QFETCH(bool, hub);
    QFETCH(QString, found);
    testsupport::TempDataDir data;
    QTemporaryDir cache;
    testsupport::ScopedEnv hub_cache("HF_HUB_CACHE", cache.path());
    // Only named, not created, which is what the first row needs to show that the variable wins
    // without the folder being checked.
    const QString missing = data.file(QStringLiteral("named-but-missing"));
    // An empty optional removes the variable for the length of the test, which hides the value set
    // in initTestCase.
    testsupport::ScopedEnv named("QUENMIRA_EMBEDDING_MODEL_DIR", env ? std::optional(missing) : std::nullopt);
    const QString in_data_dir = re::data_dir_model_folder();
    QCOMPARE(in_data_dir, data.file(QStringLiteral("models/all-MiniLM-L6-v2")));
    if (!data_dir.isEmpty()) {
        QVERIFY(link_model_into(in_data_dir));
        // Removes the link, not the file it points to, so the fetched model stays complete while
        // this folder lacks one required file.
        if (data_dir == u"incomplete") QVERIFY(QFile::remove(in_data_dir + QStringLiteral("/vocab.txt")));
    }
    const model_files::ModelManifest& pinned = model_files::PINNED_MODEL();
    // The snapshot's path is built from the pinned repository and revision with the same helpers
    // the engine has at hand, so the test does not spell out the cache layout.
    const QString snapshot =
        hub_cache::snapshot_dir(hub_cache::repo_dir(pinned.repo_id, cache.path()), pinned.revision);
    if (hub) QVERIFY(link_model_into(snapshot));

    const QMap<QString, QString> folders = {{QStringLiteral("env"), missing},
                                            {QStringLiteral("data"), in_data_dir},
                                            {QStringLiteral("hub"), snapshot}};
    // find_model_dir may come back empty, while model_dir in the next check must return a path to
    // put in a message.
    QCOMPARE(re::find_model_dir(), found.isEmpty() ? std::nullopt : std::optional(folders.value(found)));
    // Without a model anywhere a failed load names the data directory's folder.
    QCOMPARE(re::model_dir(), found.isEmpty() ? in_data_dir : folders.value(found));
}

// Ranks stored records, simulates a restart and ranks them again. The second time the vectors have
// to come from the database, with the same order and scores.
void TestRecommendationEngine::stored_embeddings_reused_after_a_restart()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    testsupport::TempDataDir data;
    db_handler::init_db();
    const QList<JournalReview> records = stored_library();
    QCOMPARE(records.size(), 5);
    // Clears what earlier tests left in memory; otherwise vectors for the same texts could be
    // reused and the count of five would be wrong.
    restart();
    const QString query = QStringLiteral("emotional exhaustion of hospital staff");
    const std::size_t before = re::_texts_encoded();
    const auto first = re::recommend_articles(query, records);
    QCOMPARE(re::_texts_encoded() - before, std::size_t(5));
    // Both the raw row count and the read by digest give five, so there is one row per article and
    // it is filed under the current model.
    QCOMPARE(es::_row_count(), qint64(5));
    QCOMPARE(es::read_all(re::model_weights_digest()).size(), 5);

    restart();
    Calls calls;
    const auto second =
        re::recommend_articles(query, db_handler::get_all_reviews(), 5, [&](int p, int t) { calls.append({p, t}); });
    // Still five in total after two rankings. Progress is nonetheless reported for each article,
    // as the calls below show.
    QCOMPARE(re::_texts_encoded() - before, std::size_t(5));  // only the query was encoded
    QCOMPARE(ids(second), ids(first));
    QCOMPARE(scores(second), scores(first));
    QCOMPARE(calls, (Calls{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    // The weights of the fetched folder were hashed once for the key, not on every query.
    re::recommend_articles(QStringLiteral("again"), db_handler::get_all_reviews());
    // The digest of the weights is part of the key for stored vectors, and computing it means
    // reading the whole file, so it should be remembered between queries.
    QCOMPARE(model_files::_files_hashed(), 1);
}

// The stored row holds a digest of the text it was made from. When the record changes, the digests
// differ, and that one vector is computed again.
void TestRecommendationEngine::stored_embedding_recomputed_when_the_text_changes()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    testsupport::TempDataDir data;
    db_handler::init_db();
    const QList<JournalReview> records = stored_library();
    restart();
    re::recommend_articles(QStringLiteral("warm"), records);
    const qint64 edited_id = records.at(2).id;
    // Edits the row directly, so the stored vector is out of date and nothing has announced the
    // change.
    run_sql(QStringLiteral("UPDATE journal_reviews SET summary = 'Nitrogen fertiliser and maize yields.' WHERE id = %1")
                .arg(edited_id));

    restart();
    const QList<JournalReview> now = db_handler::get_all_reviews();
    const std::size_t before = re::_texts_encoded();
    const auto recs = re::recommend_articles(QStringLiteral("fertiliser for maize"), now, 50);
    // Exactly one text is encoded: the edited article. The other four rows still match their
    // texts.
    QCOMPARE(re::_texts_encoded() - before, std::size_t(1));
    JournalReview edited;
    for (const JournalReview& r : now)
        if (r.id == edited_id) edited = r;
    const auto rows = es::read_all(re::model_weights_digest());
    // Five rows and not six: the new vector takes the place of the old one under the same article
    // id.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.value(edited_id).text_sha256, es::text_digest(re::get_article_text(edited)));
    QVERIFY(re::_cosine(rows.value(edited_id).vector, re::embed_text(re::get_article_text(edited))) > 0.999999);
}

// Stored vectors belong to one set of weights. Changing the model must lead to new vectors, since
// vectors from different models cannot be compared.
void TestRecommendationEngine::another_model_recomputes()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    testsupport::TempDataDir data;
    db_handler::init_db();
    const QList<JournalReview> records = stored_library();
    restart();
    re::recommend_articles(QStringLiteral("warm"), records);
    const QByteArray original = re::model_weights_digest();

    // The same model with one weight changed in its last bit: other weights, another digest.
    QTemporaryDir other;
    for (const QString& name : model_files::REQUIRED_FILES()) {
        QDir().mkpath(QFileInfo(other.filePath(name)).absolutePath());
        // Copied, not linked as in link_model_into: writing through a link would change the
        // fetched model itself.
        QVERIFY(QFile::copy(MODEL_DIR + u'/' + name, other.filePath(name)));
    }
    {
        // In a block of its own so that the file is closed, and the change written out, before the
        // model is loaded from this folder.
        QFile weights(other.filePath(QStringLiteral("model.safetensors")));
        QVERIFY(weights.open(QIODevice::ReadWrite));
        QVERIFY(weights.seek(weights.size() - 4));
        QByteArray last = weights.read(4);
        // Taken as a little-endian 32-bit number, the last four bytes start with the lowest-order
        // one, so flipping its lowest bit changes the weight as little as possible. The file keeps
        // its size and stays loadable.
        last[0] = char(last[0] ^ 1);
        // Reading moved the position to the end, so it has to go back before the four bytes are
        // replaced.
        QVERIFY(weights.seek(weights.size() - 4));
        QCOMPARE(weights.write(last), qint64(4));
    }
    {
        testsupport::ScopedEnv named("QUENMIRA_EMBEDDING_MODEL_DIR", other.path());
        // Needed after changing the variable, because the model already loaded would otherwise
        // stay in use.
        restart();
        const std::size_t before = re::_texts_encoded();
        re::recommend_articles(QStringLiteral("warm"), records);
        QCOMPARE(re::_texts_encoded() - before, std::size_t(5));
        const QByteArray changed = re::model_weights_digest();
        QVERIFY(changed != original);
        QCOMPARE(es::read_all(changed).size(), 5);
        // The old model's rows are gone: an article has one stored vector, and storing the new one
        // replaces it.
        QCOMPARE(es::read_all(original).size(), 0);
    }
    // The block has ended, so the variable names the first model again. Its vectors were replaced
    // in the meantime, and all five have to be computed once more.
    restart();
    const std::size_t before = re::_texts_encoded();
    re::recommend_articles(QStringLiteral("warm"), records);
    QCOMPARE(re::_texts_encoded() - before, std::size_t(5));
    QCOMPARE(es::read_all(original).size(), 5);
}

// Hands over each new record for embedding, waits, and checks that a vector matching model and
// text was stored, so that the first ranking afterwards is quick.
void TestRecommendationEngine::import_hook_stores_in_the_background()
{
    QVERIFY2(have_model_, MODEL_MISSING);
    testsupport::TempDataDir data;
    db_handler::init_db();
    const QList<JournalReview> records = stored_library();
    restart();
    // As the import hands them on: the record, or only its id.
    for (const JournalReview& r : records) {
        // Odd ids go in as a record and even ones as a bare id, for which the hook has to get the
        // record from the database itself.
        if (r.id % 2)
            re::store_embedding_in_background(r);
        else
            re::store_embedding_in_background(r.id);
    }
    // Without the wait the checks below could run before the rows are written.
    re::wait_for_background_embeddings();
    const QByteArray digest = re::model_weights_digest();
    for (const JournalReview& r : records)
        QVERIFY(es::read_one(digest, r.id, es::text_digest(re::get_article_text(r))));

    // The ranking after it finds them all: it encodes only the query.
    restart();
    const std::size_t before = re::_texts_encoded();
    // Compared by title, since the stored records have ids from the database and not those given
    // in library().
    QCOMPARE(re::recommend_articles(QStringLiteral("neural networks that find cancer in medical scans"), records)
                 .front()
                 .article.title,
             library().at(4).title);
    QCOMPARE(re::_texts_encoded(), before);
}

// Importing has to work on a machine without the model: the hook neither fails nor stores
// anything. This test therefore does not ask for the fetched model.
void TestRecommendationEngine::import_hook_without_a_model_does_nothing()
{
    testsupport::TempDataDir data;
    db_handler::init_db();
    const QList<JournalReview> records = stored_library();
    // Drops the model loaded by earlier tests, which could otherwise serve the hook even though no
    // folder is found.
    restart();
    testsupport::ScopedEnv unnamed("QUENMIRA_EMBEDDING_MODEL_DIR", std::nullopt);
    // Confirms the set-up: the variable is unset, the new data directory holds no model, and the
    // hub cache is the empty folder from initTestCase.
    QVERIFY(!re::find_model_dir());
    re::store_embedding_in_background(records.first());
    re::wait_for_background_embeddings();
    QCOMPARE(es::_row_count(), qint64(0));
}

// Supplies a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRecommendationEngine)
#include "tst_recommendation_engine.moc"
