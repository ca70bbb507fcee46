/*
 * Checks the sentence encoder against stored reference vectors and against itself under different
 * thread counts, pass sizes and block sizes. The planning functions that cut texts into passes and
 * passes into blocks, and the scheduler that runs the blocks, are tested on plain numbers and need
 * no model. The other tests share one encoder loaded at the start, and fail one by one if the
 * model folder is absent. Vectors are compared by cosine, not bit by bit. Block size and buffer
 * filling are set through free functions outside the encoder, so a test that changes them must put
 * them back before it ends.
 */
#include "modules/sentence_encoder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using sentence_encoder::ModelError;
using sentence_encoder::SentenceEncoder;
using Vectors = std::vector<std::vector<float>>;
// Qt Test carries data columns in QVariant, which needs these types declared as metatypes; the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<std::size_t>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<sentence_encoder::PassBlock>)

namespace {

const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");

// The sums are kept in double so that rounding stays far below the 0.999999 limits used here.
// Vector b must be at least as long as a. A NaN in either one, or a vector of zeros, gives NaN,
// and as every comparison with NaN is false, the checks then fail.
double cosine(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    return d / std::sqrt(na * nb);
}

// The two lists run in parallel: vectors[i] is the expected result for texts[i].
struct Reference {
    std::vector<QString> texts;
    Vectors vectors;
};

// Returns an empty Reference when a file can't be opened or the sizes disagree; initTestCase turns
// that into a failure.
Reference read_reference()
{
    Reference ref;
    QFile meta(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/embeddings.json"));
    QFile data(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/embeddings.f32"));
    if (!meta.open(QIODevice::ReadOnly) || !data.open(QIODevice::ReadOnly)) return ref;
    const auto j = nlohmann::json::parse(meta.readAll().toStdString());
    const std::size_t dim = j["dimension"].get<std::size_t>();
    const QByteArray bytes = data.readAll();
    for (const auto& t : j["texts"]) ref.texts.push_back(QString::fromStdString(t.get<std::string>()));
    // The raw file has no header, so its size is the only check that it fits the texts. With 384
    // floats of 4 bytes a vector takes 1,536 bytes, and 200 texts need exactly 307,200. The copies
    // below rely on this to stay inside the buffer.
    if (std::size_t(bytes.size()) != ref.texts.size() * dim * sizeof(float)) return {};
    for (std::size_t i = 0; i < ref.texts.size(); ++i) {
        std::vector<float> v(dim);
        // Vector i starts at byte i * dim * 4. The bytes are copied as they are, so the file must
        // hold floats in the byte order of this machine.
        std::memcpy(v.data(), bytes.constData() + i * dim * sizeof(float), dim * sizeof(float));
        ref.vectors.push_back(std::move(v));
    }
    return ref;
}

// A copy of the model folder made of links to the real files, so that one file can be damaged.
void link_model(const QString& to)
{
    // Makes the target folder and its subfolder in one call; QFile::link creates no folders.
    QDir().mkpath(to + QStringLiteral("/1_Pooling"));
    for (const char* f : {"config.json", "vocab.txt", "tokenizer_config.json", "model.safetensors",
                          "sentence_bert_config.json", "1_Pooling/config.json"})
        QFile::link(MODEL_DIR + u'/' + QString::fromUtf8(f), to + u'/' + QString::fromUtf8(f));
}

void write_file(const QString& path, const QByteArray& bytes)
{
    // The path may be a link into the real model folder. Opening it for writing would follow the
    // link and overwrite the real file, so the link is removed first.
    QFile::remove(path);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// A negative limit reads the whole file. A file that can't be opened gives a null array.
QByteArray read_model_file(const QString& name, qint64 limit = -1)
{
    QFile f(MODEL_DIR + u'/' + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return limit < 0 ? f.readAll() : f.read(limit);
}

}  // namespace

// Qt Test runs initTestCase once, then the tests in the order declared; a slot whose name ends in
// _data supplies the rows for the test of the same name.
class TestSentenceEncoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void matches_reference_data();
    void matches_reference();
    void batch_composition_does_not_change_vectors();
    void pass_ends_data();
    void pass_ends();
    void token_budget_passes_data();
    void token_budget_passes();
    void plan_blocks_data();
    void plan_blocks();
    void run_blocks_order_data();
    void run_blocks_order();
    void blocks_match_phased_data();
    void blocks_match_phased();
    void growing_buffers_data();
    void growing_buffers();
    void padding_is_ignored();
    void damaged_folders_data();
    void damaged_folders();

private:
    // Shared by the tests to load the weights once. Its settings last from one test to the next,
    // so a test that depends on the thread count sets it first. Null when the model folder is
    // absent.
    std::unique_ptr<SentenceEncoder> model_;
    Reference ref_;
};

void TestSentenceEncoder::initTestCase()
{
    ref_ = read_reference();
    // Later tests take fixed ranges such as the first 100 texts, 20 to 33 or the last 40 without
    // checking, and depend on this minimum.
    QVERIFY2(ref_.texts.size() >= 200 && ref_.vectors.size() == ref_.texts.size(), "reference fixture unreadable");
    if (!QFileInfo(MODEL_DIR).isDir()) {
        qWarning(
            "\n*** The model folder %s is absent: tests that need the model FAIL. Run "
            "scripts/fetch-model to fetch it (scripts/test does so). ***\n",
            qPrintable(MODEL_DIR));
        // Returning without a failure lets the tests that need no model still run; a failure here
        // would skip them all.
        return;
    }
    model_ = SentenceEncoder::load(MODEL_DIR);
}

void TestSentenceEncoder::matches_reference_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("texts");  // how many of the reference texts; 0 for all
    // A single thread gets only the first 100 texts; the other rows encode them all.
    QTest::newRow("one thread") << 1 << 100;
    QTest::newRow("four threads") << 4 << 0;
    QTest::newRow("all processors") << 0 << 0;
}

// Every reference text, encoded in batches as the engine sends them, against the vectors
// sentence-transformers computed from the same weights.
void TestSentenceEncoder::matches_reference()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(int, threads);
    QFETCH(int, texts);
    // A row with 0 threads uses as many as Qt finds ideal for this machine.
    model_->set_num_threads(threads > 0 ? threads : QThread::idealThreadCount());
    const std::vector<QString> input(ref_.texts.begin(), texts > 0 ? ref_.texts.begin() + texts : ref_.texts.end());
    const Vectors got = model_->encode(input);
    QCOMPARE(got.size(), input.size());
    double worst = 1.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].size(), std::size_t(384));
        const double c = cosine(got[i], ref_.vectors[i]);
        worst = std::min(worst, c);
        QVERIFY2(c >= 0.9999,
                 qPrintable(QStringLiteral("text %1 (%2): cosine %3").arg(i).arg(ref_.texts[i].left(40)).arg(c, 0, 'g', 8)));
        // Cosine ignores length: a vector twice too long would still score 1. The length is
        // therefore checked separately and must be 1 within 0.00001.
        double norm = 0;
        for (float x : got[i]) norm += double(x) * x;
        QVERIFY(std::abs(std::sqrt(norm) - 1.0) < 1e-5);
    }
    // Printed on success too, so that a slow drift towards the 0.9999 limit can be seen before it
    // fails.
    qInfo("lowest cosine to the reference over %zu texts: %.10f", got.size(), worst);
}

