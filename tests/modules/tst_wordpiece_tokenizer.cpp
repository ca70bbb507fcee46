/*
 * Checks the WordPiece tokenizer in two ways. The real model vocabulary is loaded once in
 * initTestCase and its output compared with token ids recorded in a JSON fixture, both in full and
 * cut to 256. A tiny built-in vocabulary covers single rules whose ids can be worked out by hand,
 * along with truncation and vocabulary errors, so these tests run without the model folder.
 */
#include "modules/wordpiece_tokenizer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include <optional>

using wordpiece_tokenizer::Tokenizer;
using Ids = std::vector<std::int32_t>;
Q_DECLARE_METATYPE(Ids)

namespace {

// The vocabulary comes with the model folder that scripts/fetch-model puts in place.
QString vocab_path()
{
    return QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2/vocab.txt");
}

// Gives failure messages the complete id sequences on one line each.
QString ids_text(const Ids& ids)
{
    QStringList parts;
    for (auto id : ids) parts << QString::number(id);
    return parts.join(u' ');
}

// A small vocabulary whose ids are easy to read: the line number is the id.
const std::vector<std::string> SMALL = {
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "un",    "##aff", "##able", "aff", "able", "##a", "a",   "b",
    "##b",   ",",     "!",     "cafe",  "水",     "hello", "##llo", "he",     "i",   "##ll", "ab",  "##c",
};

}  // namespace

class TestWordpieceTokenizer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void matches_reference_data();
    void matches_reference();
    void small_vocabulary_data();
    void small_vocabulary();
    void truncation_keeps_special_tokens();
    void vocabulary_errors();

private:
    // Stays empty when the model folder is absent, and matches_reference then fails on each row.
    std::optional<Tokenizer> bert_;
};

void TestWordpieceTokenizer::initTestCase()
{
    // Only warns and returns, because a failure in initTestCase would make Qt Test skip the tests
    // that need no model folder as well.
    if (!QFileInfo::exists(vocab_path())) {
        qWarning(
            "\n*** The model folder %s is absent: the reference comparison FAILS. Run "
            "scripts/fetch-model to fetch it (scripts/test does so). ***\n",
            qPrintable(QFileInfo(vocab_path()).path()));
        return;
    }
    bert_ = Tokenizer::from_vocab_file(vocab_path());
}

void TestWordpieceTokenizer::matches_reference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ids>("ids");
    QTest::addColumn<Ids>("ids_256");

    QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/tokens.json"));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const auto records = nlohmann::json::parse(f.readAll().toStdString());
    // Keeps a cut-down fixture from passing with hardly any comparisons.
    QVERIFY(records.size() >= 500);
    int n = 0;
    for (const auto& r : records) {
        const QString text = QString::fromStdString(r["text"].get<std::string>());
        const Ids ids = r["ids"].get<Ids>();
        // A record carries ids_256 only where it differs from ids; otherwise the full sequence is
        // expected under the limit too.
        const Ids ids256 = r.contains("ids_256") ? r["ids_256"].get<Ids>() : ids;
        // The running number keeps row names distinct when texts begin alike, and simplified()
        // takes line breaks out of the name.
        const QString name = QString::number(n++) + u' ' + text.left(24).simplified();
        QTest::newRow(qPrintable(name)) << text << ids << ids256;
    }
}

