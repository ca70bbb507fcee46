/*
 * Checks that the dialog for one theme and one source turns evidence items into readable text and
 * shows that text whole. A data table feeds the static text builder and then a real dialog made
 * from the same summary, so the two have to agree. The other cases cover escaping in the header,
 * very large mixed-script content, and the window's size, centring and close result.
 */
#include "ui/theme_evidence_dialog.h"

#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <optional>

using theme_matrix_service::EvidenceItem;
using theme_matrix_service::ThemeEvidenceSummary;

using Items = QList<EvidenceItem>;
// Lets the list type be a column of QTest's data table, where values are stored by metatype and
// read back with QFETCH.
Q_DECLARE_METATYPE(Items)

namespace {

// The snippet is cut to 20 characters while the full text stays whole, so a dialog that showed
// snippets would fail on longer texts.
EvidenceItem item(const QString& field, const QString& full_text)
{
    return {"Trust", field, full_text.left(20), full_text};
}

}  // namespace

class TestThemeEvidenceDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void evidence_text_data();
    void evidence_text();
    void header_shows_markup_literally();
    void long_and_mixed_text_is_shown_whole();
    void close_button_and_size();
};

void TestThemeEvidenceDialog::evidence_text_data()
{
    QTest::addColumn<bool>("has_cell");
    QTest::addColumn<Items>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("no cell") << false << Items{} << "No evidence items are available for this theme in this article.";
    QTest::newRow("no items") << true << Items{} << "No evidence items are available for this theme in this article.";
    // The first and third items differ only in surrounding spaces, so after trimming they count as
    // one. Theories come out first although they were added second: the order follows the fields,
    // not the input.
    QTest::newRow("field order, repeats once")
        << true
        << Items{item("key_findings", "Trust grew."), item("theories_frameworks", "Trust theory"),
                 item("key_findings", "  Trust grew.  "), item("key_constructs_concepts", "Trust; Voice")}
        << "[Theories / Frameworks]\nTrust theory\n\n[Key Constructs / Concepts]\nTrust; Voice\n\n[Key Findings]\n"
           "Trust grew.";
    // Different texts of one field share a single heading, with a blank line between them.
    QTest::newRow("two texts of one field")
        << true << Items{item("research_problem", "First"), item("research_problem", "Second")}
        << "[Research Problem]\nFirst\n\nSecond";
    QTest::newRow("unknown fields last, alphabetical, by name")
        << true << Items{item("zeta_notes", "Z"), item("alpha_notes", "A"), item("identified_research_gaps", "Gap")}
        << "[Identified Research Gaps]\nGap\n\n[alpha_notes]\nA\n\n[zeta_notes]\nZ";
    // Items exist here but trim to nothing, which gives a different message from having no items
    // at all.
    QTest::newRow("only blank texts") << true << Items{item("key_findings", "   "), item("research_problem", "")}
                                      << "No non-empty evidence content is available.";
    QTest::newRow("blank field skipped") << true << Items{item("key_findings", " "), item("research_problem", "P")}
                                         << "[Research Problem]\nP";
}

void TestThemeEvidenceDialog::evidence_text()
{
    QFETCH(bool, has_cell);
    QFETCH(Items, items);
    QFETCH(QString, text);
    std::optional<ThemeEvidenceSummary> summary;
    // Without a cell the optional stays empty; with a cell but no items it holds a summary with an
    // empty list. Both must lead to the same message. The ternary keeps items[0] from being read
    // on an empty list.
    if (has_cell) summary = ThemeEvidenceSummary{items.isEmpty() ? QString() : items[0].snippet, items};
    QCOMPARE(ThemeEvidenceDialog::_evidence_text(summary), text);
    ThemeEvidenceDialog dialog(nullptr, "Trust", "Lee: 2020: T", summary);
    QCOMPARE(dialog.evidence_view->toPlainText(), text);
    QVERIFY(dialog.evidence_view->isReadOnly());
}

void TestThemeEvidenceDialog::header_shows_markup_literally()
{
    ThemeEvidenceDialog dialog(nullptr, "<i>Trust</i> & co", "O'Neil & <Lee>: 2020: \"x\"", std::nullopt);
    QCOMPARE(dialog.header_label->textFormat(), Qt::RichText);
    QCOMPARE(dialog.header_label->text(), QStringLiteral("<b>Theme:</b> &lt;i&gt;Trust&lt;/i&gt; &amp; co<br><b>Source:"
                                                         "</b> O'Neil &amp; &lt;Lee&gt;: 2020: \"x\""));
    // Parsing the label's HTML back to plain text shows what a user reads: the escaped angle
    // brackets and ampersands return as typed, and the line break becomes a newline.
    QTextDocument doc;
    doc.setHtml(dialog.header_label->text());
    QCOMPARE(doc.toPlainText(), QStringLiteral("Theme: <i>Trust</i> & co\nSource: O'Neil & <Lee>: 2020: \"x\""));
}

void TestThemeEvidenceDialog::long_and_mixed_text_is_shown_whole()
{
    // A megabyte of findings, right-to-left text and emoji reach the box unchanged.
    const QString rtl = QStringLiteral("\u05d0\u05de\u05d5\u05df \U0001F91D trust");
    // The filler adds 1 << 20, that is 1,048,576, characters after the mixed first line.
    QString big = rtl + u'\n' + QString(1 << 20, u'x');
    ThemeEvidenceSummary summary{"trust", {item("key_findings", big)}};
    ThemeEvidenceDialog dialog(nullptr, "Trust", "Lee", summary);
    QCOMPARE(dialog.evidence_view->toPlainText(), "[Key Findings]\n" + big);
}

void TestThemeEvidenceDialog::close_button_and_size()
{
    // The owner is shown at a known place first, because the dialog is expected to centre itself
    // over its parent's frame.
    QWidget owner;
    owner.setGeometry(100, 100, 1200, 900);
    owner.show();
    ThemeEvidenceDialog dialog(&owner, "Trust", "Lee", std::nullopt);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Theme Evidence"));
    QCOMPARE(dialog.size(), QSize(800, 420));
    QCOMPARE(dialog.minimumSize(), QSize(600, 320));
    auto* box = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(box);
    QCOMPARE(box->buttons().size(), 1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.frameGeometry().center(), owner.frameGeometry().center());
    // The Close button has the reject role, so a click hides the dialog and leaves Rejected as its
    // result.
    QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// Supplies a main with a QApplication, which widgets need. The moc include has to follow because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestThemeEvidenceDialog)
#include "tst_theme_evidence_dialog.moc"