// Packing sequences of different lengths together must not leak between them.
void TestSentenceEncoder::batch_composition_does_not_change_vectors()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    model_->set_num_threads(3);
    // The last 40 texts and an empty one at index 5 make 41. The loop below then encodes texts 0,
    // 7, 14, 21, 28 and 35 alone and compares each with its vector from the batch.
    std::vector<QString> texts(ref_.texts.end() - 40, ref_.texts.end());
    texts.insert(texts.begin() + 5, QString());
    const Vectors together = model_->encode(texts);
    for (std::size_t i = 0; i < texts.size(); i += 7) {
        const Vectors alone = model_->encode({texts[i]});
        QVERIFY2(cosine(alone[0], together[i]) > 0.999999, qPrintable(QString::number(i)));
    }
}

void TestSentenceEncoder::pass_ends_data()
{
    using Sizes = std::vector<std::size_t>;
    QTest::addColumn<Sizes>("lengths");
    QTest::addColumn<int>("limit");
    // Each value is the index just past the last text of a pass, so the last value equals the
    // number of texts.
    QTest::addColumn<Sizes>("ends");
    QTest::newRow("no texts") << Sizes{} << 10 << Sizes{};
    QTest::newRow("all fit") << Sizes{3, 3, 3} << 10 << Sizes{3};
    // 4 + 6 = 10 just fits, so the first pass ends at 2; the 5 goes alone into the second, which
    // ends at 3.
    QTest::newRow("exactly full") << Sizes{4, 6, 5} << 10 << Sizes{2, 3};
    // 4 + 7 = 11 is over the limit, so the first pass ends at 1; 7 + 3 = 10 then fills the second.
    QTest::newRow("one token over") << Sizes{4, 7, 3} << 10 << Sizes{1, 3};
    // The text of 25 can't be split or dropped, so it gets a pass of its own; the two short ones
    // after it share the next.
    QTest::newRow("a text over the limit stands alone") << Sizes{2, 25, 2, 2} << 10 << Sizes{1, 2, 4};
    QTest::newRow("limit of one") << Sizes{2, 2, 1} << 1 << Sizes{1, 2, 3};
    // A limit of 0 must still let each pass take a text, or the cutting would never move on.
    QTest::newRow("limit below one taken as one") << Sizes{1, 1} << 0 << Sizes{1, 2};
}

