/*
 * Checks what get_file_dialog returns and in which folder it starts. A test queues its answers
 * with dialogs::set_next_answer, makes the call, then reads back from dialogs::history() what was
 * shown. Both live in shared state that init() resets, so h[0] is the first dialog of the running
 * test.
 */
#include "widgets/dialogs.h"
#include "widgets/file_dialog_helper.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using dialogs::Answer;

class TestFileDialogHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cancel_gives_empty_string();
    void start_folder_data();
    void start_folder();
};

void TestFileDialogHelper::init()
{
    dialogs::reset();
}

void TestFileDialogHelper::cleanup()
{
    // start_folder sets this for the whole process; left in place, it would carry into the next
    // data row or test.
    qunsetenv("QUENMIRA_RESOURCES_DIR");
}

void TestFileDialogHelper::cancel_gives_empty_string()
{
    dialogs::set_next_answer(Answer::cancel());
    QCOMPARE(file_dialog_helper::get_file_dialog(), QString());
    dialogs::set_next_answer(Answer::file(QStringLiteral("/papers/a.pdf")));
    QCOMPARE(file_dialog_helper::get_file_dialog(nullptr, QStringLiteral("Select PDF to Replace"),
                                                 QStringLiteral("PDF Files (*.pdf)")),
             QStringLiteral("/papers/a.pdf"));

    const QList<dialogs::Shown> h = dialogs::history();
    // Entries are in call order. h[0] comes from the call without arguments, so these are the
    // default title and filter.
    QCOMPARE(h[0].kind, dialogs::DialogKind::OpenFile);
    QCOMPARE(h[0].title, QStringLiteral("Open File"));
    QCOMPARE(h[0].filter, QStringLiteral("All Files (*)"));
    QCOMPARE(h[1].title, QStringLiteral("Select PDF to Replace"));
    QCOMPARE(h[1].filter, QStringLiteral("PDF Files (*.pdf)"));
}

void TestFileDialogHelper::start_folder_data()
{
    QTest::addColumn<QString>("resources");  // "<tmp>" stands for an existing folder
    QTest::addColumn<bool>("pass_folder");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");  // "<tmp>", "<home>" or a literal folder

    QTest::newRow("resources folder exists") << "<tmp>" << false << QString() << "<tmp>";
    QTest::newRow("resources folder missing") << "/nonexistent/quenmira-resources" << false << QString() << "<home>";
    QTest::newRow("given folder wins") << "<tmp>" << true << "/srv/papers"
                                       << "/srv/papers";
    QTest::newRow("empty given folder counts as none") << "<tmp>" << true << ""
                                                       << "<tmp>";
}

void TestFileDialogHelper::start_folder()
{
    QFETCH(QString, resources);
    QFETCH(bool, pass_folder);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    // The temporary path exists only at run time, so the data rows carry markers that are swapped
    // here, for the input and the expected value alike.
    const auto expand = [&](const QString& s) {
        if (s == u"<tmp>") return tmp.path();
        if (s == u"<home>") return QDir::homePath();
        return s;
    };
    qputenv("QUENMIRA_RESOURCES_DIR", expand(resources).toUtf8());
    dialogs::set_next_answer(Answer::cancel());
    // With pass_folder true and an empty string, the optional is engaged but holds "", which is a
    // different input from nullopt.
    const std::optional<QString> start = pass_folder ? std::optional<QString>(given) : std::nullopt;
    file_dialog_helper::get_file_dialog(nullptr, QStringLiteral("Open File"), QStringLiteral("All Files (*)"), start);
    QCOMPARE(dialogs::history().last().initial, expand(expected));
}

QTEST_MAIN(TestFileDialogHelper)
#include "tst_file_dialog_helper.moc"
