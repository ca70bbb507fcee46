/*
 * Tests the store of vectors through the public calls and the underscored helpers of
 * embedding_store, over a SQLite database. init() gives each test a new temporary data directory;
 * a test then calls init_db(), saves records through db_handler and writes vectors under a model
 * key. Record ids tie the two sides together: a vector can be stored just for a record that
 * exists, and goes when its record is deleted.
 */
#include "config.h"
#include "modules/db_handler.h"
#include "modules/embedding_store.h"
#include "modules/sqlite_db.h"
#include "support/temp_data_dir.h"

#include <QtCore/QFile>
#include <QtTest/QTest>

#include <memory>

namespace es = embedding_store;

namespace {

// Two keys that differ in each character, with the 64 characters of a SHA-256 digest in hex.
const QByteArray MODEL_A = QByteArray(64, 'a');
const QByteArray MODEL_B = QByteArray(64, 'b');

void run_sql(const QString& sql)
{
    sqlite_db::Connection c(config::DB_PATH());
    c.exec(sql.toUtf8().constData());
}

// A query without a row gives -1, so that it cannot pass for a count of zero.
qint64 count(const QString& sql)
{
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare(sql);
    return s.step() ? s.int64(0) : -1;
}

// Saving does not hand back the id, so it is looked up by title; titles within one test must
// differ, or the first match is returned. 0 stands for failure.
qint64 store_record(const QString& title)
{
    FieldMap f;
    f.set(QStringLiteral("title"), title);
    f.set(QStringLiteral("authors"), QStringLiteral("Author"));
    if (!db_handler::save_review(f)) return 0;
    for (const JournalReview& r : db_handler::get_all_reviews())
        if (r.title == title) return r.id;
    return 0;
}

// The first number tells the vectors apart. The values used are exact in binary, so the tests can
// compare floats for equality.
es::Entry entry(qint64 id, const QString& text, float first)
{
    return {id, es::text_digest(text), {first, 0.5f, -2.0f}};
}

}  // namespace

class TestEmbeddingStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void vectors_as_little_endian_floats();
    void text_digest_is_sha256_of_utf8();
    void rows_by_model_and_replaced_per_record();
    void removed_with_the_record();
    void a_deleted_record_gets_no_row();
    void older_database_gets_the_table();

private:
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestEmbeddingStore::init()
{
    data_ = std::make_unique<testsupport::TempDataDir>();
}

void TestEmbeddingStore::cleanup()
{
    // Qt Test calls this after a failed test too, so the directory object does not live on into
    // the next one.
    data_.reset();
}

void TestEmbeddingStore::vectors_as_little_endian_floats()
{
    const QByteArray bytes = es::_encode({1.0f, -0.5f});
    // 1.0f is 0x3f800000 and goes out lowest byte first as 00 00 80 3f; -0.5f is 0xbf000000.
    QCOMPARE(bytes, QByteArray::fromHex("0000803f000000bf"));
    QCOMPARE(es::_decode(bytes), (es::Embedding{1.0f, -0.5f}));
    QVERIFY(es::_decode(QByteArray("abc")).empty());  // not whole floats: no vector
    QVERIFY(es::_decode(QByteArray()).empty());
}