void TestSentenceEncoder::pass_ends()
{
    using Sizes = std::vector<std::size_t>;
    QFETCH(Sizes, lengths);
    QFETCH(int, limit);
    QFETCH(Sizes, ends);
    QCOMPARE(sentence_encoder::_pass_ends(lengths, limit), ends);
}

void TestSentenceEncoder::token_budget_passes_data()
{
    QTest::addColumn<int>("budget");  // -1: the first two texts' tokens exactly; -2: one less
    QTest::newRow("every text alone") << 1;
    QTest::newRow("first two fit exactly") << -1;
    QTest::newRow("first two miss by one") << -2;
    QTest::newRow("a few texts per pass") << 300;
    QTest::newRow("one pass") << 100000;
}

// However encode() cuts its texts into passes, every text gets its own vector, in order.
void TestSentenceEncoder::token_budget_passes()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(int, budget);
    model_->set_num_threads(4);
    // Thirteen reference texts, an empty one and a short one make 15. The empty one goes in at
    // index 4, so the first two texts, whose tokens set the limit below, stay in place.
    std::vector<QString> texts(ref_.texts.begin() + 20, ref_.texts.begin() + 33);
    texts.insert(texts.begin() + 4, QString());  // two tokens only
    texts.push_back(QStringLiteral("Short text at the end."));
    // The exact limit is counted at run time, as it depends on how the vocabulary splits these two
    // texts. One token less must push the second text into the next pass.
    const int two = int(model_->tokenize(texts[0]).ids.size() + model_->tokenize(texts[1]).ids.size());
    const int limit = budget == -1 ? two : budget == -2 ? two - 1 : budget;
    model_->set_max_batch_tokens(limit);
    const Vectors got = model_->encode(texts);
    // Put back before the first check, because a failing QCOMPARE returns at once and would leave
    // the small limit on the shared encoder.
    model_->set_max_batch_tokens(SentenceEncoder::DEFAULT_MAX_BATCH_TOKENS);
    QCOMPARE(got.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Vectors alone = model_->encode({texts[i]});
        QVERIFY2(cosine(alone[0], got[i]) > 0.999999, qPrintable(QStringLiteral("text %1, limit %2").arg(i).arg(limit)));
    }
}

