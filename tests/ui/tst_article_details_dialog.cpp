/*
 * Checks how the article details dialog turns a field map into rows, how it sizes and places
 * itself, and how it reports evidence for the record's statements. The first tests build the
 * dialog straight from maps; the evidence tests store a record with a small PDF, write evidence
 * for it or let a check run, and read the dialog's texts back. Each test gets its own data folder
 * and database, opened in init() and taken down in reverse in cleanup(). The helpers at the top
 * supply one full record, one record that disagrees with its PDF, and evidence covering three
 * verdicts. Several tests also save a picture of the dialog to the scratch folder.
 */
#include "config.h"
#include "modules/db_handler.h"
#include "modules/evidence_background.h"
#include "modules/evidence_store.h"
#include "support/fake_openai_server.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "ui/article_details_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/overlay_helper.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <memory>

#include <stdexcept>

namespace {

FieldMap full_article()
{
    // The order counts: rows_data() takes the summary by its position, index 6. The authors, year,
    // journal, id and flag get no row of their own, and the blanks around the theories text are
    // there to be trimmed.
    return {
        {"id", 42},
        {"title", "Effects of <i>p</i> < .05 on & Review"},
        {"authors", "Ng, A. (MIT) & Lee, B."},
        {"year", "2021"},
        {"journal", "Journal of Tests"},
        {"reference", "Ng, A., & Lee, B. (2021). Effects. Journal of Tests, 1(2), 3-4."},
        {"summary",
         "A summary that runs long enough to wrap across the value column of the dialog, "
         "so that the grab shows how wrapped record text reads in the details view."},
        {"identified_research_gaps", "Few replications."},
        {"research_problem", "Why do p-values cluster just below .05?"},
        {"theories_frameworks", "  Signal detection theory  "},
        {"key_constructs_concepts", "p-hacking; publication bias"},
        {"methodology", "Meta-analysis of 1,200 studies."},
        {"key_findings", "Clustering is strong in older journals."},
        {"flagged", true},
    };
}

// "Label=value" for every row, in grid order.
QStringList shown_rows(const ArticleDetailsDialog& d)
{
    // Labels and values are two separate lists joined by position. A label carries its own colon,
    // which is why a row reads "Title:=...".
    const QList<QLabel*> labels = d.findChildren<QLabel*>(QStringLiteral("leftLabel"));
    const QList<QLabel*> values = d.findChildren<QLabel*>(QStringLiteral("valueText"));
    QStringList out;
    for (qsizetype i = 0; i < labels.size(); ++i) out << labels[i]->text() + u'=' + values.value(i)->text();
    return out;
}

// QUENMIRA_SOURCE_DIR has to be defined by the build as a string literal, because it is joined to
// the rest of the path at compile time.
const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");
constexpr const char* MODEL_MISSING =
    "The model folder models/all-MiniLM-L6-v2 is absent; run scripts/fetch-model (scripts/test does so).";

// A stored record with a PDF of these pages; its details map, with the id.
FieldMap stored_article(const QString& folder, const FieldMap& fields, const QStringList& pages)
{
    const QString path = QDir(folder).filePath(QStringLiteral("article.pdf"));
    // Any failure gives an empty map rather than a failed check, so a caller that depends on the
    // record should look at its id. The record is found again by title, which therefore has to be
    // unique within the test's library.
    if (!testsupport::write_text_pdf(path, pages)) return {};
    if (!db_handler::save_review_and_attach(fields, path)) return {};
    const auto r = db_handler::get_review_by_title(fields.text(QStringLiteral("title")));
    return r ? details_map(*r) : FieldMap{};
}

qint64 id_of(const FieldMap& details)
{
    return details.value(QStringLiteral("id")).toLongLong();
}

void store_evidence(qint64 id, const evidence::ArticleEvidence& e)
{
    const auto r = db_handler::get_review_by_id(id);
    // These checks leave this helper only; the calling test is marked as failed but carries on
    // with its next line.
    QVERIFY(r);
    QCOMPARE(evidence_store::write(id, QByteArray(64, 'a'), evidence_store::fields_digest(*r), e),
             evidence_store::WriteResult::written);
}

// The summary holds two sentences and the key findings one, which makes three statements. The year
// 2019 and the 950 nurses are chosen to clash with PDF texts that say 2018 and 412.
const FieldMap CHECKED = {{"title", "Trust and burnout"},
                          {"authors", "Okafor, A."},
                          {"year", "2019"},
                          {"summary", "Trust <b>lowers</b> burnout. It was a survey of 950 nurses."},
                          {"key_findings", "Workload had the strongest effect."},
                          {"flagged", false}};

evidence::ArticleEvidence checked_evidence()
{
    // One supported statement, one whose number is missing from its passage, one not found, and
    // one contradicted detail. The dialog should count 2 statements and 1 detail, so 3 items to
    // check.
    evidence::ArticleEvidence e;
    e.pages = 2;
    evidence::StatementEvidence a;
    a.field = QStringLiteral("summary");
    a.text = QStringLiteral("Trust <b>lowers</b> burnout.");
    a.verdict = evidence::Verdict::supported;
    // Page 2 and similarity 0.81 come back in the dialog's text. The tags and the ampersand are
    // there to show that text from the PDF is escaped.
    a.passages = {{QStringLiteral("Trust in <i>supervisors</i> lowered burnout & exhaustion."), 2, 7, 1, 40, 0.81}};
    a.support = 0;
    evidence::StatementEvidence b;
    b.field = QStringLiteral("summary");
    b.text = QStringLiteral("It was a survey of 950 nurses.");
    b.verdict = evidence::Verdict::number_missing;
    b.missing_numbers = {QStringLiteral("950")};
    b.passages = {{QStringLiteral("We surveyed 412 nurses."), 1, 3, 1, 200, 0.74}};
    evidence::StatementEvidence c;
    c.field = QStringLiteral("key_findings");
    c.text = QStringLiteral("Workload had the strongest effect.");
    c.verdict = evidence::Verdict::not_found;
    // The supported statement must stay first: evidence_bar_states() drops the last two to get
    // evidence with nothing to check.
    e.statements = {a, b, c};
    e.checks = {{QStringLiteral("year"), QStringLiteral("2019"), QStringLiteral("2018"),
                 QStringLiteral("Year 2019 in the record, 2018 on the first page")}};
    return e;
}

QPushButton* check_button(const ArticleDetailsDialog& d)
{
    return d.findChild<QPushButton*>(QStringLiteral("evidenceButton"));
}

}  // namespace

class TestArticleDetailsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void record_text_is_plain_and_grabbed();
    void shape();
    void follows_a_dark_palette();
    void callbacks_and_their_errors();
    void placement_data();
    void placement();
    void closes_through_the_overlay_helper();

    void evidence_bar_states();
    void evidence_under_each_field();
    void a_background_check_shows_as_it_runs();
    void check_evidence_without_a_model();
    void check_evidence_with_the_model();

private:
    // Made in init() and released last in cleanup(), once the database has been closed.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestArticleDetailsDialog::init()
{
    // The folder comes first, so that the storage directories and the database are created for
    // this test's data and not for the previous one's.
    data_ = std::make_unique<testsupport::TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
    dialogs::reset();
}

void TestArticleDetailsDialog::cleanup()
{
    // Waits before anything is taken down, so that no check is still running when the database
    // closes and the folder is removed.
    evidence_background::wait_for_background_checks();
    dialogs::reset();
    db_handler::dispose_db();
    data_.reset();
}

void TestArticleDetailsDialog::rows_data()
{
    QTest::addColumn<FieldMap>("details");
    QTest::addColumn<QStringList>("expected");

    // The theories row is the one that appears even without a value, so it turns up in the
    // expected list of every case, in its fixed place.
    const QString ns = QStringLiteral("Theories / Frameworks:=Not explicitly stated");
    QTest::newRow("full map, extra keys ignored")
        << full_article()
        << QStringList{"Title:=Effects of <i>p</i> < .05 on & Review",
                       "Reference:=Ng, A., & Lee, B. (2021). Effects. Journal of Tests, 1(2), 3-4.",
                       "Summary:=" + full_article()[6].second.toString(),
                       "Research gap:=Few replications.",
                       "Research problem:=Why do p-values cluster just below .05?",
                       "Theories / Frameworks:=Signal detection theory",
                       "Key Constructs / Concepts:=p-hacking; publication bias",
                       "Methodology:=Meta-analysis of 1,200 studies.",
                       "Key findings:=Clustering is strong in older journals."};
    QTest::newRow("empty map") << FieldMap{} << QStringList{ns};
    QTest::newRow("only unlisted keys") << FieldMap{{"id", 1}, {"authors", "A"}, {"year", "2020"}, {"flagged", false}}
                                        << QStringList{ns};
    QTest::newRow("theories blank") << FieldMap{{"theories_frameworks", " \t "}} << QStringList{ns};
    QTest::newRow("theories empty") << FieldMap{{"theories_frameworks", ""}} << QStringList{ns};
    // An empty main value counts as absent, so the alternative key is used. When both are empty,
    // as in the next case, the row is left out.
    QTest::newRow("gap from alternative key")
        << FieldMap{{"identified_research_gaps", ""}, {"research_gap", "G"}} << QStringList{"Research gap:=G", ns};
    QTest::newRow("gap and alternative empty")
        << FieldMap{{"identified_research_gaps", ""}, {"research_gap", ""}} << QStringList{ns};
    QTest::newRow("findings from alternative key") << FieldMap{{"findings", "F"}} << QStringList{ns, "Key findings:=F"};
    QTest::newRow("main key wins over alternative")
        << FieldMap{{"key_findings", "K"}, {"findings", "F"}} << QStringList{ns, "Key findings:=K"};
    // Only the theories text is seen to be trimmed; here the two blanks on each side of "padded"
    // must survive.
    QTest::newRow("values are not trimmed") << FieldMap{{"summary", "  padded  "}} << QStringList{"Summary:=  padded  ", ns};
    // Blanks alone count as a value for this field, whereas the theories row replaces them with
    // its default text.
    QTest::newRow("blank value still shows") << FieldMap{{"methodology", "   "}} << QStringList{ns, "Methodology:=   "};
    // Covers two kinds of null: a QVariant without a type and one that holds a null QString.
    QTest::newRow("null value is missing")
        << FieldMap{{"title", QVariant()}, {"reference", QVariant(QString())}} << QStringList{ns};
}

