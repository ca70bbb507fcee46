// The launcher behind "Synthesis Matrix" and the view chooser, driven through the library window.
#include "support/ui/dialog_driver.h"
#include "ui/components_matrix_dialog.h"
#include "ui/matrix_view_chooser_dialog.h"
#include "ui/synthesis_matrix_dialog.h"
#include "ui/theme_matrix_dialog.h"
#include "ui/tst_matrix_support.h"
#include "widgets/overlay_helper.h"

#include <QtGui/QAction>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <algorithm>

using testsupport::ModalHandle;

namespace {

// The match is on the exact text, so "Synthesis Matrix" does not find an entry spelled with a
// trailing ellipsis. A missing entry gives null, which the caller has to check before triggering
// it.
QAction* top_level(QuenmiraApp& w, const QString& text)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Keeps the order of the records, so comparing two such lists checks sorting as well as
// membership.
QList<qint64> ids_of(const QList<JournalReview>& records)
{
    QList<qint64> out;
    for (const JournalReview& r : records) out << r.id;
    return out;
}

// Finds the button by its exact label and gives null when there is none. The handlers below
// dereference the result directly, so the labels they pass must match the chooser's wording.
QRadioButton* radio(QWidget* chooser, const QString& text)
{
    for (QRadioButton* b : chooser->findChildren<QRadioButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Picks `view_text` in the next chooser and presses "Open".
ModalHandle choose(const QString& view_text)
{
    // Only arms the handler, so call this before the code that opens the chooser. The text is
    // captured by value because the handler runs after this function has returned.
    return testsupport::on_next_modal(QStringLiteral("Choose a Matrix View"), [view_text](QWidget* d) {
        radio(d, view_text)->setChecked(true);
        testsupport::click_button(d, QStringLiteral("Open"));
    });
}

}  // namespace

// Drives the chooser both on its own and through the launcher of a real library window. Modal
// dialogs hold up the code that opens them, so the tests first arm handlers keyed by window title,
// then open the dialog, and afterwards check what the handlers recorded. A handler must also close
// its dialog, or the opening call does not return. The handle's `acted` flag tells whether the
// expected window was met at all.
class TestMatrixViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void entries_in_the_menu_bar_and_tools_menu();
    void nothing_visible_gives_the_box_and_no_chooser();
    void chooser_initial_selection_data();
    void chooser_initial_selection();
    void chooser_look_and_bold_choice();
    void chooser_open_and_dismissals_data();
    void chooser_open_and_dismissals();
    void launcher_opens_the_chosen_view_data();
    void launcher_opens_the_chosen_view();
    void views_see_the_flagged_filtered_table_in_order();
    void themes_open_from_the_chooser_over_the_visible_articles();

private:
    // Held by pointer because one test object serves every function and data row, while the
    // environment has to be replaced between them.
    std::unique_ptr<matrix_test::Environment> env_;
};

void TestMatrixViews::init()
{
    // Qt Test calls this before every test function and again for each data row, so ids start from
    // 1 each time. The environment must exist before a test seeds articles or creates the library
    // window.
    env_ = std::make_unique<matrix_test::Environment>();
}

void TestMatrixViews::cleanup()
{
    // Runs after the test function has returned, so windows on its stack are destroyed before the
    // data directory and store they use. Releasing it here also means two environments never
    // overlap.
    env_.reset();
}

void TestMatrixViews::entries_in_the_menu_bar_and_tools_menu()
{
    QuenmiraApp w;
    QAction* top = top_level(w, QStringLiteral("Synthesis Matrix"));
    QVERIFY(top);
    const QList<QAction*> bar = w.menuBar()->actions();
    // This also proves that the Tools menu is in the bar: a missing action has index -1, and no
    // valid index is below that.
    QVERIFY(bar.indexOf(top) < bar.indexOf(w.tools_menu()->menuAction()));
    QCOMPARE(w.tools_menu()->actions().first()->text(), QStringLiteral("Synthesis Matrix…"));

    // Both run the launcher: over an empty library each says there is nothing to show.
    top->trigger();
    w.tools_menu()->actions().first()->trigger();
    // One box per trigger; an entry that is not connected would leave the count at one.
    QCOMPARE(dialogs::history().size(), 2);
    for (const dialogs::Shown& s : dialogs::history()) QCOMPARE(s.title, QStringLiteral("Synthesis Matrix"));
}

void TestMatrixViews::nothing_visible_gives_the_box_and_no_chooser()
{
    // Articles are stored so that the empty table comes from the filter, not from an empty
    // library.
    matrix_test::seed(matrix_test::fixture_records());
    QuenmiraApp w;
    w.filter_lineedit->setText(QStringLiteral("no article says this"));
    QVERIFY(w.visible_articles().isEmpty());
    // Armed although no chooser is expected: if one did open, it would be rejected and reported by
    // the last check instead of blocking the test. The wait of 1000 further down outlasts this
    // limit of 300, so the watcher has finished before `acted` is read.
    ModalHandle chooser = testsupport::reject_next_modal(QStringLiteral("Choose a Matrix View"), 300);
    matrix_views::open_synthesis_matrix_dialog(w);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().icon, QMessageBox::Information);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Synthesis Matrix"));
    QCOMPARE(dialogs::history().first().text, QStringLiteral("No articles are currently visible to build a matrix from."));
    testsupport::wait_done(chooser, 1000);
    QVERIFY(!chooser->acted);
}

