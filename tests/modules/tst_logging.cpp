/*
 * Checks which log records reach standard error and how a record is laid out, by running the real
 * handler with file descriptor 2 pointed at a temporary file. Tests set QUENMIRA_DEBUG first, then
 * configure logging and emit records inside the capture, then search the captured bytes. The
 * environment and the installed handler are process-wide, so both are undone after a test row.
 */
#include "modules/logging.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>
#include <QtTest/QTest>

#include <unistd.h>
#include <cstdio>

Q_LOGGING_CATEGORY(other_library, "other.library")

namespace {

// What the product's handler writes to file descriptor 2 while `f` runs.
template <typename F>
QByteArray stderr_of(F&& f)
{
    QTemporaryFile sink;
    if (!sink.open()) qFatal("cannot open a temporary file for stderr");
    // Text already buffered must leave before the switch, or it would land in the capture.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(sink.handle(), 2);
    f();
    // Pushes buffered records into the sink while descriptor 2 still points there.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the sink, so the writes left it at the
    // end.
    sink.seek(0);
    return sink.readAll();
}

}  // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each data row, so a setting such as "1" can't leak into the next.
    void cleanup()
    {
        logging::shutdown_logging();
        qunsetenv("QUENMIRA_DEBUG");
    }
    void level_applies_to_every_category_data();
    void level_applies_to_every_category();
    void record_format();
};

void TestLogging::level_applies_to_every_category_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("debug");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("one with spaces") << QByteArray(" 1 ") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("yes") << QByteArray("yes") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
}

void TestLogging::level_applies_to_every_category()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, debug);
    // The "unset" row holds a null array, which leaves the variable out of the environment
    // altogether.
    if (!setting.isNull()) qputenv("QUENMIRA_DEBUG", setting);
    const QByteArray out = stderr_of([] {
        logging::configure_logging();
        logging::debug("product debug record");
        qCDebug(other_library) << "library debug record";
        qDebug() << "default category debug record";
        logging::info("product info record");
        qCInfo(other_library) << "library info record";
        qCWarning(other_library) << "library warning record";
    });
    QCOMPARE(out.contains("| DEBUG | quenmira | product debug record"), debug);
    // One-sided: with debug off the record must be missing, with debug on either outcome passes.
    QVERIFY2(!out.contains("library debug record") || debug, out.constData());
    QVERIFY2(!out.contains("default category debug record") || debug, out.constData());
    QVERIFY(out.contains("| INFO | quenmira | product info record"));
    QVERIFY(out.contains("| INFO | other.library | library info record"));
    QVERIFY(out.contains("| WARNING | other.library | library warning record"));
}

void TestLogging::record_format()
{
    const QByteArray out = stderr_of([] {
        logging::configure_logging();
        logging::error("something broke");
    });
    // The ^ ties the match to the start of the whole capture, so a record ahead of this one fails.
    // A fitting line is "2024-01-02 03:04:05,678 | ERROR | quenmira | something broke".
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| ERROR \\| quenmira \\| something broke\n$"));
    QVERIFY2(line.match(QString::fromUtf8(out)).hasMatch(), out.constData());
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
