/*
 * Shows one article's fields in a two-column grid, and for a map with a positive id also the
 * evidence found for them in its PDF. The constructor builds the widgets once and keeps, for each
 * field that can have statements, the layout to add them to. After that the evidence moves in two
 * steps: _load_evidence reads the store into members without touching a widget, and _show_evidence
 * redraws from those members. A check started here runs on a worker and reports through a future
 * watcher, while checks begun elsewhere arrive as notifier signals; checking_ and own_check_ keep
 * the two paths apart.
 */
#include "ui/article_details_dialog.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/evidence_background.h"
#include "modules/evidence_statements.h"
#include "modules/evidence_store.h"
#include "modules/evidence_text.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/overlay_helper.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPromise>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace {

// The value under `key` as text; nullopt when the key is absent or holds nothing.
std::optional<QString> lookup(const FieldMap& details, const QString& key)
{
    const QVariant v = details.value(key);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    // An empty string comes back as a value, not as nullopt, so callers test for emptiness
    // themselves.
    return v.toString();
}

// Reads the Active group, so the colour does not depend on whether the window has the focus.
// name() gives "#rrggbb" and drops any transparency.
QString rgb(const QPalette& p, QPalette::ColorRole role)
{
    return p.color(QPalette::Active, role).name();
}

// Runs a callback; whatever it throws is logged with `message` ("... failed: %s") and stops here.
template <typename F>
void guarded(const char* message, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt(message, e.what()), e);
    } catch (...) {
        // What is thrown here need not derive from std::exception and so has no what(); the
        // exception pointer is described instead.
        const std::exception_ptr error = std::current_exception();
        logging::error_with_trace(logging::fmt(message, logging::describe_exception(error)), error);
    }
}

// Counted things: "1 item", "3 items".
QString counted(qsizetype n, const QString& one, const QString& many)
{
    // Only exactly 1 takes the singular, so 0 reads "0 items".
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// Puts each item in curly quotes and joins them with commas; an empty list gives an empty string.
QString quoted_list(const QStringList& items)
{
    QStringList out;
    for (const QString& i : items) out << u'\u201C' + i + u'\u201D';
    return out.join(QStringLiteral(", "));
}

const QString SUPPORTED_COLOUR = QStringLiteral("#2e7d32");
const QString UNSUPPORTED_COLOUR = QStringLiteral("#c62828");

}  // namespace

// The order here is the order on screen. A key also ties a row to its statements, because the
// evidence names its field by the same text; changing a key here alone would leave that field's
// statements without a place.
const QList<ArticleDetailsDialog::Row>& ArticleDetailsDialog::_rows()
{
    static const QList<Row> rows = {
        {QStringLiteral("title"), QStringLiteral("Title:"), {}},
        {QStringLiteral("reference"), QStringLiteral("Reference:"), {}},
        {QStringLiteral("summary"), QStringLiteral("Summary:"), {}},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Research gap:"), {QStringLiteral("research_gap")}},
        {QStringLiteral("research_problem"), QStringLiteral("Research problem:"), {}},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Theories / Frameworks:"), {}},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Key Constructs / Concepts:"), {}},
        {QStringLiteral("methodology"), QStringLiteral("Methodology:"), {}},
        {QStringLiteral("key_findings"), QStringLiteral("Key findings:"), {QStringLiteral("findings")}},
    };
    return rows;
}

// The theories row is never left out: a missing or blank value shows the fixed "not stated" text.
// For other rows an empty value falls through to the alternatives, so an empty
// "identified_research_gaps" with a filled "research_gap" shows the latter. These values are not
// trimmed, so one made only of spaces still counts as text.
std::optional<QString> ArticleDetailsDialog::_get_value(const FieldMap& details, const Row& row)
{
    if (row.key == u"theories_frameworks") {
        const QString value = lookup(details, row.key).value_or(QString()).trimmed();
        return value.isEmpty() ? NOT_EXPLICITLY_STATED : value;
    }
    if (auto v = lookup(details, row.key); v && !v->isEmpty()) return v;
    for (const QString& alt : row.alternatives)
        if (auto v = lookup(details, alt); v && !v->isEmpty()) return v;
    return std::nullopt;
}