void TestArticleDetailsDialog::rows()
{
    QFETCH(FieldMap, details);
    QFETCH(QStringList, expected);
    ArticleDetailsDialog d(details);
    QCOMPARE(shown_rows(d), expected);
    // Each row has its own divider, so a skipped field must not leave a stray line behind.
    QCOMPARE(d.findChildren<QFrame*>(QStringLiteral("redDivider")).size(), expected.size());
}

void TestArticleDetailsDialog::record_text_is_plain_and_grabbed()
{
    ArticleDetailsDialog d(full_article());
    const QList<QLabel*> values = d.findChildren<QLabel*>(QStringLiteral("valueText"));
    QVERIFY(!values.isEmpty());
    for (QLabel* v : values) {
        // By default QLabel guesses the format, and a title with tags in it could then be drawn as
        // markup. Plain text shows the tags as they were written.
        QCOMPARE(v->textFormat(), Qt::PlainText);
        QVERIFY(v->wordWrap());
        QVERIFY(v->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    }
    QCOMPARE(values.first()->text(), QStringLiteral("Effects of <i>p</i> < .05 on & Review"));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.grab().save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("article_details.png")));
}

void TestArticleDetailsDialog::shape()
{
    ArticleDetailsDialog d(full_article());
    QCOMPARE(d.windowTitle(), QStringLiteral("Article Details"));
    QVERIFY(d.isModal());
    QCOMPARE(d.minimumSize(), QSize(720, 480));
    // 1000 x 620, or less on a screen too small for it (the offscreen screen is 800 wide).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The limit by the screen comes before the minimum size, so the minimum wins. On a screen 800
    // wide the width is min(1000, 800) = 800; on one 600 wide it would be 600, then raised to 720.
    QCOMPARE(d.size(), QSize(1000, 620).boundedTo(area.size()).expandedTo(QSize(720, 480)));
    QVERIFY(d.isSizeGripEnabled());
    QVERIFY(d.findChild<QFrame*>(QStringLiteral("articleDetailsPanel"))->graphicsEffect());
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("footerNote"))->text(),
             QStringLiteral("\u26A0 A quick proofread won\u2019t hurt \u2014 give the details a second look."));
    QStringList buttons;
    for (QPushButton* b : d.findChildren<QPushButton*>(QStringLiteral("neutralBtn"))) {
        buttons << b->text();
        QCOMPARE(b->minimumSize(), QSize(96, 34));
    }
    // The comparison fixes the order of the buttons as well as their names.
    QCOMPARE(buttons, (QStringList{"Print", "Notes", "Close"}));
    for (QLabel* l : d.findChildren<QLabel*>(QStringLiteral("leftLabel"))) {
        QCOMPARE(l->minimumWidth(), 180);
        QCOMPARE(l->alignment(), Qt::AlignRight | Qt::AlignTop);
    }
}

