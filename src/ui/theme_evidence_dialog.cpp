/*
 * Shows the stored evidence behind one theme in one article as read-only text under a rich-text
 * header. The constructor does all the building: it escapes the two header strings and lets
 * _evidence_text turn the optional summary into a single block of text. That block follows a fixed
 * field order, with other fields after it, and a missing or blank summary gives a sentence instead
 * of an empty box. Nothing is refreshed later; the first show event only moves the window over its
 * owner.
 */
#include "ui/theme_evidence_dialog.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QShowEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using theme_matrix_service::ThemeEvidenceSummary;

const QMap<QString, QString> ThemeEvidenceDialog::FIELD_LABELS = {
    {QStringLiteral("theories_frameworks"), QStringLiteral("Theories / Frameworks")},
    {QStringLiteral("key_constructs_concepts"), QStringLiteral("Key Constructs / Concepts")},
    {QStringLiteral("identified_research_gaps"), QStringLiteral("Identified Research Gaps")},
    {QStringLiteral("research_problem"), QStringLiteral("Research Problem")},
    {QStringLiteral("key_findings"), QStringLiteral("Key Findings")},
};

namespace {

// A QMap iterates in key order, which would put identified_research_gaps first, so the reading
// order is kept in this separate list.
const QStringList& field_order()
{
    static const QStringList order = {
        QStringLiteral("theories_frameworks"),
        QStringLiteral("key_constructs_concepts"),
        QStringLiteral("identified_research_gaps"),
        QStringLiteral("research_problem"),
        QStringLiteral("key_findings"),
    };
    return order;
}

}  // namespace

ThemeEvidenceDialog::ThemeEvidenceDialog(QWidget* parent, const QString& theme_label, const QString& article_citation,
                                         const std::optional<ThemeEvidenceSummary>& summary)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Theme Evidence"));
    resize(800, 420);
    setMinimumSize(600, 320);

    auto* layout = new QVBoxLayout(this);
    header_label = new QLabel(QStringLiteral("<b>Theme:</b> ") + _escape_header_text(theme_label) +
                              QStringLiteral("<br><b>Source:</b> ") + _escape_header_text(article_citation));
    header_label->setTextFormat(Qt::RichText);
    header_label->setWordWrap(true);
    layout->addWidget(header_label);

    auto* note =
        new QLabel(QStringLiteral("Evidence for this theme in the selected article, grouped by source "
                                  "field. Text is taken directly from the article record."));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);

    evidence_view = new QPlainTextEdit;
    evidence_view->setReadOnly(true);
    evidence_view->setPlainText(_evidence_text(summary));
    layout->addWidget(evidence_view, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so the button box emits rejected() for it, not accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString ThemeEvidenceDialog::_escape_header_text(const QString& text)
{
    QString out = text;
    // The ampersand must go first: done last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    return out;
}

QString ThemeEvidenceDialog::_evidence_text(const std::optional<ThemeEvidenceSummary>& summary)
{
    if (!summary || summary->evidence_items.isEmpty())
        return QStringLiteral("No evidence items are available for this theme in this article.");

    QStringList fields = field_order();
    QStringList others;
    // Fields outside the fixed order are taken once each and sorted, so the output does not depend
    // on the order of the items.
    for (const auto& item : summary->evidence_items)
        if (!fields.contains(item.field_name) && !others.contains(item.field_name)) others << item.field_name;
    std::sort(others.begin(), others.end());
    fields += others;

    QStringList lines;
    for (const QString& field : fields) {
        QStringList texts;
        QSet<QString> seen;
        for (const auto& item : summary->evidence_items) {
            if (item.field_name != field) continue;
            // Repeats are found on the trimmed text and within one field only; the same text under
            // two fields appears twice.
            const QString text = item.full_text.trimmed();
            if (text.isEmpty() || seen.contains(text)) continue;
            seen.insert(text);
            texts << text;
        }
        if (texts.isEmpty()) continue;
        lines << u'[' + FIELD_LABELS.value(field, field) + u']';
        // A blank line follows each text, so texts A and B give A, blank, B, blank; the loop below
        // drops the blank at the end.
        for (const QString& text : texts) lines << text << QString();
    }
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    // Reached when there are items but each of them is blank after trimming.
    if (lines.isEmpty()) return QStringLiteral("No non-empty evidence content is available.");
    return lines.join(u'\n');
}

void ThemeEvidenceDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show centres the window, so a later one leaves it where the user put it.
    if (centred_) return;
    centred_ = true;
    if (QWidget* owner = parentWidget()) {
        const QRect frame = owner->window()->frameGeometry();
        QRect mine = frameGeometry();
        mine.moveCenter(frame.center());
        move(mine.topLeft());
    }
}