QString ArticleDetailsDialog::_style_sheet(const QPalette& p)
{
    const QString window = rgb(p, QPalette::Window);
    const QString window_text = rgb(p, QPalette::WindowText);
    // The markers run to %11, so two arg() calls fill them: the first puts its nine strings into
    // %1 to %9 at once, the second fills the lowest ones left, %10 and %11. A new colour has to
    // keep its marker number in step with its place in these lists. The rules with object names
    // win over the general QWidget and QLabel rules because they are more specific.
    return QStringLiteral(
               "QWidget { background-color: %1; color: %2; }"
               "QLineEdit, QTextEdit, QPlainTextEdit { background-color: %3; color: %4;"
               " selection-background-color: %5; selection-color: %6; }"
               "QLabel { color: %2; }"
               // Decoration carried by the object names.
               "QFrame#articleDetailsPanel { border: 1px solid %7; border-radius: 8px; }"
               "QLabel#leftLabel { font-weight: bold; padding-top: 6px; }"  // level with the value below the divider
               "QFrame#redDivider { background-color: #D64541; border: none; }"
               "QWidget#footerBar { border-top: 1px solid %7; }"
               "QWidget#evidenceBar { border-bottom: 1px solid %7; }"
               "QLabel#footerNote { color: %8; }"
               "QPushButton#neutralBtn { background-color: %9; color: %10; border: 1px solid %7;"
               " border-radius: 6px; padding: 4px 14px; }"
               "QPushButton#neutralBtn:hover { background-color: %11; }"
               "QPushButton#neutralBtn:pressed { background-color: %7; }")
        .arg(window, window_text, rgb(p, QPalette::Base), rgb(p, QPalette::Text), rgb(p, QPalette::Highlight),
             rgb(p, QPalette::HighlightedText), rgb(p, QPalette::Mid), rgb(p, QPalette::PlaceholderText),
             rgb(p, QPalette::Button))
        .arg(rgb(p, QPalette::ButtonText), rgb(p, QPalette::Midlight));
}

