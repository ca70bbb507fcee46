#include "modules/system_open.h"
#include "support/log_capture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

class TestSystemOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { system_open::_set_opener({}); }
    void missing_path_starts_nothing();
    void existing_path_is_normalised_before_opening();
};

void TestSystemOpen::missing_path_starts_nothing()
{
    QStringList opened;
    system_open::_set_opener([&](const QString& p) {
        opened << p;
        return true;
    });
    testsupport::LogCapture log;
    QVERIFY(!system_open::open_path("/no/such/file.pdf"));
    QVERIFY(opened.isEmpty());
    QVERIFY(log.contains("WARNING", "open_path: /no/such/file.pdf does not exist"));
}

void TestSystemOpen::existing_path_is_normalised_before_opening()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a");
    QFile f(dir.filePath("a/paper one.pdf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QStringList opened;
    system_open::_set_opener([&](const QString& p) {
        opened << p;
        return true;
    });
    QVERIFY(system_open::open_path(dir.path() + "/a/../a/./paper one.pdf"));
    QCOMPARE(opened, QStringList{dir.filePath("a/paper one.pdf")});
}

QTEST_GUILESS_MAIN(TestSystemOpen)
#include "tst_system_open.moc"
