/*
 * Checks how custom links are stored as a JSON file and which addresses count as web links. The
 * storage tests work on the real path function while a temporary data folder is in place, renewed
 * around each run, so no file carries over from one case to the next. Reading gives an empty list
 * both for a missing file and for an unusable one, and the captured log is what tells them apart.
 * An unusable file must also survive the next write as a copy set aside.
 */
#include "modules/custom_links.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

#include <memory>

using custom_links::CustomLink;
using testsupport::LogCapture;

namespace {

using testsupport::read_bytes;
using testsupport::write_bytes;

QStringList kept_aside()
{
    return testsupport::kept_aside(custom_links::custom_links_path());
}

}  // namespace

class TestCustomLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, which gives
    // every row of the wrong-shape test a folder without earlier copies set aside.
    void init();
    void cleanup();
    void round_trip_escapes_non_ascii();
    void missing_file_is_an_empty_list();
    void wrong_shape_is_unreadable_and_kept_aside_data();
    void wrong_shape_is_unreadable_and_kept_aside();
    void write_failure_is_logged();
    void only_web_links_open_data();
    void only_web_links_open();

private:
    // Held by pointer because one test object serves all the tests, while the folder must be
    // created and removed around each of them.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestCustomLinks::init()
{
    data_ = std::make_unique<testsupport::TempDataDir>();
}

void TestCustomLinks::cleanup()
{
    data_.reset();
}

void TestCustomLinks::round_trip_escapes_non_ascii()
{
    const QList<CustomLink> links = {{QStringLiteral("Müller \"lab\""), QStringLiteral("https://example.org/ü")},
                                     {QStringLiteral("信任"), QStringLiteral("http://b.example")}};
    QVERIFY(custom_links::write_custom_links(links));
    QCOMPARE(read_bytes(custom_links::custom_links_path()), QByteArray("[\n"
                                                                         "    {\n"
                                                                         "        \"title\": \"M\\u00fcller \\\"lab\\\"\",\n"
                                                                         "        \"url\": \"https://example.org/\\u00fc\"\n"
                                                                         "    },\n"
                                                                         "    {\n"
                                                                         "        \"title\": \"\\u4fe1\\u4efb\",\n"
                                                                         "        \"url\": \"http://b.example\"\n"
                                                                         "    }\n"
                                                                         "]"));
    QCOMPARE(custom_links::read_custom_links(), links);
}

void TestCustomLinks::missing_file_is_an_empty_list()
{
    // The capture has to exist before the read, or an error line would go unnoticed.
    LogCapture log;
    QCOMPARE(custom_links::read_custom_links(), QList<CustomLink>());
    QCOMPARE(log.lines(QStringLiteral("ERROR")), QStringList());
}

void TestCustomLinks::wrong_shape_is_unreadable_and_kept_aside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("object") << QByteArray(R"({"title": "a", "url": "https://a"})");
    QTest::newRow("list of strings") << QByteArray(R"(["https://a"])");
    // One bad entry makes the whole file unreadable; the valid first link is not returned on its
    // own.
    QTest::newRow("entry without url") << QByteArray(R"([{"title": "a", "url": "https://a"}, {"title": "b"}])");
    QTest::newRow("url not text") << QByteArray(R"([{"title": "a", "url": 5}])");
    QTest::newRow("title null") << QByteArray(R"([{"title": null, "url": "https://a"}])");
    QTest::newRow("truncated") << QByteArray(R"([{"title": "a", "url": "ht)");
    // The length is given because the data starts with a zero byte, which would otherwise end it
    // and leave an empty array.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\xfe", 5);
    // Nesting this deep must end as an ordinary load error and not exhaust the stack of a
    // recursive parser.
    QTest::newRow("100,000 nested brackets") << QByteArray(100000, '[');
    QTest::newRow("a title nested deep") << (R"([{"title": )" + QByteArray(100, '[') + "\"a\"" + QByteArray(100, ']') +
                                             R"(, "url": "https://a"}])");
    // The JSON and its shape are correct here, so size alone is the reason for refusing it: the
    // title by itself fills 1,048,576 bytes.
    QTest::newRow("a valid list over 1 MB")
        << (R"([{"title": ")" + QByteArray(1024 * 1024, 'x') + R"(", "url": "https://a"}])");
}

void TestCustomLinks::wrong_shape_is_unreadable_and_kept_aside()
{
    QFETCH(QByteArray, content);
    const QString path = custom_links::custom_links_path();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    write_bytes(path, content);

    LogCapture log;
    QCOMPARE(custom_links::read_custom_links(), QList<CustomLink>());
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to load custom links from ") + path));

    // The user adds a link after a failed load that looked like an empty list. Without the copy
    // set aside, this write would destroy the only remaining data.
    QVERIFY(custom_links::write_custom_links({{QStringLiteral("New"), QStringLiteral("https://new.example")}}));
    const QStringList aside = kept_aside();
    QCOMPARE(aside.size(), 1);
    // The copy must hold the original bytes exactly, including content that could not be parsed.
    QVERIFY(read_bytes(QFileInfo(path).absoluteDir().filePath(aside.first())) == content);
    // The capture covers both the failed read and the write, and together they may warn only once.
    QCOMPARE(log.lines(QStringLiteral("WARNING")).size(), 1);
    QCOMPARE(custom_links::read_custom_links(),
             (QList<CustomLink>{{QStringLiteral("New"), QStringLiteral("https://new.example")}}));
}

void TestCustomLinks::write_failure_is_logged()
{
    const QString path = custom_links::custom_links_path();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The path becomes a link to a file in a folder that does not exist, so writing through it
    // cannot succeed. This relies on the writer following the link; one that replaced the link
    // itself would succeed and fail this test.
    QVERIFY(QFile::link(QDir(data_->path()).filePath(QStringLiteral("gone/custom_links.json")), path));
    LogCapture log;
    QVERIFY(!custom_links::write_custom_links({{QStringLiteral("a"), QStringLiteral("https://a")}}));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save custom links to ") + path));
}

void TestCustomLinks::only_web_links_open_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("web");
    QTest::newRow("https") << "https://scholar.google.com/" << true;
    QTest::newRow("http in capitals") << "HTTP://EXAMPLE.ORG/Path?q=1" << true;
    QTest::newRow("non-ascii host") << "https://müller.example/" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("https without host") << "https://" << false;
    QTest::newRow("ftp") << "ftp://files.example/" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("relative") << "example.org" << false;
    QTest::newRow("empty") << "" << false;
}

void TestCustomLinks::only_web_links_open()
{
    QFETCH(QString, url);
    QFETCH(bool, web);
    QCOMPARE(custom_links::is_web_link(url), web);
}

QTEST_GUILESS_MAIN(TestCustomLinks)
#include "tst_custom_links.moc"