void TestMatrixViews::chooser_initial_selection_data()
{
    // `default_view` is the key handed to the chooser, while `checked` is the label of the button
    // that must end up selected. They differ when the key is unknown or its view is disabled:
    // "components" with components set to false must select "Synthesis Matrix".
    QTest::addColumn<QString>("default_view");
    QTest::addColumn<bool>("components");
    QTest::addColumn<bool>("themes");
    QTest::addColumn<QString>("checked");
    QTest::newRow("default") << "synthesis" << true << true << "Synthesis Matrix";
    QTest::newRow("overlap in capitals with blanks") << "  OVERLAP \t" << true << true << "Overlap Grid";
    QTest::newRow("components") << "components" << true << true << "Components Matrix";
    QTest::newRow("components disabled") << "components" << false << true << "Synthesis Matrix";
    QTest::newRow("themes") << "Themes" << true << true << "Themes Matrix";
    QTest::newRow("themes disabled") << "themes" << true << false << "Synthesis Matrix";
    QTest::newRow("unknown") << "heatmap" << true << true << "Synthesis Matrix";
    QTest::newRow("empty") << "" << true << true << "Synthesis Matrix";
}

void TestMatrixViews::chooser_initial_selection()
{
    QFETCH(QString, default_view);
    QFETCH(bool, components);
    QFETCH(bool, themes);
    QFETCH(QString, checked);
    MatrixViewChooserDialog d(nullptr, default_view, components, themes);
    QCOMPARE(radio(&d, checked)->isChecked(), true);
    QCOMPARE(d.components_button()->isEnabled(), components);
    QCOMPARE(d.themes_button()->isEnabled(), themes);
    // A preselected button is not yet a choice; the result stays empty until the dialog is
    // accepted.
    QVERIFY(!d.get_choice());
}

void TestMatrixViews::chooser_look_and_bold_choice()
{
    MatrixViewChooserDialog d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Choose a Matrix View"));
    QVERIFY(d.isModal());
    QCOMPARE(d.size(), QSize(420, 205));
    QVERIFY(d.open_button()->isDefault());
    QVERIFY(d.findChild<QWidget*>(QStringLiteral("chooserPanel")));
    // Collects the labels of all bold buttons, so comparing with a one-element list also proves
    // that the other three are not bold.
    auto bold = [&d]() {
        QStringList out;
        for (QRadioButton* b : {d.synthesis_button(), d.overlap_button(), d.components_button(), d.themes_button()})
            if (b->font().bold()) out << b->text();
        return out;
    };
    QCOMPARE(bold(), QStringList{"Synthesis Matrix"});
    d.overlap_button()->setChecked(true);
    QCOMPARE(bold(), QStringList{"Overlap Grid"});
    QVERIFY(!d.synthesis_button()->isChecked());

    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The picture is for looking at; only its existence is checked, not its pixels.
    const QString png = matrix_test::grab_png(&d, QStringLiteral("matrix_view_chooser"));
    QVERIFY(QFile::exists(png));
}

