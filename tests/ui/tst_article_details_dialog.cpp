#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "ui/article_details_dialog.h"
#include "widgets/overlay_helper.h"

#include <QtCore/QDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <memory>

#include <stdexcept>

namespace {

FieldMap full_article()
{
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
    const QList<QLabel*> labels = d.findChildren<QLabel*>(QStringLiteral("leftLabel"));
    const QList<QLabel*> values = d.findChildren<QLabel*>(QStringLiteral("valueText"));
    QStringList out;
    for (qsizetype i = 0; i < labels.size(); ++i) out << labels[i]->text() + u'=' + values.value(i)->text();
    return out;
}

}  // namespace

class TestArticleDetailsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_data();
    void rows();
    void record_text_is_plain_and_grabbed();
    void shape();
    void follows_a_dark_palette();
    void callbacks_and_their_errors();
    void placement_data();
    void placement();
    void closes_through_the_overlay_helper();
};

void TestArticleDetailsDialog::rows_data()
{
    QTest::addColumn<FieldMap>("details");
    QTest::addColumn<QStringList>("expected");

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
    QTest::newRow("gap from alternative key")
        << FieldMap{{"identified_research_gaps", ""}, {"research_gap", "G"}} << QStringList{"Research gap:=G", ns};
    QTest::newRow("gap and alternative empty")
        << FieldMap{{"identified_research_gaps", ""}, {"research_gap", ""}} << QStringList{ns};
    QTest::newRow("findings from alternative key") << FieldMap{{"findings", "F"}} << QStringList{ns, "Key findings:=F"};
    QTest::newRow("main key wins over alternative")
        << FieldMap{{"key_findings", "K"}, {"findings", "F"}} << QStringList{ns, "Key findings:=K"};
    QTest::newRow("values are not trimmed") << FieldMap{{"summary", "  padded  "}} << QStringList{"Summary:=  padded  ", ns};
    QTest::newRow("blank value still shows") << FieldMap{{"methodology", "   "}} << QStringList{ns, "Methodology:=   "};
    QTest::newRow("null value is missing")
        << FieldMap{{"title", QVariant()}, {"reference", QVariant(QString())}} << QStringList{ns};
}

void TestArticleDetailsDialog::rows()
{
    QFETCH(FieldMap, details);
    QFETCH(QStringList, expected);
    ArticleDetailsDialog d(details);
    QCOMPARE(shown_rows(d), expected);
    QCOMPARE(d.findChildren<QFrame*>(QStringLiteral("redDivider")).size(), expected.size());
}

void TestArticleDetailsDialog::record_text_is_plain_and_grabbed()
{
    ArticleDetailsDialog d(full_article());
    const QList<QLabel*> values = d.findChildren<QLabel*>(QStringLiteral("valueText"));
    QVERIFY(!values.isEmpty());
    for (QLabel* v : values) {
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
    QCOMPARE(buttons, (QStringList{"Print", "Notes", "Close"}));
    for (QLabel* l : d.findChildren<QLabel*>(QStringLiteral("leftLabel"))) {
        QCOMPARE(l->minimumWidth(), 180);
        QCOMPARE(l->alignment(), Qt::AlignRight | Qt::AlignTop);
    }
}

void TestArticleDetailsDialog::follows_a_dark_palette()
{
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
    dark.setColor(QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
    dark.setColor(QPalette::Base, QColor(0x12, 0x12, 0x12));
    QApplication::setPalette(dark);
    {
        ArticleDetailsDialog d(FieldMap{{"title", "Dark"}});
        QVERIFY(d.styleSheet().contains(QStringLiteral("QWidget { background-color: #202225; color: #e8e8e8; }")));
        QVERIFY(d.styleSheet().contains(QStringLiteral("background-color: #121212")));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage img = d.grab().toImage();
        QCOMPARE(img.pixelColor(img.width() - 60, 24), QColor(0x20, 0x22, 0x25));  // inside the panel
    }
    QApplication::setPalette(original);
}

void TestArticleDetailsDialog::callbacks_and_their_errors()
{
    int prints = 0;
    QWidget* notes_parent = nullptr;
    bool print_throws = false;
    ArticleDetailsDialog d(
        full_article(),
        [&]() {
            ++prints;
            if (print_throws) throw std::runtime_error("printer on fire");
        },
        [&](QWidget* parent) {
            notes_parent = parent;
            throw 7;  // not even a std::exception
        });
    d.open();
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Print")));
    QCOMPARE(prints, 1);

    print_throws = true;
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QStringLiteral("^Print handler failed: printer on fire\\nstd::runtime_error: printer on fire$")));
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Print")));
    QCOMPARE(prints, 2);
    QVERIFY(d.isVisible());

    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Open notes handler failed: unknown exception\\n")));
    QVERIFY(testsupport::click_button(&d, QStringLiteral("Notes")));
    QCOMPARE(notes_parent, &d);
    QVERIFY(d.isVisible());

    QVERIFY(testsupport::click_button(&d, QStringLiteral("Close")));
    QVERIFY(!d.isVisible());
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
    QTest::newRow("parent filling the area") << QRect(0, 0, -1, -1) << true;
    QTest::newRow("parent mostly off the right") << QRect(700, 100, 900, 700) << false;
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
        over = parent.width() < 0 ? area : parent.translated(area.topLeft());
        window.setGeometry(over);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        over = QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
        d = std::make_unique<ArticleDetailsDialog>(FieldMap{}, ArticleDetailsDialog::PrintCallback{},
                                                   ArticleDetailsDialog::NotesCallback{}, &window);
    }
    const QRect frame = d->frameGeometry();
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
    auto handle = testsupport::click_on_next_modal(QStringLiteral("Article Details"), QStringLiteral("Close"));
    auto* d = new ArticleDetailsDialog(full_article(), {}, {}, &window);
    QCOMPARE(overlay_helper::show_dialog_with_overlay(&window, d), 1);
    QVERIFY2(handle->acted, qPrintable(handle->error));
}

QTEST_MAIN(TestArticleDetailsDialog)
#include "tst_article_details_dialog.moc"