ArticleDetailsDialog::ArticleDetailsDialog(const FieldMap& details, PrintCallback on_print, NotesCallback on_open_notes,
                                           QWidget* parent)
    : QDialog(parent), on_print_(std::move(on_print)), on_open_notes_(std::move(on_open_notes))
{
    // Whatever is not a positive number ends up as 0, which stands for "no stored article": "abc"
    // converts to 0 and -3 is raised to 0. This has to come before the evidence bar is built,
    // since the bar's visibility depends on it.
    if (const QVariant id = details.value(QStringLiteral("id")); id.isValid() && !id.isNull())
        id_ = qMax<qint64>(0, id.toLongLong());
    setWindowTitle(QStringLiteral("Article Details"));
    // This matters when the dialog is opened with show(); exec() makes it modal in either case.
    setModal(!config::IS_MAC);
    setMinimumSize(720, 480);
    resize(1000, 620);
    setSizeGripEnabled(true);
    setStyleSheet(_style_sheet(palette()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(8);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("articleDetailsPanel"));
    panel->setAutoFillBackground(true);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(0);

    // Added to the panel ahead of the scroll area, so the bar stays in place while the fields
    // scroll. The footer, added after it, stays put in the same way.
    _build_evidence_bar(panel_layout);

    auto* scroll = new QScrollArea(panel);
    // The content takes the width of the viewport, which makes long values wrap instead of running
    // out to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    panel_layout->addWidget(scroll, 1);

    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(14, 14, 14, 10);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    // Counts only the rows really added, so a field left out leaves no gap. With just a title and
    // a summary in the map, the grid gets title, summary and theories in rows 0 to 2, and the
    // stretch below them goes to row 3.
    int grid_row = 0;
    for (const Row& row : _rows()) {
        const std::optional<QString> value = _get_value(details, row);
        if (!value) continue;

        auto* label = new QLabel(row.label, content);
        label->setObjectName(QStringLiteral("leftLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        label->setMinimumWidth(180);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(label, grid_row, 0, Qt::AlignTop);

        auto* column = new QWidget(content);
        column->setObjectName(QStringLiteral("valueCol"));
        auto* column_layout = new QVBoxLayout(column);
        column_layout->setContentsMargins(6, 2, 6, 6);
        column_layout->setSpacing(6);

        auto* divider = new QFrame(column);
        divider->setObjectName(QStringLiteral("redDivider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setFixedHeight(1);
        column_layout->addWidget(divider);

        // Record text is shown as written: a title like "Effects of <i>p</i> < .05" keeps its tags.
        auto* text = new QLabel(*value, column);
        text->setObjectName(QStringLiteral("valueText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        column_layout->addWidget(text);
        // The field's statements and their evidence go below its text.
        if (evidence_statements::FIELDS.contains(row.key)) field_layouts_.insert(row.key, column_layout);

        grid->addWidget(column, grid_row, 1);
        ++grid_row;
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(grid_row, 1);  // rows keep to the top when they are few
    // Called once the grid is in place, as the scroll area sizes the content by its layout. It
    // also takes ownership of the content.
    scroll->setWidget(content);

    auto* footer = new QWidget(panel);
    footer->setObjectName(QStringLiteral("footerBar"));
    // A plain QWidget needs this attribute to paint the border that its style sheet rule gives it.
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 10, 16, 10);
    footer_layout->setSpacing(10);
    auto* note = new QLabel(
        QStringLiteral("\u26A0 A quick proofread won\u2019t hurt \u2014 give the details a second look."), footer);
    note->setObjectName(QStringLiteral("footerNote"));
    note->setTextFormat(Qt::PlainText);
    footer_layout->addWidget(note, 0, Qt::AlignVCenter);
    footer_layout->addStretch(1);
    // Adds behind the stretch, so the buttons sit at the right edge in the order of the calls.
    const auto add_button = [&](const QString& text) {
        auto* b = new QPushButton(text, footer);
        b->setObjectName(QStringLiteral("neutralBtn"));
        b->setMinimumSize(96, 34);
        footer_layout->addWidget(b);
        return b;
    };
    connect(add_button(QStringLiteral("Print")), &QPushButton::clicked, this, &ArticleDetailsDialog::_on_print);
    connect(add_button(QStringLiteral("Notes")), &QPushButton::clicked, this, &ArticleDetailsDialog::_on_open_notes);
    connect(add_button(QStringLiteral("Close")), &QPushButton::clicked, this, &QDialog::accept);
    panel_layout->addWidget(footer);

    // Without an id there is no record to read and no signal to match, so the evidence part stays
    // idle and its bar hidden.
    if (id_ > 0) {
        _load_evidence();
        _show_evidence();
        connect(&evidence_background::notifier(), &evidence_background::Notifier::started, this,
                &ArticleDetailsDialog::_on_check_started);
        connect(&evidence_background::notifier(), &evidence_background::Notifier::finished, this,
                &ArticleDetailsDialog::_on_check_finished);
        // Asked after the signals are connected, so that a check beginning in between is not
        // missed. If both tell of the same check, _on_check_started returns early because
        // checking_ is already set. Cancel stays hidden, as this dialog holds no flag that could
        // stop a check begun elsewhere.
        if (evidence_background::checking(id_)) _set_checking(true, false);
    }

    // Comes last because centring uses the size set above.
    _place();
}

// Deleting the watcher, a child of this dialog, keeps its finished handler from running but does
// not end the worker, so the flag is set as well. The worker shares ownership of the flag and can
// still read it after the dialog is gone. Once a check has ended, setting it has no effect.
ArticleDetailsDialog::~ArticleDetailsDialog()
{
    // A check of our own ends early; it stores nothing when it is stopped.
    if (cancel_) cancel_->store(true);
}

// ---- evidence --------------------------------------------------------------------------------

void ArticleDetailsDialog::_build_evidence_bar(QVBoxLayout* panel_layout)
{
    // The widgets are made even for a map without an id, where the bar is merely hidden, so the
    // members are set whichever article is shown. Adding the bar to the panel's layout below makes
    // the panel its parent.
    evidence_bar_ = new QWidget(this);
    evidence_bar_->setObjectName(QStringLiteral("evidenceBar"));
    evidence_bar_->setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QVBoxLayout(evidence_bar_);
    bar->setContentsMargins(16, 10, 16, 8);
    bar->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    evidence_summary_ = new QLabel(evidence_bar_);
    evidence_summary_->setObjectName(QStringLiteral("evidenceSummary"));
    evidence_summary_->setTextFormat(Qt::PlainText);
    evidence_summary_->setWordWrap(true);
    line->addWidget(evidence_summary_, 1);
    progress_ = new QProgressBar(evidence_bar_);
    progress_->setObjectName(QStringLiteral("evidenceProgress"));
    // A range of 0 to 0 shows a busy bar with no percentage, which serves until the worker reports
    // a total.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    progress_->hide();
    line->addWidget(progress_);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), evidence_bar_);
    cancel_button_->setObjectName(QStringLiteral("evidenceCancel"));
    cancel_button_->hide();
    connect(cancel_button_, &QPushButton::clicked, this, &ArticleDetailsDialog::_cancel_check);
    line->addWidget(cancel_button_);
    check_button_ = new QPushButton(QStringLiteral("Check evidence"), evidence_bar_);
    check_button_->setObjectName(QStringLiteral("evidenceButton"));
    check_button_->setToolTip(
        QStringLiteral("Look for each statement of the fields in the PDF and compare the details with its first pages"));
    connect(check_button_, &QPushButton::clicked, this, &ArticleDetailsDialog::_check_evidence);
    line->addWidget(check_button_);
    bar->addLayout(line);
    evidence_checks_ = new QLabel(evidence_bar_);
    evidence_checks_->setObjectName(QStringLiteral("evidenceChecks"));
    evidence_checks_->setTextFormat(Qt::PlainText);
    evidence_checks_->setWordWrap(true);
    evidence_checks_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    evidence_checks_->hide();
    bar->addWidget(evidence_checks_);
    evidence_bar_->setVisible(id_ > 0);
    panel_layout->addWidget(evidence_bar_);
}

// Only fills the members, so a caller that wants the change on screen follows it with
// _show_evidence. All three are reset first: a record that is gone or a read that throws must not
// leave the results of an earlier read standing.
void ArticleDetailsDialog::_load_evidence()
{
    evidence_.reset();
    evidence_problem_.clear();
    has_pdf_ = false;
    try {
        const std::optional<JournalReview> record = db_handler::get_review_by_id(id_);
        if (!record) {
            evidence_problem_ = QStringLiteral("the article is no longer in the library");
            return;
        }
        // Either a path or the stored bytes will do; the file behind the path is not looked for
        // here.
        has_pdf_ = !record->pdf_path.isEmpty() || !record->pdf_data.isEmpty();
        // When the store yields nothing, evidence_ stays empty and no problem is set, which for an
        // article with a PDF reads as "not checked yet".
        if (const auto stored = evidence_store::read_current(*record)) evidence_ = stored->evidence;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not read the evidence of record ID %s", id_), e);
        // The text goes into the summary line and also keeps the check button disabled until a
        // later read succeeds.
        evidence_problem_ = QString::fromUtf8(e.what());
    }
}

QString ArticleDetailsDialog::_evidence_summary() const
{
    return evidence_summary_ ? evidence_summary_->text() : QString();
}

QStringList ArticleDetailsDialog::_evidence_checks() const
{
    if (!evidence_) return {};
    QStringList out;
    for (const evidence::CheckItem& c : evidence_->checks) out << c.text;
    return out;
}

// The labels hold rich text, so it is parsed back to plain text, which removes the tags and turns
// entities into characters again. The cast holds because _show_evidence puts nothing but QLabels
// into the list, each with its "field" property.
QStringList ArticleDetailsDialog::_statement_texts(const QString& field) const
{
    QStringList out;
    for (QWidget* w : statement_widgets_)
        if (w->property("field").toString() == field)
            out << QTextDocumentFragment::fromHtml(static_cast<QLabel*>(w)->text()).toPlainText();
    return out;
}

// Copies the passage in pieces, plain up to each span and marked within it. With "the cat sat" and
// a span from 4 to 7, it adds "the ", a marked "cat" and at last " sat"; with no span the whole
// passage comes back escaped. The spans must be in ascending order and must not overlap. Each
// piece is escaped after it is cut, because the offsets count in the raw text: escaping "a<b"
// first would move the b from 2 to 5.
QString ArticleDetailsDialog::_highlighted(const QString& statement, const QString& passage)
{
    QString out;
    qsizetype at = 0;
    for (const evidence_text::Span& span : evidence_text::matched_spans(statement, passage)) {
        out += passage.mid(at, span.start - at).toHtmlEscaped();
        // The text colour is set along with the yellow, since the light text of a dark palette
        // would be hard to read on it.
        out += QStringLiteral("<span style=\"background-color:#ffe58a; color:#000000;\">") +
               passage.mid(span.start, span.length).toHtmlEscaped() + QStringLiteral("</span>");
        at = span.end();
    }
    return out + passage.mid(at).toHtmlEscaped();
}

QString ArticleDetailsDialog::_statement_html(const evidence::StatementEvidence& s)
{
    const bool supported = s.supported();
    QString verdict;
    // There is no default case, so a new verdict would leave this text empty until it gets a case
    // of its own.
    switch (s.verdict) {
        case evidence::Verdict::supported:
            verdict = QStringLiteral("found in the PDF");
            break;
        case evidence::Verdict::not_found:
            verdict = QStringLiteral("not found in the PDF");
            break;
        case evidence::Verdict::number_missing:
            verdict = QStringLiteral("the closest passage does not state %1").arg(s.missing_numbers.join(QStringLiteral(", ")));
            break;
        case evidence::Verdict::term_missing:
            verdict = QStringLiteral("the PDF does not use %1").arg(quoted_list(s.missing_terms));
            break;
    }
    // All the strings go into a single arg() call, which fills the markers at once; in a chain of
    // calls, a "%2" inside a statement would be taken for a marker.
    QString html = QStringLiteral("<span style=\"color:%1;\"><b>%2</b> %3</span> %4")
                       .arg(supported ? SUPPORTED_COLOUR : UNSUPPORTED_COLOUR,
                            supported ? QStringLiteral("\u2713") : QStringLiteral("\u2717"), verdict.toHtmlEscaped(),
                            s.text.toHtmlEscaped());
    // Picks the passage to quote by its index. A supported statement names its own, so support
    // must be a valid index into passages; with support 2 the third passage is shown. An
    // unsupported one takes the first of the list, introduced by "Closest:", and with no passages
    // at all -1 leaves the quote out.
    const int shown = supported ? s.support : (s.passages.isEmpty() ? -1 : 0);
    if (shown >= 0) {
        const evidence::Passage& p = s.passages[shown];
        // The similarity is rounded to two decimals, so 0.8734 reads 0.87.
        html += QStringLiteral("<br>%1\u201C%2\u201D <i>(page %3, similarity %4)</i>")
                    .arg(supported ? QString() : QStringLiteral("Closest: "), _highlighted(s.text, p.text))
                    .arg(p.page)
                    .arg(p.score, 0, 'f', 2);
    }
    return html;
}

// Redraws the bar and the statements from the members alone, so it can be called after each change
// of state, as often as needed.
void ArticleDetailsDialog::_show_evidence()
{
    // Deleting a label also takes it out of its column's layout. The list is cleared right after,
    // or the next call would delete the same labels again.
    qDeleteAll(statement_widgets_);
    statement_widgets_.clear();

    QString summary;
    // The order of the cases matters. A failed read is reported before all else, a running check
    // hides what is known about the PDF, and evidence_ is tested for being empty before the later
    // branches look inside it.
    if (!evidence_problem_.isEmpty()) {
        summary = QStringLiteral("The evidence could not be read: %1").arg(evidence_problem_);
    } else if (checking_) {
        summary = QStringLiteral("Checking the statements against the PDF\u2026");
    } else if (!has_pdf_) {
        summary = QStringLiteral("No PDF attached: there is nothing to check the fields against.");
    } else if (!evidence_) {
        summary = QStringLiteral("Not checked against the PDF yet.");
    } else if (evidence_->source == evidence::Source::no_text) {
        summary = QStringLiteral("The PDF has no text to check the fields against.");
    } else {
        const qsizetype total = evidence_->statements.size();
        const int items = evidence_->check_count();
        if (items == 0) {
            summary = QStringLiteral("Nothing to check: %1 found in the PDF, and its first pages agree with the record.")
                          .arg(total == 1 ? QStringLiteral("the statement") : QStringLiteral("all %1 statements").arg(total));
        } else {
            // Either part may be missing, so they are collected first and then joined. One
            // unsupported statement out of three and two contradictions read "1 of 3 statements
            // not supported by the PDF; 2 details that its first pages contradict".
            QStringList parts;
            if (evidence_->unsupported() > 0)
                parts << QStringLiteral("%1 of %2 not supported by the PDF")
                             .arg(evidence_->unsupported())
                             .arg(counted(total, QStringLiteral("statement"), QStringLiteral("statements")));
            if (!evidence_->checks.isEmpty())
                parts << counted(evidence_->checks.size(), QStringLiteral("detail that its first pages contradict"),
                                 QStringLiteral("details that its first pages contradict"));
            summary = QStringLiteral("%1 to check: %2.")
                          .arg(counted(items, QStringLiteral("item"), QStringLiteral("items")),
                               parts.join(QStringLiteral("; ")));
        }
    }
    evidence_summary_->setText(summary);
    // Needs a PDF, a record that could be read and no check under way.
    check_button_->setEnabled(!checking_ && has_pdf_ && evidence_problem_.isEmpty());

    const QStringList checks = _evidence_checks();
    QStringList lines;
    for (const QString& c : checks) lines << u'\u26A0' + QStringLiteral(" ") + c;
    evidence_checks_->setText(lines.join(u'\n'));
    evidence_checks_->setVisible(!lines.isEmpty());

    // A running check does not empty evidence_, so the statements of the last read stay on screen
    // until _load_evidence replaces them.
    if (!evidence_) return;
    for (const evidence::StatementEvidence& s : evidence_->statements) {
        QVBoxLayout* column = field_layouts_.value(s.field);
        // A field whose row was left out has no layout here. Its statements are not drawn, though
        // the totals in the summary still include them.
        if (!column) continue;
        auto* label = new QLabel(column->parentWidget());
        label->setObjectName(QStringLiteral("evidenceStatement"));
        // Read back by _statement_texts to find the labels of one field.
        label->setProperty("field", s.field);
        label->setProperty("supported", s.supported());
        // Rich text so that the verdict and the matched words stand out; every text in it is
        // escaped, so the PDF's and the AI's texts show as written.
        label->setTextFormat(Qt::RichText);
        label->setText(_statement_html(s));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Its height follows its width: as tall as its lines, not as its unwrapped hint.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
        column->addWidget(label);
        label->show();  // at once also in a dialog already shown
        statement_widgets_.append(label);
    }
}

// Each change of the checking state goes through here. The flags are set before _show_evidence
// because it reads checking_ for the summary and the button. The bar goes back to busy, as an
// earlier check may have left it at its final range and value.
void ArticleDetailsDialog::_set_checking(bool on, bool own)
{
    checking_ = on;
    own_check_ = on && own;
    progress_->setVisible(on);
    progress_->setRange(0, 0);
    cancel_button_->setVisible(on && own);
    _show_evidence();
}

// Only asks for the stop: the worker sees the flag when it next polls it, and checking_ stays set
// until the watcher reports the end. The button is disabled meanwhile and enabled again by that
// handler.
void ArticleDetailsDialog::_cancel_check()
{
    if (cancel_) cancel_->store(true);
    cancel_button_->setEnabled(false);
}

void ArticleDetailsDialog::_check_evidence()
{
    if (id_ <= 0 || checking_) return;
    // Each check gets a flag of its own, so a cancel of the previous one cannot stop this one.
    cancel_ = std::make_shared<std::atomic_bool>(false);
    // The worker gets copies of the flag and the id rather than this, because the dialog may be
    // closed while it runs.
    const std::shared_ptr<std::atomic_bool> cancel = cancel_;
    const qint64 id = id_;
    auto* watcher = new QFutureWatcher<evidence_background::Result>(this);
    connect(watcher, &QFutureWatcherBase::progressRangeChanged, progress_, &QProgressBar::setRange);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, progress_, &QProgressBar::setValue);
    // With this as the context object, the handler runs in the dialog's thread and may touch its
    // widgets.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher]() {
        watcher->deleteLater();
        // A run that ended without adding a result, for instance by an exception, has nothing to
        // fetch. It is treated as failed with an empty message, which then reads "an unknown error
        // occurred."
        const evidence_background::Result result = watcher->future().resultCount() > 0
                                                       ? watcher->result()
                                                       : evidence_background::Result{evidence_background::Outcome::failed, 0, {}};
        cancel_button_->setEnabled(true);
        // Done before any message box opens, since a box runs its own event loop and the dialog
        // behind it should already show the check as ended.
        _set_checking(false, false);
        const QString title = QStringLiteral("Check evidence");
        switch (result.outcome) {
            case evidence_background::Outcome::stored:
            case evidence_background::Outcome::current:
                _load_evidence();
                _show_evidence();
                break;
            // Nothing needs reading again: _set_checking has already redrawn the evidence held
            // from before.
            case evidence_background::Outcome::stopped:
                break;
            case evidence_background::Outcome::no_model:
                dialogs::information(this, title,
                                     QStringLiteral("The sentence-embedding model is not on this computer. "
                                                    "\u201CRecommend Citation(s)\u201D offers to download it; "
                                                    "the evidence can be checked once it is there."));
                break;
            // Reads the record again so that the summary and the check button follow what it holds
            // now.
            case evidence_background::Outcome::skipped:
                _load_evidence();
                _show_evidence();
                dialogs::information(this, title,
                                     QStringLiteral("This article has no stored PDF to check its fields against."));
                break;
            case evidence_background::Outcome::failed:
                dialogs::warning(this, title,
                                 QStringLiteral("The evidence could not be checked:\n%1")
                                     .arg(result.message.isEmpty() ? QStringLiteral("an unknown error occurred.")
                                                                   : result.message));
                break;
        }
    });
    // Set before the worker starts, so that the started signal for this same check finds checking_
    // true and is ignored. The watcher's connections are likewise made before setFuture, so that
    // no early progress or finish is lost.
    _set_checking(true, true);
    watcher->setFuture(QtConcurrent::run([id, cancel](QPromise<evidence_background::Result>& promise) {
        // The check polls the first callback to learn whether to stop and calls the second with
        // its progress: 3 of 12 becomes a range of 0 to 12 with the value 3, which the watcher
        // passes on to the bar.
        promise.addResult(evidence_background::check_record(
            id, true, [cancel] { return cancel->load(); },
            [&promise](int done, int total) {
                promise.setProgressRange(0, total);
                promise.setProgressValue(done);
            }));
    }));
}

void ArticleDetailsDialog::_on_check_started(qint64 id)
{
    // Signals come for every article, so others are passed over, as is a check already being
    // shown.
    if (id != id_ || checking_) return;
    _set_checking(true, false);
}

void ArticleDetailsDialog::_on_check_finished(qint64 id, int, int)
{
    // The watcher's handler deals with the end of our own check. If this signal arrives after that
    // handler has cleared own_check_, the evidence is simply read once more. It is also read when
    // no start was seen, so results stored meanwhile still appear.
    if (id != id_ || own_check_) return;
    if (checking_) _set_checking(false, false);
    _load_evidence();
    _show_evidence();
}

void ArticleDetailsDialog::_on_print()
{
    if (!on_print_) return;
    // A handler that throws leaves the dialog open, with the error in the log.
    guarded("Print handler failed: %s", [this]() { on_print_(); });
}

void ArticleDetailsDialog::_on_open_notes()
{
    if (!on_open_notes_) return;
    // Hands over the dialog itself, so that a notes window can take it as its parent.
    guarded("Open notes handler failed: %s", [this]() { on_open_notes_(this); });
}

void ArticleDetailsDialog::_place()
{
    try {
        QWidget* over = parentWidget();
        if (over && over->isVisible()) {
            // The area is in screen coordinates, as move() needs for a top-level window. A parent
            // of 1200 by 800 at (100, 50) has its centre at (699, 449), so a dialog of 1000 by 620
            // goes to (199, 139).
            const QRect area(over->mapToGlobal(QPoint(0, 0)), over->size());
            move(area.center() - QPoint(width() / 2, height() / 2));
        } else {
            // There is no window handle until the native window exists, and the primary screen is
            // used in that case.
            QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
            if (!screen) screen = QGuiApplication::primaryScreen();
            if (!screen) return;
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        // A parent partly off the screen, or a small screen, must not push the dialog off it.
        overlay_helper::keep_inside_available(this, over);
    } catch (...) {
        // Placement is a nicety; the platform's position will do.
    }
}