void TestSentenceEncoder::plan_blocks_data()
{
    using Blocks = std::vector<sentence_encoder::PassBlock>;
    QTest::addColumn<std::vector<int>>("lengths");
    QTest::addColumn<int>("rows");
    // A block is written as {first, last, row0, row1}: sequences first up to but not including
    // last, and rows row0 up to but not including row1, counted through the whole pass.
    QTest::addColumn<Blocks>("blocks");
    QTest::newRow("no sequences") << std::vector<int>{} << 8 << Blocks{};
    QTest::newRow("all in one block") << std::vector<int>{3, 2, 3} << 8 << Blocks{{0, 3, 0, 8}};
    // 5 + 4 = 9 is over 8, so the first block closes after 5 rows. 4 + 4 = 8 fits, giving rows 5
    // to 13.
    QTest::newRow("a sequence that does not fit starts the next block")
        << std::vector<int>{5, 4, 4} << 8 << Blocks{{0, 1, 0, 5}, {1, 3, 5, 13}};
    // 10 rows need three blocks of at most 4. They are shared out as 4, 3 and 3, not 4, 4 and 2,
    // so that no part is much shorter than the others.
    QTest::newRow("a long sequence in near-equal parts")
        << std::vector<int>{10} << 4 << Blocks{{0, 1, 0, 4}, {0, 1, 4, 7}, {0, 1, 7, 10}};
    // The 9 rows are cut into 5 and 4. Neither part takes in rows of a neighbour, though the part
    // of 4 and the last sequence of 3 would fit together in 8.
    QTest::newRow("a long sequence between short ones")
        << std::vector<int>{2, 1, 9, 3}
        << 8 << Blocks{{0, 2, 0, 3}, {2, 3, 3, 8}, {2, 3, 8, 12}, {3, 4, 12, 15}};
    QTest::newRow("exactly the block size stays whole") << std::vector<int>{8, 8} << 8 << Blocks{{0, 1, 0, 8}, {1, 2, 8, 16}};
    // 0 + 3 + 0 rows share the first block. The 9 becomes three parts of 3, and the empty sequence
    // after it gets a block with no rows, 12 to 12, so that every sequence still belongs to a
    // block.
    QTest::newRow("empty sequences travel with their neighbours")
        << std::vector<int>{0, 3, 0, 9, 0} << 4
        << Blocks{{0, 3, 0, 3}, {3, 4, 3, 6}, {3, 4, 6, 9}, {3, 4, 9, 12}, {4, 5, 12, 12}};
    QTest::newRow("blocks of one row") << std::vector<int>{1, 2} << 1 << Blocks{{0, 1, 0, 1}, {1, 2, 1, 2}, {1, 2, 2, 3}};
}

void TestSentenceEncoder::plan_blocks()
{
    using Blocks = std::vector<sentence_encoder::PassBlock>;
    QFETCH(std::vector<int>, lengths);
    QFETCH(int, rows);
    QFETCH(Blocks, blocks);
    const Blocks got = sentence_encoder::_plan_blocks(lengths, rows);
    // The counts are compared first, as the loop below uses the same index for both lists.
    QCOMPARE(got.size(), blocks.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        QVERIFY2(got[i] == blocks[i], qPrintable(QStringLiteral("block %1: sequences [%2, %3) rows [%4, %5)")
                                                     .arg(i)
                                                     .arg(got[i].first)
                                                     .arg(got[i].last)
                                                     .arg(got[i].row0)
                                                     .arg(got[i].row1)));
}

void TestSentenceEncoder::run_blocks_order_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<std::vector<int>>("lengths");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("fail_at");  // the task (stage x blocks + block) that throws; -1 none
    // With 8 rows to a block, the 30 is cut into 4 parts and the 40 into 5, while 2 + 2 share one:
    // 12 blocks in all.
    QTest::newRow("one thread") << 1 << std::vector<int>{5, 30, 2, 2, 40, 1} << 8 << -1;
    QTest::newRow("two threads") << 2 << std::vector<int>{5, 30, 2, 2, 40, 1} << 8 << -1;
    // 16 rows make two parts. Block 0 sleeps 3000 microseconds and block 1 only 100, so the second
    // part must wait for the first before each new stage.
    QTest::newRow("two threads, the first part slow") << 2 << std::vector<int>{16} << 8 << -1;
    QTest::newRow("five threads, long sequences in many parts") << 5 << std::vector<int>{100, 3, 3, 57} << 6 << -1;
    QTest::newRow("more threads than blocks") << 8 << std::vector<int>{4, 4} << 4 << -1;
    // Each 30 is cut into 4 parts, so there are 12 blocks. Task 2 * 12 + 5 = 29 is stage 2 of
    // block 5, the second part of the second sequence.
    QTest::newRow("a failing block ends the run") << 3 << std::vector<int>{30, 30, 30} << 8 << 2 * 12 + 5;
}

