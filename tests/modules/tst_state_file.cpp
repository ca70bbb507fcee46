#include "modules/state_file.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::write_bytes;

namespace {

using Setup = std::function<void(const QString& dir, const QString& path)>;

struct Outcome {
    bool read = false;         // the file was taken as a JSON array
    qsizetype elements = 0;    // its length then
    QString error;             // why not, otherwise
    bool fifo_opened = false;  // a FIFO: the reader had it open at some moment
};

Outcome read_now(const QString& path)
{
    Outcome out;
    try {
        out.elements = static_cast<qsizetype>(state_file::read_json_array(path).size());
        out.read = true;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

// Reads a FIFO without a test that can hang: the read runs on a thread of its own while this
// one plays the writer. A reader that opens the FIFO (the fault: it would wait for a writer) is
// handed a valid list and its end of file, so it returns and the test fails on what it saw; a
// reader that refuses the FIFO before opening it never lets a writer in, and the loop ends
// with the read.
Outcome read_fifo(const QString& fifo)
{
    std::signal(SIGPIPE, SIG_IGN);  // a reader that already closed its end must not kill the test
    Outcome out;
    std::atomic<bool> done = false;
    std::thread reader([&]() {
        out = read_now(fifo);
        done = true;
    });
    const QByteArray name = QFile::encodeName(fifo);
    bool fed = false;
    while (!done) {
        if (!fed) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {  // someone has the FIFO open for reading
                const char list[] = "[\"handed over by the writer\"]";
                [[maybe_unused]] const ssize_t n = ::write(fd, list, sizeof list - 1);
                ::close(fd);
                fed = true;
            }
        }
        QThread::yieldCurrentThread();
    }
    reader.join();
    out.fifo_opened = fed;
    return out;
}

bool is_fifo(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A JSON array nested `levels` deep, the innermost holding 1.
QByteArray nested(int levels, const QByteArray& open = "[", const QByteArray& close = "]")
{
    return open.repeated(levels) + "1" + close.repeated(levels);
}

void make_fifo(const QString& path)
{
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
}

}  // namespace

Q_DECLARE_METATYPE(Setup)

class TestStateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { state_file::take_kept_aside(); }
    void what_is_read_and_what_is_refused_data();
    void what_is_read_and_what_is_refused();
    void written_form_stays_within_what_is_read();
};

void TestStateFile::what_is_read_and_what_is_refused_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<qsizetype>("elements");  // -1: refused
    QTest::addColumn<QString>("why");         // a part of the reason given when refused

    const auto content = [](const QByteArray& bytes) {
        return Setup([bytes](const QString&, const QString& path) { write_bytes(path, bytes); });
    };
    const auto link_to = [](const QString& target) {
        return Setup([target](const QString&, const QString& path) { QVERIFY(QFile::link(target, path)); });
    };
    const qint64 limit = state_file::MAX_FILE_BYTES;
    // ["xxx…"] of exactly `size` bytes.
    const auto list_of_size = [](qint64 size) { return "[\"" + QByteArray(size - 4, 'x') + "\"]"; };