void TestArticleDetailsDialog::follows_a_dark_palette()
{
    // The palette belongs to the whole application, so the original is kept to be put back for the
    // tests that follow.
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
    dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::Base, QColor(0x12, 0x12, 0x12));
    QApplication::setPalette(dark);
    {
        // Built while the dark palette is in force; the inner block destroys the dialog before the
        // palette changes back.
        ArticleDetailsDialog d(FieldMap{{"title", "Dark"}});
        // The colour components 0x20, 0x22, 0x25 set above must appear in the style sheet as
        // #202225.
        QVERIFY(d.styleSheet().contains(QStringLiteral("QWidget { background-color: #202225; color: #e8e8e8; }")));
        QVERIFY(d.styleSheet().contains(QStringLiteral("background-color: #121212")));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage img = d.grab().toImage();
        // The sampled point lies 60 pixels in from the right edge and 24 down, so this checks what
        // was really painted and not just the style sheet's text.
        QCOMPARE(img.pixelColor(img.width() - 60, 24), QColor(0x20, 0x22, 0x25));  // inside the panel
    }
    QApplication::setPalette(original);
}

void TestArticleDetailsDialog::callbacks_and_their_errors()
{
    int prints = 0;
    QWidget* notes_parent = nullptr;
    bool print_throws = false;
    // The callbacks capture by reference; the variables they use are declared before the dialog
    // and so outlive it.
    ArticleDetailsDialog d(
        full_article(),
        [&]() {
            ++prints;
            if (print_throws) throw std::runtime_error("printer on fire");
        },
        [&](QWidget* parent) {
            notes_parent = parent;
            // The parent is noted before the throw, so it can still be compared afterwards.
            // Throwing an int reaches the handling for exceptions that carry no message.
            throw 7;  // not even a std::exception
        });
    d.open();
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Print")));
    QCOMPARE(prints, 1);

    print_throws = true;
    // Has to be registered before the click that logs the message. Qt Test also fails the test if
    // an expected message never arrives, so this checks the logging and does not merely silence
    // it.
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QStringLiteral("^Print handler failed: printer on fire\\nstd::runtime_error: printer on fire$")));
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Print")));
    QCOMPARE(prints, 2);
    QVERIFY(d.isVisible());

    // The pattern is open at the end: only the first line of the message is fixed for an unknown
    // exception.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Open notes handler failed: unknown exception\\n")));
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Notes")));
    QCOMPARE(notes_parent, &d);
    QVERIFY(d.isVisible());

    QVERIFY(testsupport::click_button(&d, QStringLiteral("Close")));
    QVERIFY(!d.isVisible());
    // Close accepts the dialog rather than rejecting it; the overlay test below relies on the same
    // result.
    QCOMPARE(d.result(), int(QDialog::Accepted));

    // Without callbacks the buttons do nothing.
    ArticleDetailsDialog bare(FieldMap{});
    bare.open();
    QVERIFY(testsupport::click_button(&bare, QStringLiteral("Print")));
    QVERIFY(testsupport::click_button(&bare, QStringLiteral("Notes")));
    QVERIFY(bare.isVisible());
}