// The order the scheduled pass relies on: a block's next stage starts only after every block
// of its sequence finished this one, whatever the threads' speeds; each (stage, block) runs
// once; each unit is finished once, after its last stage; a failure is rethrown, not waited on.
void TestSentenceEncoder::run_blocks_order()
{
    QFETCH(int, threads);
    QFETCH(std::vector<int>, lengths);
    QFETCH(int, rows);
    QFETCH(int, fail_at);
    const auto blocks = sentence_encoder::_plan_blocks(lengths, rows);
    const int n = int(blocks.size());
    const int stages = 4;
    std::mutex mutex;
    // A counter, not a time: each event takes the next number under the lock, so a larger number
    // means a later event and no two are equal.
    int clock = 0;
    // Stage s of block b is at s * n + b. A start or end of -1 means that the event never
    // happened.
    std::vector<int> start(std::size_t(stages * n), -1), end(std::size_t(stages * n), -1), runs(std::size_t(stages * n), 0);
    std::vector<int> done_at(std::size_t(n), -1), done_calls(std::size_t(n), 0);
    bool threads_in_range = true;
    const auto run = [&](int stage, int b, int thread) {
        const std::size_t task = std::size_t(stage * n + b);
        {
            // The lock is held only while noting the start. Held through the sleep, it would run
            // the tasks one after another and hide any wrong order.
            std::lock_guard lock(mutex);
            threads_in_range = threads_in_range && thread >= 0 && thread < threads;
            start[task] = clock++;
            ++runs[task];
        }
        // Thrown after the start was noted and with the lock released, so the other threads can go
        // on recording while the run ends.
        if (int(task) == fail_at) throw std::runtime_error("block failed");
        // Some blocks much slower than their neighbours, so that an early start would show.
        std::this_thread::sleep_for(std::chrono::microseconds(b % 3 == 0 ? 3000 : 100));
        std::lock_guard lock(mutex);
        end[task] = clock++;
    };
    // The argument is the index of the first block of the finished unit, not of a sequence.
    const auto done = [&](int first) {
        std::lock_guard lock(mutex);
        done_at[std::size_t(first)] = clock++;
        ++done_calls[std::size_t(first)];
    };
    if (fail_at >= 0) {
        bool thrown = false;
        try {
            sentence_encoder::_run_blocks(blocks, stages, threads, run, done);
        } catch (const std::runtime_error& e) {
            // The message is compared too, so that some other runtime_error does not pass for the
            // one thrown above.
            thrown = QByteArray(e.what()) == "block failed";
        }
        QVERIFY(thrown);
        // The failed block's sequence never went on.
        const int b = fail_at % n;
        // For task 29 with 12 blocks this is stage 3 of blocks 4 to 7: their stage 2 was never
        // completed, so none of them may have started it.
        for (int s = fail_at / n + 1; s < stages; ++s)
            for (int c = 0; c < n; ++c)
                if (blocks[std::size_t(c)].first == blocks[std::size_t(b)].first) QCOMPARE(runs[std::size_t(s * n + c)], 0);
        return;
    }
    sentence_encoder::_run_blocks(blocks, stages, threads, run, done);
    QVERIFY(threads_in_range);
    // Parts of one long sequence share the same first sequence, while a block of several short
    // ones has a first of its own. Equal values therefore mark the blocks that must wait for each
    // other.
    const auto same_unit = [&](int a, int b) { return blocks[std::size_t(a)].first == blocks[std::size_t(b)].first; };
    // Checks each block against all blocks of its unit, itself included: its start in stage s must
    // come after their ends in stage s - 1. Blocks of other units may be at any stage.
    for (int s = 0; s < stages; ++s)
        for (int b = 0; b < n; ++b) {
            QCOMPARE(runs[std::size_t(s * n + b)], 1);
            if (s == 0) continue;
            for (int c = 0; c < n; ++c)
                if (same_unit(b, c))
                    QVERIFY2(start[std::size_t(s * n + b)] > end[std::size_t((s - 1) * n + c)],
                             qPrintable(QStringLiteral("block %1 began stage %2 before block %3 ended the one before")
                                            .arg(b)
                                            .arg(s)
                                            .arg(c)));
        }
    // Blocks of one unit stand next to each other, so a change of unit marks a first block. Only
    // there is one finishing call expected, and it must come after the last stage of every part.
    for (int b = 0; b < n; ++b) {
        const bool first = b == 0 || !same_unit(b, b - 1);
        QCOMPARE(done_calls[std::size_t(b)], first ? 1 : 0);
        if (!first) continue;
        for (int c = b; c < n && same_unit(b, c); ++c)
            QVERIFY(done_at[std::size_t(b)] > end[std::size_t((stages - 1) * n + c)]);
    }
}