void TestWordpieceTokenizer::matches_reference()
{
    if (!bert_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(QString, text);
    QFETCH(Ids, ids);
    QFETCH(Ids, ids_256);
    // A limit of 1,048,576 ids keeps truncation out of the full comparison.
    const Ids full = bert_->encode(text, 1 << 20).ids;
    QVERIFY2(full == ids,
             qPrintable(QStringLiteral("got      ") + ids_text(full) + QStringLiteral("\nexpected ") + ids_text(ids)));
    const auto e = bert_->encode(text, 256);
    QVERIFY2(e.ids == ids_256,
             qPrintable(QStringLiteral("got      ") + ids_text(e.ids) + QStringLiteral("\nexpected ") + ids_text(ids_256)));
    // One mask entry of 1 for each id, so a short text is not padded up to the limit. The round
    // brackets matter: braces would make a list of two numbers.
    QCOMPARE(e.attention_mask, Ids(e.ids.size(), 1));
}

void TestWordpieceTokenizer::small_vocabulary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ids>("ids");

    // Pieces after the first must be ## entries: un, ##aff, ##able are 5, 6, 7, and the plain aff
    // and able (8, 9) are not used.
    QTest::newRow("greedy longest match with continuations") << "unaffable" << Ids{5, 6, 7};
    QTest::newRow("longest first piece wins") << "hello he" << Ids{18, 20};
    // Nothing matches the final x, so the pieces already found are discarded and the word becomes
    // a single [UNK].
    QTest::newRow("no split makes the whole word unknown") << "unaffablex" << Ids{1};
    QTest::newRow("punctuation is a word of its own") << "a,b!" << Ids{11, 14, 12, 15};
    QTest::newRow("case and accents are folded") << "CAFÉ Cafe" << Ids{16, 16};
    QTest::newRow("CJK ideographs stand alone") << "a水b" << Ids{11, 17, 12};
    // Both characters are removed without splitting the word, which leaves "abc": ab (23) and ##c
    // (24).
    QTest::newRow("control characters vanish") << QString::fromUtf16(u"a\u0007b\u200bc") << Ids{23, 24};
    QTest::newRow("dotted capital I loses its dot") << QString::fromUtf16(u"\u0130") << Ids{21};
    Ids hundred{11};
    // One a (11) followed by 99 times ##a (10). One letter more and the word is not split at all
    // but becomes [UNK].
    hundred.insert(hundred.end(), 99, 10);
    QTest::newRow("100 characters are still a word") << QString(100, u'a') << hundred;
    QTest::newRow("101 characters are unknown") << QString(101, u'a') << Ids{1};
    QTest::newRow("special tokens in the text are kept") << "a[MASK]b [SEP]" << Ids{11, 4, 12, 3};
    // Not recognised as special, the text falls into bracket, word and bracket, each of them
    // unknown.
    QTest::newRow("special tokens match case-sensitively") << "[mask]" << Ids{1, 1, 1};
    QTest::newRow("empty") << "" << Ids{};
    QTest::newRow("blanks only") << QString::fromUtf16(u" \t\n\u00a0\u3000") << Ids{};
}

void TestWordpieceTokenizer::small_vocabulary()
{
    QFETCH(QString, text);
    QFETCH(Ids, ids);
    const Tokenizer t = Tokenizer::from_tokens(SMALL);
    // Unlike encode, tokenize adds no [CLS] or [SEP], so the expected lists hold only the text's
    // own ids.
    const Ids got = t.tokenize(text);
    QVERIFY2(got == ids, qPrintable(QStringLiteral("got ") + ids_text(got) + QStringLiteral(", expected ") + ids_text(ids)));
}

void TestWordpieceTokenizer::truncation_keeps_special_tokens()
{
    const Tokenizer t = Tokenizer::from_tokens(SMALL);
    // The limit includes [CLS] (2) and [SEP] (3), so 4 leaves room for two of the five letters. At
    // a limit of 2 only the special tokens remain.
    QCOMPARE(t.encode(QStringLiteral("a b a b a"), 4).ids, (Ids{2, 11, 12, 3}));
    QCOMPARE(t.encode(QStringLiteral("a b"), 4).ids, (Ids{2, 11, 12, 3}));
    QCOMPARE(t.encode(QString(), 256).ids, (Ids{2, 3}));
    QCOMPARE(t.encode(QStringLiteral("a b"), 2).ids, (Ids{2, 3}));
}

void TestWordpieceTokenizer::vocabulary_errors()
{
    QVERIFY_THROWS_EXCEPTION(wordpiece_tokenizer::VocabularyError,
                             Tokenizer::from_tokens({"[PAD]", "[CLS]", "[SEP]", "a"}));  // no [UNK]
    QVERIFY_THROWS_EXCEPTION(wordpiece_tokenizer::VocabularyError, Tokenizer::from_tokens({}));
    // The directory is new and empty, so the file surely does not exist.
    QTemporaryDir dir;
    try {
        Tokenizer::from_vocab_file(dir.filePath(QStringLiteral("vocab.txt")));
        QFAIL("a missing vocabulary file was accepted");
    } catch (const wordpiece_tokenizer::VocabularyError& e) {
        // The message has to name the path, so that a user can tell which file is missing.
        QVERIFY2(QString::fromUtf8(e.what()).contains(dir.path()), e.what());
    }
}

QTEST_GUILESS_MAIN(TestWordpieceTokenizer)
#include "tst_wordpiece_tokenizer.moc"