void TestArticleDetailsDialog::placement_data()
{
    QTest::addColumn<QRect>("parent");  // relative to the available area; empty: no parent
    QTest::addColumn<bool>("centred");  // over the parent (or the area) rather than pushed inside
    QTest::newRow("no parent") << QRect() << true;
    // A width of -1 is this table's mark for a parent as large as the available area. It differs
    // from a default QRect, whose width is 0 and which stands for no parent.
    QTest::newRow("parent filling the area") << QRect(0, 0, -1, -1) << true;
    // The parent's middle is at x = 700 + 900 / 2 = 1150. On a screen 800 wide, a dialog centred
    // there would lie outside, so it must be moved in.
    QTest::newRow("parent mostly off the right") << QRect(700, 100, 900, 700) << false;
    // Only 100 pixels of the parent reach into the area in each direction: -800 + 900 and -600 +
    // 700.
    QTest::newRow("parent mostly off the top left") << QRect(-800, -600, 900, 700) << false;
}

void TestArticleDetailsDialog::placement()
{
    QFETCH(QRect, parent);
    QFETCH(bool, centred);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    std::unique_ptr<ArticleDetailsDialog> d;
    QRect over = area;
    if (parent.isNull() && parent.width() == 0) {
        d = std::make_unique<ArticleDetailsDialog>(FieldMap{});
    } else {
        // The rows are relative to the available area, which need not start at 0,0 when a panel
        // takes up part of the screen.
        over = parent.width() < 0 ? area : parent.translated(area.topLeft());
        window.setGeometry(over);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Measured again after showing, because the window system may not have given the window
        // the geometry that was asked for.
        over = QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
        d = std::make_unique<ArticleDetailsDialog>(FieldMap{}, ArticleDetailsDialog::PrintCallback{},
                                                   ArticleDetailsDialog::NotesCallback{}, &window);
    }
    const QRect frame = d->frameGeometry();
    // Holds for each row: wherever the parent is, the whole frame has to stay within the available
    // area.
    QVERIFY2(area.contains(frame),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    if (centred)
        QVERIFY2((frame.center() - over.center()).manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                                                                                         .arg(frame.center().x())
                                                                                         .arg(frame.center().y())
                                                                                         .arg(over.center().x())
                                                                                         .arg(over.center().y())));
}

void TestArticleDetailsDialog::closes_through_the_overlay_helper()
{
    QWidget window;
    window.show();
    // Armed before the dialog is shown, because the call below returns only once the dialog has
    // been closed.
    auto handle = testsupport::click_on_next_modal(QStringLiteral("Article Details"), QStringLiteral("Close"));
    auto* d = new ArticleDetailsDialog(full_article(), {}, {}, &window);
    // The 1 is QDialog::Accepted, passed on from the Close button through the helper.
    QCOMPARE(overlay_helper::show_dialog_with_overlay(&window, d), 1);
    QVERIFY2(handle->acted, qPrintable(handle->error));
}