void TestEmbeddingStore::text_digest_is_sha256_of_utf8()
{
    QCOMPARE(es::text_digest(QStringLiteral("abc")),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(es::text_digest(QStringLiteral("Ü")), es::text_digest(QString::fromUtf8("\xc3\x9c")));
}

void TestEmbeddingStore::rows_by_model_and_replaced_per_record()
{
    db_handler::init_db();
    const qint64 a = store_record(QStringLiteral("First"));
    const qint64 b = store_record(QStringLiteral("Second"));
    QVERIFY(es::write(MODEL_A, {entry(a, QStringLiteral("text a"), 1), entry(b, QStringLiteral("text b"), 2)}));
    auto rows = es::read_all(MODEL_A);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.value(a).text_sha256, es::text_digest(QStringLiteral("text a")));
    QCOMPARE(rows.value(b).vector, (es::Embedding{2.0f, 0.5f, -2.0f}));
    QCOMPARE(es::read_one(MODEL_A, a, es::text_digest(QStringLiteral("text a"))), std::optional(rows.value(a).vector));
    // Record, model and text digest must all match; a vector of an older text counts as none.
    QVERIFY(!es::read_one(MODEL_A, a, es::text_digest(QStringLiteral("other text"))));
    QVERIFY(!es::read_one(MODEL_B, a, es::text_digest(QStringLiteral("text a"))));

    // Another model's vector, or one of a changed text, takes the record's row.
    QVERIFY(es::write(MODEL_B, {entry(a, QStringLiteral("text a"), 3)}));
    QVERIFY(es::write(MODEL_A, {entry(b, QStringLiteral("text b, edited"), 4)}));
    // Four entries were written but two rows remain, as a record has one row whatever the model.
    QCOMPARE(es::_row_count(), qint64(2));
    rows = es::read_all(MODEL_A);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.value(b).text_sha256, es::text_digest(QStringLiteral("text b, edited")));
    QCOMPARE(es::read_all(MODEL_B).value(a).vector.front(), 3.0f);
}

void TestEmbeddingStore::removed_with_the_record()
{
    db_handler::init_db();
    // The order matters: the second record has the highest id, and SQLite hands out the highest id
    // plus one, so just deleting that one frees an id for reuse.
    const qint64 a = store_record(QStringLiteral("First"));
    const qint64 b = store_record(QStringLiteral("Second"));
    QVERIFY(es::write(MODEL_A, {entry(a, QStringLiteral("a"), 1), entry(b, QStringLiteral("b"), 2)}));
    QVERIFY(db_handler::delete_review_by_id(b));
    QCOMPARE(es::read_all(MODEL_A).keys(), QList<qint64>{a});
    // The next record takes the freed id; it starts without a vector.
    const qint64 c = store_record(QStringLiteral("Third"));
    QCOMPARE(c, b);
    QVERIFY(!es::read_all(MODEL_A).contains(c));
    QCOMPARE(es::_row_count(), qint64(1));
}

void TestEmbeddingStore::a_deleted_record_gets_no_row()
{
    db_handler::init_db();
    const qint64 a = store_record(QStringLiteral("First"));
    QVERIFY(db_handler::delete_review_by_id(a));
    // Its vector was still being computed when it went.
    QVERIFY(es::write(MODEL_A, {entry(a, QStringLiteral("a"), 1)}));
    QCOMPARE(es::_row_count(), qint64(0));
}

void TestEmbeddingStore::older_database_gets_the_table()
{
    // A library of an earlier version: records, no table of vectors; and one row left behind by
    // a delete that ignored the foreign key, in a table made by an earlier run.
    run_sql(QStringLiteral(
        "CREATE TABLE journal_reviews (id INTEGER NOT NULL, title VARCHAR NOT NULL, authors VARCHAR NOT NULL, "
        "PRIMARY KEY (id)); INSERT INTO journal_reviews (id, title, authors) VALUES (1, 'Kept', 'A'), (2, 'Gone', 'B');"));
    sqlite_db::dispose_engine();
    db_handler::init_db();
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'article_embeddings'")), qint64(1));
    QVERIFY(es::write(MODEL_A, {entry(1, QStringLiteral("k"), 1), entry(2, QStringLiteral("g"), 2)}));
    run_sql(QStringLiteral("PRAGMA foreign_keys = OFF; DELETE FROM journal_reviews WHERE id = 2;"));
    QCOMPARE(es::_row_count(), qint64(2));
    sqlite_db::dispose_engine();  // as at the next start
    db_handler::init_db();
    // init_db() has cleared the row without a record and kept the other.
    QCOMPARE(es::read_all(MODEL_A).keys(), QList<qint64>{1});
}

QTEST_GUILESS_MAIN(TestEmbeddingStore)
#include "tst_embedding_store.moc"
