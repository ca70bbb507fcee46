/*
 * Drives the declaration dialog through its real buttons and compares the preview and the
 * clipboard with the text ai_declaration::get_declaration() gives for each author mode. The dialog
 * is first tested alone: its initial state, then how copying and changing the voice affect each
 * other. It is then opened from the main window's menu, which needs a library environment, and
 * finally saved as a picture. Copying locks the copy button until a different voice is chosen.
 */
#include "modules/ai_declaration.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/ai_declaration_dialog.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <memory>

using ai_declaration::AuthorMode;

// Qt Test calls init() before each of the other slots, which makes every test start with an empty
// clipboard.
class TestAIDeclarationDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void layout_and_first_preview();
    void voices_and_copy_state();
    void opened_from_tools_menu_over_the_window();
    void grab_dialog();
};

void TestAIDeclarationDialog::init()
{
    // The clipboard outlives a single test; text left by an earlier one could make a copy check
    // pass without a copy.
    QGuiApplication::clipboard()->clear();
}

void TestAIDeclarationDialog::layout_and_first_preview()
{
    AIDeclarationDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Artificial Intelligence Declaration"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.minimumSize(), QSize(720, 520));
    QCOMPARE(dialog.size(), QSize(860, 560));
    QCOMPARE(dialog._single_button()->text(), QStringLiteral("Single author (I)"));
    QCOMPARE(dialog._multiple_button()->text(), QStringLiteral("Multiple authors (We)"));
    QVERIFY(dialog._single_button()->isChecked());
    QVERIFY(!dialog._multiple_button()->isChecked());
    QVERIFY(dialog._preview()->isReadOnly());
    QCOMPARE(dialog._preview()->toPlainText(), ai_declaration::get_declaration(AuthorMode::SINGLE));
    QCOMPARE(dialog._copy_button()->text(), QStringLiteral("Copy to clipboard"));
    QVERIFY(dialog._copy_button()->isEnabled());
    QCOMPARE(dialog._status_label()->text(), QString());
    QVERIFY(dialog.findChild<QLabel*>() != nullptr);
    bool heading = false;
    // Looks through all labels by text, so the heading may sit anywhere in the layout.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        heading |= label->text() == QStringLiteral(
                                        "Declaration of Generative Artificial Intelligence and Artificial "
                                        "Intelligence-assisted technologies in the writing process");
    QVERIFY(heading);
}

void TestAIDeclarationDialog::voices_and_copy_state()
{
    AIDeclarationDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* copy = dialog._copy_button();

    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), ai_declaration::get_declaration(AuthorMode::SINGLE));
    QCOMPARE(dialog._status_label()->text(), QStringLiteral("Copied to clipboard."));
    // The green marks the success message; it has to go again together with the text when the
    // voice changes.
    QVERIFY(dialog._status_label()->styleSheet().contains(QStringLiteral("#1a7f37")));
    QVERIFY(!copy->isEnabled());
    QCOMPARE(copy->text(), QStringLiteral("Copied"));

    // The voice already chosen, clicked again: nothing changes.
    QTest::mouseClick(dialog._single_button(), Qt::LeftButton);
    QVERIFY(!copy->isEnabled());
    QCOMPARE(copy->text(), QStringLiteral("Copied"));

    QTest::mouseClick(dialog._multiple_button(), Qt::LeftButton);
    QVERIFY(!dialog._single_button()->isChecked());
    QCOMPARE(dialog._preview()->toPlainText(), ai_declaration::get_declaration(AuthorMode::MULTIPLE));
    // The clipboard still holds the single-author text here, so copying must be possible again.
    QVERIFY(copy->isEnabled());
    QCOMPARE(copy->text(), QStringLiteral("Copy to clipboard"));
    QCOMPARE(dialog._status_label()->text(), QString());
    QVERIFY(!dialog._status_label()->styleSheet().contains(QStringLiteral("#1a7f37")));

    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), ai_declaration::get_declaration(AuthorMode::MULTIPLE));

    QTest::mouseClick(dialog._single_button(), Qt::LeftButton);
    QCOMPARE(dialog._preview()->toPlainText(), ai_declaration::get_declaration(AuthorMode::SINGLE));
    QVERIFY(copy->isEnabled());
}

void TestAIDeclarationDialog::opened_from_tools_menu_over_the_window()
{
    // Declared before the window, and so destroyed after it: the window never outlives its data
    // folder.
    testsupport::LibraryEnvironment env;

    QuenmiraApp w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Taking the last action also pins the entry's place at the end of the menu.
    QAction* last = w._tools_menu()->actions().last();
    QCOMPARE(last->text(), QStringLiteral("Artificial Intelligence Declaration\u2026"));

    QWidget* parent = nullptr;
    bool modal = false;
    // Must be armed before trigger(), which does not return until the modal dialog is closed. The
    // handler notes the parent and modality in locals, since the dialog may be gone by the time
    // they are compared.
    auto handle = testsupport::on_next_modal(QStringLiteral("Artificial Intelligence Declaration"), [&](QWidget* d) {
        parent = d->parentWidget();
        modal = d->isModal();
        testsupport::click_button(d, QStringLiteral("Close"));
    });
    last->trigger();
    // Checked first, because the values below mean nothing if the handler did not run.
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(parent, &w);
    QVERIFY(modal);
    QCOMPARE(dialogs::history().size(), 0);
    w.close();
}

void TestAIDeclarationDialog::grab_dialog()
{
    AIDeclarationDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog._copy_button(), Qt::LeftButton);
    // The status text has just changed; waiting until the label is as wide as its size hint keeps
    // the picture from showing it cut off.
    QTRY_VERIFY(dialog._status_label()->width() >= dialog._status_label()->sizeHint().width());
    const QString png = QDir(testsupport::scratch_root()).filePath(QStringLiteral("ai_declaration_dialog.png"));
    QVERIFY(dialog.grab().save(png));
    qInfo("grabbed %s", qPrintable(png));
}

// The Q_OBJECT class is defined in a .cpp, so the generated moc code has to be included after it.
QTEST_MAIN(TestAIDeclarationDialog)
#include "tst_ai_declaration_dialog.moc"