void TestSentenceEncoder::blocks_match_phased_data()
{
    QTest::addColumn<int>("threads");  // 0: every processor
    QTest::addColumn<int>("rows");     // rows per block; 0: chosen by the encoder
    QTest::addColumn<QString>("mix");
    QTest::newRow("one thread, chosen blocks") << 1 << 0 << "reference texts";
    QTest::newRow("two threads, blocks of 48") << 2 << 48 << "reference texts";
    QTest::newRow("three threads, blocks of 100") << 3 << 100 << "long and short";
    QTest::newRow("seven threads, blocks of 7") << 7 << 7 << "long and short";
    QTest::newRow("two threads, one-row blocks") << 2 << 1 << "short";
    QTest::newRow("every processor, chosen blocks") << 0 << 0 << "long and short";
}

// The scheduled blocks against the phase-by-phase pass over the same texts: long sequences cut
// into parts that reach the next layer at different times, many short texts sharing a block,
// block sizes that are not whole tiles, thread counts even and odd.
void TestSentenceEncoder::blocks_match_phased()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(int, threads);
    QFETCH(int, rows);
    QFETCH(QString, mix);
    std::vector<QString> texts;
    if (mix == u"reference texts") {
        texts.assign(ref_.texts.begin(), ref_.texts.begin() + 45);
    } else {
        QString longest;
        // Joins reference texts until the result has 300 tokens or the texts run out; the check of
        // the first text further down makes sure it is long enough.
        for (std::size_t i = 0; i < ref_.texts.size() && model_->tokenize(longest).ids.size() < 300; ++i)
            longest += ref_.texts[i] + u' ';
        const int shorts = mix == u"short" ? 20 : 30;
        if (mix != u"short") texts.push_back(longest);
        for (int i = 0; i < shorts; ++i) texts.push_back(QStringLiteral("Short text number %1 of the batch.").arg(i));
        if (mix != u"short") {
            // Dropping the first 40 characters gives a second long text that differs from the
            // first, so mixing up the two would show.
            texts.push_back(longest.mid(40));
            texts.push_back(QString());
        }
    }
    model_->set_num_threads(threads > 0 ? threads : QThread::idealThreadCount());
    // -1 selects the phase-by-phase pass, which gives the vectors to compare with; 0 or more
    // selects the scheduled blocks.
    sentence_encoder::_set_block_rows(-1);
    const Vectors phased = model_->encode(texts);
    sentence_encoder::_set_block_rows(rows);
    const Vectors blocks = model_->encode(texts);
    // Back to the default before any check, since a failing one leaves the function at once and
    // the setting would carry over to other tests.
    sentence_encoder::_set_block_rows(0);
    QCOMPARE(blocks.size(), texts.size());
    // Confirms that the first text fills the longest sequence allowed, so the row really tests a
    // long one.
    if (mix == u"long and short") QCOMPARE(model_->tokenize(texts.front()).ids.size(), std::size_t(model_->max_seq_length()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const double c = cosine(blocks[i], phased[i]);
        QVERIFY2(c > 0.999999, qPrintable(QStringLiteral("text %1: cosine %2").arg(i).arg(c, 0, 'g', 9)));
        // Only these texts have stored vectors. Comparing with them as well catches an error that
        // both kinds of pass share.
        if (mix == u"reference texts") QVERIFY(cosine(blocks[i], ref_.vectors[i]) >= 0.9999);
    }
}