void TestArticleDetailsDialog::evidence_bar_states()
{
    // A map without an id (the data of an article not stored) has no evidence bar.
    {
        ArticleDetailsDialog d(FieldMap{{"title", "Unstored"}});
        // isHidden() rather than isVisible(): the dialog is not shown here, and a child of an
        // unshown window is not visible in any case.
        QVERIFY(d.findChild<QWidget*>(QStringLiteral("evidenceBar"))->isHidden());
    }
    // A stored article without a PDF: nothing to check against.
    QVERIFY(db_handler::save_review(FieldMap{{"title", "No PDF"}, {"authors", "A"}, {"flagged", false}}));
    {
        ArticleDetailsDialog d(details_map(*db_handler::get_review_by_title(QStringLiteral("No PDF"))));
        QVERIFY(!d.findChild<QWidget*>(QStringLiteral("evidenceBar"))->isHidden());
        QCOMPARE(d._evidence_summary(), QStringLiteral("No PDF attached: there is nothing to check the fields against."));
        QVERIFY(!check_button(d)->isEnabled());
    }
    const FieldMap details = stored_article(data_->path(), CHECKED, {QStringLiteral("Trust and burnout")});
    // stored_article() returns an empty map when storing fails; stopping here keeps the steps
    // below from writing evidence for no article.
    QVERIFY(id_of(details) > 0);
    {
        ArticleDetailsDialog d(details);
        QCOMPARE(d._evidence_summary(), QStringLiteral("Not checked against the PDF yet."));
        QVERIFY(check_button(d)->isEnabled());
        QCOMPARE(check_button(d)->text(), QStringLiteral("Check evidence"));
        QVERIFY(d.findChildren<QLabel*>(QStringLiteral("evidenceStatement")).isEmpty());
    }
    // Stands for a PDF that was read but gave no text; there are no statements, only the source.
    evidence::ArticleEvidence scan;
    scan.source = evidence::Source::no_text;
    store_evidence(id_of(details), scan);
    {
        ArticleDetailsDialog d(details);
        QCOMPARE(d._evidence_summary(), QStringLiteral("The PDF has no text to check the fields against."));
    }
    evidence::ArticleEvidence all_found = checked_evidence();
    // Two removals leave just the supported statement, and clearing the checks leaves no
    // contradicted detail. With a single statement the summary also has to use the singular, "the
    // statement found".
    all_found.statements.removeLast();
    all_found.statements.removeLast();
    all_found.checks.clear();
    store_evidence(id_of(details), all_found);
    {
        // Each state is read by a new dialog, so what is tested is the evidence found in the store
        // on opening.
        ArticleDetailsDialog d(details);
        QCOMPARE(d._evidence_summary(),
                 QStringLiteral("Nothing to check: the statement found in the PDF, and its first pages agree with the record."));
    }
    // A record gone from the library says so.
    ArticleDetailsDialog gone(FieldMap{{"id", 999}, {"title", "Gone"}});
    QCOMPARE(gone._evidence_summary(), QStringLiteral("The evidence could not be read: the article is no longer in the library"));
    QVERIFY(!check_button(gone)->isEnabled());
}