void TestMatrixViews::chooser_open_and_dismissals_data()
{
    // An empty `view` means that no choice may be reported.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("view");
    QTest::newRow("open themes") << "open-themes" << int(QDialog::Accepted) << "themes";
    QTest::newRow("open components") << "open-components" << int(QDialog::Accepted) << "components";
    QTest::newRow("open overlap") << "open-overlap" << int(QDialog::Accepted) << "overlap";
    QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected) << "";
    QTest::newRow("escape") << "escape" << int(QDialog::Rejected) << "";
    QTest::newRow("close") << "close" << int(QDialog::Rejected) << "";
}

void TestMatrixViews::chooser_open_and_dismissals()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(QString, view);
    MatrixViewChooserDialog d;
    d.overlap_button()->setChecked(true);  // a change of mind before any dismissal
    // The "open-overlap" row matches neither of the first two conditions, so it opens with the
    // Overlap Grid button checked above. The dismissal rows leave that button checked too, which
    // shows that a checked button alone does not become a choice.
    ModalHandle h = testsupport::on_next_modal(QStringLiteral("Choose a Matrix View"), [how](QWidget* w) {
        auto* c = static_cast<MatrixViewChooserDialog*>(w);
        if (how == QLatin1String("open-themes")) c->themes_button()->setChecked(true);
        if (how == QLatin1String("open-components")) c->components_button()->setChecked(true);
        if (how.startsWith(QLatin1String("open")))
            c->open_button()->click();
        else if (how == QLatin1String("cancel"))
            c->cancel_button()->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(c, Qt::Key_Escape);
        else
            c->close();
    });
    // Blocks in the dialog's own event loop until the handler has closed it, so the handler has to
    // be armed first.
    QCOMPARE(d.exec(), result);
    QVERIFY2(h->acted, qPrintable(h->error));
    if (view.isEmpty()) {
        QVERIFY(!d.get_choice());
    } else {
        QVERIFY(d.get_choice());
        QCOMPARE(d.get_choice()->view, view);
    }
}

void TestMatrixViews::launcher_opens_the_chosen_view_data()
{
    QTest::addColumn<QString>("radio_text");
    QTest::addColumn<QString>("title");
    QTest::newRow("synthesis") << "Synthesis Matrix"
                               << "Cross article synthesis matrix";
    QTest::newRow("overlap") << "Overlap Grid"
                             << "Overlap Grid";
    QTest::newRow("components") << "Components Matrix"
                                << "Components Matrix";
    // The empty label makes the handler press Cancel, and the empty title means that no view may
    // follow.
    QTest::newRow("cancel") << ""
                            << "";
}

void TestMatrixViews::launcher_opens_the_chosen_view()
{
    QFETCH(QString, radio_text);
    QFETCH(QString, title);
    matrix_test::seed(matrix_test::fixture_records());
    QuenmiraApp w;
    bool themes_enabled = true;
    ModalHandle chooser = testsupport::on_next_modal(QStringLiteral("Choose a Matrix View"), [&](QWidget* d) {
        themes_enabled = radio(d, QStringLiteral("Themes Matrix"))->isEnabled();
        QVERIFY(radio(d, QStringLiteral("Synthesis Matrix"))->isChecked());
        QCOMPARE(d->parentWidget(), &w);
        if (radio_text.isEmpty()) {
            testsupport::click_button(d, QStringLiteral("Cancel"));
            return;
        }
        radio(d, radio_text)->setChecked(true);
        testsupport::click_button(d, QStringLiteral("Open"));
    });
    // Clears itself when the window is destroyed, which lets the end of the test tell a deleted
    // view from one that is merely hidden.
    QPointer<QWidget> seen;
    bool modal = false;
    // Stays -1 if the handler never runs, so that case cannot pass for a count of zero overlays.
    int overlays = -1;
    // The cancel row watches for a placeholder title with a limit of 600 instead of 5000, so its
    // watcher gives up within the wait of 2000 below.
    ModalHandle view = testsupport::on_next_modal(
        title.isEmpty() ? QStringLiteral("no view") : title,
        [&](QWidget* d) {
            seen = d;
            modal = d->isModal();
            // A view is a window of its own: the library is not dimmed behind it.
            overlays = 0;
            // Looks at child widgets as well as windows, so an overlay placed inside the library
            // window is counted too.
            for (QWidget* top : QApplication::allWidgets())
                if (qobject_cast<overlay_helper::DimOverlay*>(top) && top->isVisible()) ++overlays;
            testsupport::reject(d);
        },
        title.isEmpty() ? 600 : 5000);
    matrix_views::open_synthesis_matrix_dialog(w);
    QVERIFY2(chooser->acted, qPrintable(chooser->error));
    // Compared with the constant, so the test holds whether the themes view is switched on or off.
    QCOMPARE(themes_enabled, matrix_views::THEMES_VIEW_AVAILABLE);
    testsupport::wait_done(view, 2000);
    QCOMPARE(view->acted, !title.isEmpty());
    if (!title.isEmpty()) QVERIFY(modal);
    if (!title.isEmpty()) QCOMPARE(overlays, 0);
    // Retries while running the event loop, which gives a deferred deletion the chance to happen.
    QTRY_VERIFY(seen.isNull());  // the view is gone once closed
    QVERIFY(!QApplication::overrideCursor());
}