void TestSentenceEncoder::growing_buffers_data()
{
    QTest::addColumn<int>("threads");  // 0: every processor
    QTest::addColumn<int>("rows");     // rows per block; 0: chosen by the encoder, -1 phase by phase
    QTest::newRow("phase by phase, one thread") << 1 << -1;
    QTest::newRow("phase by phase, four threads") << 4 << -1;
    QTest::newRow("chosen blocks, three threads") << 3 << 0;
    QTest::newRow("blocks of 7, two threads") << 2 << 7;
    QTest::newRow("chosen blocks, every processor") << 0 << 0;
}

// A fresh encoder whose buffers are filled with NaN each time they grow, given passes that grow
// (one text, then tens, then one past the default pass size, then a short one again): a row
// that any pass reads before writing turns its text's vector into NaN.
void TestSentenceEncoder::growing_buffers()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(int, threads);
    QFETCH(int, rows);
    // Switched on before the encoder is loaded, so that its first buffers are covered. The shared
    // encoder would not do, because its buffers may already have grown in earlier tests.
    sentence_encoder::_poison_new_buffers(true);
    std::unique_ptr<SentenceEncoder> m;
    try {
        m = SentenceEncoder::load(MODEL_DIR);
    } catch (const ModelError& e) {
        // The object that restores the settings does not exist yet, so this way out has to switch
        // the filling off itself.
        sentence_encoder::_poison_new_buffers(false);
        QFAIL(e.what());
    }
    m->set_num_threads(threads > 0 ? threads : QThread::idealThreadCount());
    sentence_encoder::_set_block_rows(rows);
    // A failing check returns from the middle of the test; the destructor then still puts both
    // settings back.
    struct Restore {
        ~Restore()
        {
            sentence_encoder::_set_block_rows(0);
            sentence_encoder::_poison_new_buffers(false);
        }
    } restore;
    // Enough reference texts for more tokens than the default pass holds, encoded as one pass.
    std::size_t over = 0;
    // Ends with the number of texts whose tokens first exceed the default. With a limit of 10 and
    // texts of 4 tokens, the sums 4, 8 and 12 would give 3.
    for (std::size_t tokens = 0; over < ref_.texts.size() && tokens <= std::size_t(SentenceEncoder::DEFAULT_MAX_BATCH_TOKENS);
         ++over)
        tokens += m->tokenize(ref_.texts[over]).ids.size();
    // If the texts ran out first there would be no pass larger than the default, and the test
    // would prove less than it claims.
    QVERIFY(over < ref_.texts.size());
    // 1,048,576 tokens, enough for each list below to go through as a single pass.
    m->set_max_batch_tokens(1 << 20);
    // Ranges of reference texts, the end not included: 1, 10 and 30 texts, then the large pass,
    // then 2. The order matters, as buffers must grow step by step and then serve a small pass
    // while larger than it needs.
    const std::vector<std::pair<std::size_t, std::size_t>> passes = {{0, 1}, {1, 11}, {11, 41}, {0, over}, {41, 43}};
    for (const auto& [from, to] : passes) {
        const std::vector<QString> texts(ref_.texts.begin() + long(from), ref_.texts.begin() + long(to));
        const Vectors got = m->encode(texts);
        QCOMPARE(got.size(), texts.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The index is shifted by the start of the range to find the stored vector of the same
            // text. A NaN in the result makes the cosine NaN, which fails the check below.
            const double c = cosine(got[i], ref_.vectors[from + i]);
            QVERIFY2(c >= 0.9999, qPrintable(QStringLiteral("pass [%1, %2), text %3: cosine %4")
                                                 .arg(from)
                                                 .arg(to)
                                                 .arg(from + i)
                                                 .arg(c, 0, 'g', 8)));
        }
    }
}