void TestArticleDetailsDialog::evidence_under_each_field()
{
    const FieldMap details = stored_article(data_->path(), CHECKED, {QStringLiteral("Trust and burnout")});
    store_evidence(id_of(details), checked_evidence());
    ArticleDetailsDialog d(details);
    // 2 of the 3 statements lack support and 1 detail is contradicted, which adds up to the 3
    // items named first.
    QCOMPARE(d._evidence_summary(),
             QStringLiteral("3 items to check: 2 of 3 statements not supported by the PDF; 1 detail that its first "
                            "pages contradict."));
    auto* checks = d.findChild<QLabel*>(QStringLiteral("evidenceChecks"));
    QVERIFY(!checks->isHidden());
    QCOMPARE(checks->textFormat(), Qt::PlainText);
    QCOMPARE(checks->text(), QStringLiteral("\u26A0 Year 2019 in the record, 2018 on the first page"));

    // Under each field its statements, as the user reads them: markup of the AI's and the PDF's
    // text shows as written.
    QCOMPARE(d._statement_texts(QStringLiteral("summary")),
             (QStringList{"\u2713 found in the PDF Trust <b>lowers</b> burnout.\n\u201CTrust in <i>supervisors</i> "
                          "lowered burnout & exhaustion.\u201D (page 2, similarity 0.81)",
                          "\u2717 the closest passage does not state 950 It was a survey of 950 nurses.\nClosest: "
                          "\u201CWe surveyed 412 nurses.\u201D (page 1, similarity 0.74)"}));
    QCOMPARE(d._statement_texts(QStringLiteral("key_findings")),
             QStringList{"\u2717 not found in the PDF Workload had the strongest effect."});
    const QList<QLabel*> labels = d.findChildren<QLabel*>(QStringLiteral("evidenceStatement"));
    QCOMPARE(labels.size(), 3);
    for (QLabel* l : labels) {
        // The label does use rich text, for the highlighting, so the record's and the PDF's own
        // tags must be escaped in its source. The texts compared above are what the user sees;
        // l->text() here is the HTML behind them.
        QCOMPARE(l->textFormat(), Qt::RichText);
        QVERIFY(!l->text().contains(QStringLiteral("<b>lowers")));
        QVERIFY(!l->text().contains(QStringLiteral("<i>supervisors")));
    }
    // The passage's words that the statement uses are highlighted, and only those.
    const QString html = ArticleDetailsDialog::_highlighted(QStringLiteral("Trust lowers burnout."),
                                                            QStringLiteral("Trust <i>in</i> us lowered burnout & more."));
    QCOMPARE(html, QStringLiteral("<span style=\"background-color:#ffe58a; color:#000000;\">Trust</span> &lt;i&gt;in&lt;/i&gt; us "
                                  "<span style=\"background-color:#ffe58a; color:#000000;\">lowered burnout</span> &amp; more."));

    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Lets pending layout and paint events run, so that the picture shows the finished dialog.
    QCoreApplication::processEvents();
    d.grab().save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("article_details_evidence.png")));
}

void TestArticleDetailsDialog::a_background_check_shows_as_it_runs()
{
    const FieldMap details = stored_article(data_->path(), CHECKED, {QStringLiteral("Trust and burnout")});
    const qint64 id = id_of(details);
    ArticleDetailsDialog d(details);
    auto* progress = d.findChild<QProgressBar*>(QStringLiteral("evidenceProgress"));
    // The notifier's signals are sent by hand, which puts each stage under the test's control. The
    // notifier serves all articles, so the dialog has to compare the id and ignore others.
    Q_EMIT evidence_background::notifier().started(id + 1);  // another article's
    QVERIFY(!d._checking());
    Q_EMIT evidence_background::notifier().started(id);
    QVERIFY(d._checking());
    QVERIFY(!progress->isHidden());
    QVERIFY(d.findChild<QPushButton*>(QStringLiteral("evidenceCancel"))->isHidden());  // not this dialog's to stop
    QVERIFY(!check_button(d)->isEnabled());
    QCOMPARE(d._evidence_summary(), QStringLiteral("Checking the statements against the PDF\u2026"));
    // The evidence has to be in the store before finished is sent, because the dialog takes its
    // new statements from there when the signal arrives.
    store_evidence(id, checked_evidence());
    Q_EMIT evidence_background::notifier().finished(id, int(evidence_background::Outcome::stored), 3);
    QVERIFY(!d._checking());
    QVERIFY(progress->isHidden());
    QVERIFY(d._evidence_summary().startsWith(QStringLiteral("3 items to check")));
    QCOMPARE(d.findChildren<QLabel*>(QStringLiteral("evidenceStatement")).size(), 3);
}