void TestMatrixViews::views_see_the_flagged_filtered_table_in_order()
{
    // Flagged records are those at positions divisible by 7, and "healthcare" stands in titles at
    // odd positions. Both hold for positions 7, 21 and 35, that is ids 8, 22 and 36, with years
    // 2015, 2013 and 2011.
    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    w.show_flagged_articles();
    w.filter_lineedit->setText(QStringLiteral("healthcare"));
    w.handle_header_click(2);  // by year
    const QList<qint64> expected = ids_of(w.visible_articles());
    QVERIFY(expected.size() >= 2);
    // Shows that the flagged view is in force: without it, 23 of the 48 titles would match the
    // filter.
    QVERIFY(expected.size() < 10);

    QList<qint64> shown;
    QString status;
    ModalHandle chooser = choose(QStringLiteral("Components Matrix"));
    ModalHandle view = testsupport::on_next_modal(QStringLiteral("Components Matrix"), [&](QWidget* d) {
        // The cast is unchecked and relies on the window title having picked out the right dialog.
        auto* c = static_cast<ComponentsMatrixDialog*>(d);
        for (const ComponentsRow& r : c->model()->get_all_rows()) shown << r.id;
        status = c->status_label()->text();
        testsupport::reject(d);
    });
    matrix_views::open_synthesis_matrix_dialog(w);
    QVERIFY2(view->acted, qPrintable(view->error));
    QCOMPARE(shown, expected);
    QCOMPARE(status, QStringLiteral("%1 articles • Comparing Research problem").arg(expected.size()));

    // The synthesis view builds over the same articles at the moment of the build.
    QString represented;
    // The handlers of the first round are spent, so both are armed again before the second launch.
    chooser = choose(QStringLiteral("Synthesis Matrix"));
    view = testsupport::on_next_modal(QStringLiteral("Cross article synthesis matrix"), [&](QWidget* d) {
        auto* s = static_cast<SynthesisMatrixDialog*>(d);
        s->build_matrix();
        // The chip holds text, hence the comparison with the count turned into a string.
        represented = s->chips()[3]->chip_value();
        testsupport::reject(d);
    });
    matrix_views::open_synthesis_matrix_dialog(w);
    QVERIFY2(view->acted, qPrintable(view->error));
    QCOMPARE(represented, QString::number(expected.size()));
}

void TestMatrixViews::themes_open_from_the_chooser_over_the_visible_articles()
{
    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    w.filter_lineedit->setText(QStringLiteral("healthcare"));
    QList<qint64> expected = ids_of(w.visible_articles());
    // Both lists are sorted before comparing, so this test checks which articles appear and that
    // none is doubled, but not the column order.
    std::sort(expected.begin(), expected.end());
    QVERIFY(expected.size() >= 2);

    QList<qint64> columns;
    ModalHandle chooser = choose(QStringLiteral("Themes Matrix"));
    ModalHandle view = testsupport::on_next_modal(QStringLiteral("Theme Matrix (Themes \u00d7 Sources)"), [&](QWidget* d) {
        auto* t = static_cast<ThemeMatrixDialog*>(d);
        // Without a matrix the list stays empty, and the comparison at the end fails because at
        // least two ids are expected.
        if (t->source_matrix())
            for (const auto& header : t->source_matrix()->articles) columns << header.id;
        testsupport::reject(d);
    });
    matrix_views::open_synthesis_matrix_dialog(w);
    QVERIFY2(chooser->acted, qPrintable(chooser->error));
    QVERIFY2(view->acted, qPrintable(view->error));
    std::sort(columns.begin(), columns.end());
    QCOMPARE(columns, expected);
}

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestMatrixViews)
#include "tst_matrix_views.moc"