    QTest::newRow("a list") << content(R"(["trust", "voice"])") << qsizetype(2) << QString();
    QTest::newRow("a link to a list") << Setup([](const QString& dir, const QString& path) {
        write_bytes(dir + "/elsewhere.json", R"(["trust"])");
        QVERIFY(QFile::link(dir + "/elsewhere.json", path));
    }) << qsizetype(1) << QString();
    QTest::newRow("a FIFO") << Setup([](const QString&, const QString& path) { make_fifo(path); }) << qsizetype(-1)
                            << "not a regular file";
    QTest::newRow("a link to a FIFO") << Setup([](const QString& dir, const QString& path) {
        make_fifo(dir + "/pipe");
        QVERIFY(QFile::link(dir + "/pipe", path));
    }) << qsizetype(-1) << "not a regular file";
    QTest::newRow("a link to /dev/zero") << link_to("/dev/zero") << qsizetype(-1) << "not a regular file";
    QTest::newRow("a link to /dev/null") << link_to("/dev/null") << qsizetype(-1) << "not a regular file";
    QTest::newRow("a folder") << Setup([](const QString&, const QString& path) { QVERIFY(QDir().mkpath(path)); })
                              << qsizetype(-1) << "not a regular file";
    QTest::newRow("exactly the size limit") << content(list_of_size(limit)) << qsizetype(1) << QString();
    QTest::newRow("one byte over the limit") << content(list_of_size(limit + 1)) << qsizetype(-1) << "larger than";
    QTest::newRow("50 MB") << content(list_of_size(50 * limit)) << qsizetype(-1) << "larger than";
    QTest::newRow("nested to the limit") << content(nested(state_file::MAX_NESTING)) << qsizetype(1) << QString();
    QTest::newRow("one level deeper") << content(nested(state_file::MAX_NESTING + 1)) << qsizetype(-1) << "nested deeper";
    QTest::newRow("100,000 open brackets") << content(QByteArray(100000, '[')) << qsizetype(-1) << "nested deeper";
    QTest::newRow("100,000 nested arrays") << content(nested(100000)) << qsizetype(-1) << "nested deeper";
    QTest::newRow("objects nested deep") << content("[" + nested(100000, R"({"a":)", "}") + "]") << qsizetype(-1)
                                         << "nested deeper";
    QTest::newRow("not an array") << content(R"({"a": 1})") << qsizetype(-1) << "does not hold a JSON array";
    QTest::newRow("not JSON") << content("trust, voice") << qsizetype(-1) << "parse error";
}

void TestStateFile::what_is_read_and_what_is_refused()
{
    QFETCH(Setup, setup);
    QFETCH(qsizetype, elements);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    setup(dir.path(), path);

    const Outcome out = is_fifo(path) ? read_fifo(path) : read_now(path);
    if (elements >= 0) {
        QVERIFY2(out.read, qPrintable(out.error));
        QCOMPARE(out.elements, elements);
        return;
    }
    QVERIFY2(!out.read, qPrintable(QStringLiteral("taken as a list of %1").arg(out.elements)));
    QVERIFY2(!out.fifo_opened, "a FIFO must be refused before it is opened");
    QVERIFY2(out.error.contains(why), qPrintable(out.error));

    // Refused, it can be kept aside as it is, without being opened: a link is moved itself.
    const bool was_link = QFileInfo(path).isSymLink();
    const QString target = QFileInfo(path).symLinkTarget();
    testsupport::LogCapture log;
    const std::optional<QString> aside = state_file::keep_unreadable_aside(path);
    QVERIFY(aside);
    QVERIFY(aside->startsWith(path + QStringLiteral(".unreadable-")));
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(*aside).isSymLink(), was_link);
    if (was_link) QCOMPARE(QFileInfo(*aside).symLinkTarget(), target);
    QVERIFY(log.contains(QStringLiteral("WARNING"), QStringLiteral("Kept the unreadable file %1 aside as %2").arg(path, *aside)));
    const QList<state_file::KeptAside> kept = state_file::take_kept_aside();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().path, path);
    QCOMPARE(kept.first().aside, *aside);
    QVERIFY(state_file::take_kept_aside().isEmpty());  // handed out once
}

void TestStateFile::written_form_stays_within_what_is_read()
{
    using json = nlohmann::ordered_json;
    const std::string element(1000, 'x');
    const auto size_of = [&element](qint64 n) {
        return static_cast<qint64>(json(std::vector<std::string>(static_cast<size_t>(n), element)).dump(4).size());
    };
    // As many elements as fit: every element adds the same number of bytes.
    const qint64 per_element = size_of(2) - size_of(1);
    const qint64 n = 1 + (state_file::MAX_FILE_BYTES - size_of(1)) / per_element;
    json doc = json(std::vector<std::string>(static_cast<size_t>(n), element));
    const QByteArray fits = state_file::dump_json(doc, false);
    QVERIFY(fits.size() <= state_file::MAX_FILE_BYTES);
    QTemporaryDir dir;
    write_bytes(dir.filePath("list.json"), fits);
    QCOMPARE(read_now(dir.filePath("list.json")).elements, qsizetype(doc.size()));

    doc.push_back(element);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, state_file::dump_json(doc, false));
}

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_state_file.moc"