void TestArticleDetailsDialog::check_evidence_without_a_model()
{
    QTemporaryDir empty_cache;
    // With an empty cache folder and no model folder set, the check has nowhere to find a model on
    // this computer. The folder is declared before the variable that points to it, so it is
    // removed only after the variable's scope has ended.
    const testsupport::ScopedEnv cache("HF_HUB_CACHE", empty_cache.path());
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
    const FieldMap details = stored_article(data_->path(), CHECKED, {QStringLiteral("Trust and burnout")});
    ArticleDetailsDialog d(details);
    d.show();
    // The answer is set before the click; the message appears during the check, and no one is
    // there to press its button.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(check_button(d), Qt::LeftButton);
    // The check ends asynchronously. The macro keeps handling events and goes on as soon as the
    // condition holds, so 30 seconds is a limit and not a delay.
    QTRY_VERIFY_WITH_TIMEOUT(!d._checking(), 30000);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Check evidence"));
    QVERIFY(dialogs::history()[0].text.startsWith(QStringLiteral("The sentence-embedding model is not on this computer.")));
    // A check that could not run leaves the article unchecked and the button usable, so the user
    // can try again.
    QCOMPARE(d._evidence_summary(), QStringLiteral("Not checked against the PDF yet."));
    QVERIFY(check_button(d)->isEnabled());
}

void TestArticleDetailsDialog::check_evidence_with_the_model()
{
    // Without the model folder this test fails with a hint on how to fetch it; it is not skipped.
    QVERIFY2(QFileInfo(MODEL_DIR).isDir(), MODEL_MISSING);
    const testsupport::ScopedEnv model("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR);
    // The PDF backs two of the three statements: trust on page 1 and workload on page 2. It says
    // 412 nurses where the record says 950, and 2018 where the record says 2019, so 1 statement
    // and 1 detail make 2 items to check.
    const FieldMap details = stored_article(
        data_->path(), CHECKED,
        {QStringLiteral("Trust and Burnout\nAmara Okafor\n\u00A9 2018 The Authors\n\nAbstract\nTrust in "
                        "supervisors lowers <b>burnout</b> among nurses. We surveyed 412 nurses."),
         QStringLiteral("Results\nWorkload had the strongest effect on burnout.")});
    ArticleDetailsDialog d(details);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(check_button(d), Qt::LeftButton);
    // The click only starts the check and returns, so the running state can be seen before the
    // wait below.
    QVERIFY(d._checking());
    // This dialog started the check and may stop it, so Cancel is offered here, unlike for a
    // background check.
    QVERIFY(!d.findChild<QPushButton*>(QStringLiteral("evidenceCancel"))->isHidden());
    QVERIFY(!check_button(d)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!d._checking(), 60000);
    QVERIFY(dialogs::history().isEmpty());
    QCOMPARE(d._evidence_summary(),
             QStringLiteral("2 items to check: 1 of 3 statements not supported by the PDF; 1 detail that its first "
                            "pages contradict."));
    const QStringList summary = d._statement_texts(QStringLiteral("summary"));
    QCOMPARE(summary.size(), 2);
    // Only the beginning is compared, since the similarity at the end of the line is computed by
    // the model.
    QVERIFY2(summary[0].startsWith(QStringLiteral("\u2713 found in the PDF Trust <b>lowers</b> burnout.\n\u201CTrust in "
                                                  "supervisors lowers <b>burnout</b> among nurses.")),
             qPrintable(summary[0]));
    QVERIFY2(summary[1].startsWith(QStringLiteral("\u2717 the closest passage does not state 950")), qPrintable(summary[1]));
    QVERIFY(d._statement_texts(QStringLiteral("key_findings")).value(0).startsWith(QStringLiteral("\u2713 found in the PDF")));
    QCOMPARE(d._evidence_checks(), QStringList{"Year 2019 in the record, 2018 on the first page"});
    // The result must have been saved as well as displayed, so that opening the article again can
    // show it.
    QVERIFY(evidence_store::read(id_of(details)));
    // In Qt a widget added to a window already on screen stays hidden until it is shown
    // explicitly, and these labels were created while the dialog was open.
    for (QLabel* l : d.findChildren<QLabel*>(QStringLiteral("evidenceStatement"))) QVERIFY(l->isVisible());
    QCoreApplication::processEvents();
    d.grab().save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("article_details_checked.png")));
}

QTEST_MAIN(TestArticleDetailsDialog)
#include "tst_article_details_dialog.moc"