void TestSentenceEncoder::padding_is_ignored()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    auto a = model_->tokenize(QStringLiteral("Mean pooling counts only the real tokens."));
    const auto b = model_->tokenize(QStringLiteral("Short one."));
    auto padded = b;
    // Fills the shorter text up to the length of the longer one with id 0 and mask 0. Only the
    // mask tells the encoder to leave these positions out.
    padded.ids.resize(a.ids.size(), 0);
    padded.attention_mask.resize(a.ids.size(), 0);
    const Vectors plain = model_->encode_tokens({a, b});
    const Vectors with_padding = model_->encode_tokens({a, padded});
    QVERIFY(cosine(plain[1], with_padding[1]) > 0.999999);
    // The neighbour in the same pass must not change either, although the padding makes the pass
    // longer.
    QVERIFY(cosine(plain[0], with_padding[0]) > 0.999999);
    // Makes sure the two texts differ clearly; an encoder that gave the same vector for everything
    // would pass the two checks above.
    QVERIFY(cosine(plain[0], plain[1]) < 0.99);
}

void TestSentenceEncoder::damaged_folders_data()
{
    QTest::addColumn<QString>("file");        // the file that is removed or replaced
    QTest::addColumn<QByteArray>("content");  // null: removed
    QTest::addColumn<QString>("message");     // part of the error text

    // A null array means that the file is removed and not replaced, which is different from an
    // empty file.
    QTest::newRow("no weights") << "model.safetensors" << QByteArray() << "model.safetensors is missing";
    QTest::newRow("no vocabulary") << "vocab.txt" << QByteArray() << "vocab.txt is missing";
    QTest::newRow("no config") << "config.json" << QByteArray() << "config.json is missing";
    QTest::newRow("no pooling config") << "1_Pooling/config.json" << QByteArray() << "1_Pooling/config.json is missing";
    // Keeps only the first 1,048,576 bytes, so the file begins like the real one but ends too
    // early.
    QTest::newRow("truncated weights") << "model.safetensors"
                                       << read_model_file(QStringLiteral("model.safetensors"), 1 << 20)
                                       << "not a valid safetensors file";
    // The config stays valid JSON, so the error has to come from comparing its size with the
    // shapes in the weights. If the replaced text were not found, the folder would load and the
    // row would fail.
    QTest::newRow("weights of another size")
        << "config.json"
        << QByteArray(read_model_file(QStringLiteral("config.json")).replace("\"hidden_size\": 384", "\"hidden_size\": 768"))
        << "has the shape";
    QTest::newRow("config not JSON") << "config.json" << QByteArray("{ not json") << "is damaged";
    QTest::newRow("vocabulary of another size")
        << "vocab.txt" << QByteArray("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nthe\n") << "vocab.txt has 6 tokens";
    QTest::newRow("weights not safetensors")
        << "model.safetensors" << QByteArray("PK\x03\x04 a zip, not tensors") << "not a valid safetensors file";
}

void TestSentenceEncoder::damaged_folders()
{
    if (!model_) QFAIL("the model folder is absent; run scripts/fetch-model (scripts/test does so)");
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("all-MiniLM-L6-v2"));
    link_model(dir);
    const QString path = dir + u'/' + file;
    // Removes only the link in the temporary folder; the real model file stays.
    QFile::remove(path);
    // Null, not empty, decides whether the file stays missing.
    if (!content.isNull()) write_file(path, content);
    try {
        SentenceEncoder::load(dir);
        QFAIL("a damaged folder was loaded");
    } catch (const ModelError& e) {
        const QString what = QString::fromUtf8(e.what());
        // The message must name the folder as well as the problem, so that a user can tell which
        // copy of the model to replace.
        QVERIFY2(what.contains(dir), qPrintable(what));
        QVERIFY2(what.contains(message), qPrintable(what));
    }
}

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSentenceEncoder)
#include "tst_sentence_encoder.moc"
