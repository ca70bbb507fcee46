/*
 * Checks two ways an article leaves the library: as a RIS file, and on paper from the details
 * dialog. Each test gets a fresh library environment, saves a record through db_handler where it
 * needs one, then drives a real main window. File dialogs and message boxes are answered from a
 * queue filled before the call, and what was shown is read back from the dialog history. Printing
 * goes through a replaceable runner, which cleanup takes out again.
 */
#include "modules/db_handler.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/article_export.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/print_handler.h"

#include <QtCore/QFile>
#include <QtPrintSupport/QPrinter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>

#include <memory>

class TestArticleExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { env_ = std::make_unique<testsupport::LibraryEnvironment>(); }
    void cleanup()
    {
        // The print test's runner captures that test's locals by reference, so it must be gone
        // before the next test runs.
        print_handler::_set_print_dialog_runner({});
        env_.reset();
    }

    void default_file_name_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        // Colon, brackets and exclamation mark vanish, blanks become underscores and the hyphen
        // stays.
        QTest::newRow("words and punctuation") << "Trust: a (meta-)analysis!"
                                               << "Trust_a_meta-_analysis.ris";
        QTest::newRow("only punctuation") << "?!: ..."
                                          << ".ris";
        QTest::newRow("other scripts kept") << "Führung und 信頼"
                                            << "Führung_und_信頼.ris";
        // Sixty letters are cut to fifty and ".ris" follows, so the limit counts the stem without
        // its extension.
        QTest::newRow("cut at 50") << QString(60, u'a') << QString(50, u'a') + ".ris";
    }
    void default_file_name()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(article_export::_default_file_name(title), expected);
    }

    void export_selected_article()
    {
        FieldMap fields = {{"title", "Trust at Work"}, {"authors", "Smith, J."}, {"year", "2020"}};
        QVERIFY(db_handler::save_review(fields));
        QuenmiraApp window;

        // The new window has no selected row, so the call ends in a message and no file dialog.
        article_export::export_selected_article(window);
        QCOMPARE(dialogs::history().last().title, QStringLiteral("No Selection"));
        QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select an article to export."));

        window.table->selectRow(0);
        dialogs::clear_history();
        dialogs::set_next_answer(dialogs::Answer::cancel());
        article_export::export_selected_article(window);
        // A history of exactly one entry shows that cancelling brings up neither a success nor a
        // failure box.
        QCOMPARE(dialogs::history().size(), 1);
        QCOMPARE(dialogs::history().first().title, QStringLiteral("Export RIS File"));
        // Taking the part after the last slash keeps the proposed folder out of the comparison.
        QCOMPARE(dialogs::history().first().initial.section(u'/', -1), QStringLiteral("Trust_at_Work.ris"));
        QCOMPARE(dialogs::history().first().filter, QStringLiteral("RIS Files (*.ris)"));

        const QString path = env_->file(QStringLiteral("trust.ris"));
        dialogs::clear_history();
        dialogs::set_next_answer(dialogs::Answer::file(path));
        // Answers are used up in the order the dialogs appear: first the file dialog, then the
        // result box.
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
        article_export::export_selected_article(window);
        QCOMPARE(dialogs::history().last().title, QStringLiteral("Export Successful"));
        QCOMPARE(dialogs::history().last().text, QStringLiteral("RIS file has been saved to:\n") + path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ris = f.readAll();
        // The ID joins the author's surname and the year: "Smith, J." and 2020 give Smith2020.
        QVERIFY(ris.startsWith("TY  - JOUR\nID  - Smith2020\nTI  - Trust at Work\n"));

        dialogs::clear_history();
        // The folders missing/dir were not created, so the file cannot be opened for writing.
        dialogs::set_next_answer(dialogs::Answer::file(env_->file(QStringLiteral("missing/dir/x.ris"))));
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
        article_export::export_selected_article(window);
        QCOMPARE(dialogs::history().last().title, QStringLiteral("Export Failed"));
        QCOMPARE(dialogs::history().last().text, QStringLiteral("There was an error exporting the RIS file."));
    }

    void details_print_button_prints_with_the_window_as_parent()
    {
        FieldMap fields = {{"title", "Trust at Work"}, {"authors", "Smith, J."}, {"flagged", true}};
        QVERIFY(db_handler::save_review(fields));
        QuenmiraApp window;
        QWidget* parent = nullptr;
        QString printed;
        print_handler::_set_print_dialog_runner([&](QPrinter& printer, QWidget* p) {
            parent = p;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(env_->file(QStringLiteral("out.pdf")));
            printed = QStringLiteral("yes");
            return true;
        });
        // Registered before the dialog opens, because open_article_details returns after the
        // dialog has been closed.
        auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [](QWidget* dialog) {
            testsupport::click_button(dialog, QStringLiteral("Print"));
            testsupport::click_button(dialog, QStringLiteral("Close"));
        });
        window.open_article_details(window.all_articles().first().id);
        QVERIFY2(handle->acted, qPrintable(handle->error));
        QCOMPARE(printed, QStringLiteral("yes"));
        QCOMPARE(parent, &window);
        QVERIFY(QFile::exists(env_->file(QStringLiteral("out.pdf"))));
    }

private:
    std::unique_ptr<testsupport::LibraryEnvironment> env_;
};

QTEST_MAIN(TestArticleExport)
#include "tst_article_export.moc"
