/*
 * Turns an article's field map into a small HTML document and sends it to a printer the user
 * picks. Control enters at print_article_details, which sets up the printer, asks for consent
 * through the print dialog or a replacement function, then builds the HTML and prints it on a
 * worker behind a busy box. One text conversion decides both which fields reach the page and how
 * many the log counts. The replacement function is the state kept between calls, so it has to be
 * set before printing starts.
 */
#include "widgets/print_handler.h"

#include "modules/event_wait.h"
#include "modules/logging.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPageLayout>
#include <QtGui/QTextDocument>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QProgressDialog>

#include <memory>

namespace print_handler {

namespace {

// Hands out a reference to one shared function object, so the setter assigns through it and
// print_article_details reads it. It starts empty, which tests as false and selects the real print
// dialog.
PrintDialogRunner& dialog_runner()
{
    static PrintDialogRunner runner;
    return runner;
}

// The value's text form, or empty when the value counts as empty (absent, empty, false, zero).
QString printable(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) return {};
    // The type decides what counts as empty: a number 0 or a false gives no text, so a year stored
    // as the integer 0 is left out, while the string "0" takes the default branch and is printed.
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("True") : QString();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong() == 0 ? QString() : QString::number(value.toLongLong());
        case QMetaType::Double:
            return value.toDouble() == 0.0 ? QString() : value.toString();
        default:
            return value.toString();
    }
}

QString escape(const QString& text)
{
    QString out = text.toHtmlEscaped();  // & < > "
    // The apostrophe is replaced after the other characters; done earlier, the ampersand of its
    // entity would itself be escaped and show up on the page.
    out.replace(u'\'', QStringLiteral("&#x27;"));
    return out;
}

}  // namespace

// A linear search of the fixed table comes first, since rules alone could not give a label such as
// "Theories & Frameworks". Any other key is converted: "sample_size" becomes "Sample Size", and
// "2nd_author" becomes "2Nd Author", because a digit leaves word_start set.
QString _label_for(const QString& key)
{
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("authors"), QStringLiteral("Authors")},
        {QStringLiteral("year"), QStringLiteral("Year")},
        {QStringLiteral("journal"), QStringLiteral("Journal")},
        {QStringLiteral("reference"), QStringLiteral("Reference")},
        {QStringLiteral("summary"), QStringLiteral("Summary")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Identified Research Gaps")},
        {QStringLiteral("research_problem"), QStringLiteral("Research Problem")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Theories & Frameworks")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Key Constructs & Concepts")},
        {QStringLiteral("methodology"), QStringLiteral("Methodology")},
        {QStringLiteral("key_findings"), QStringLiteral("Key Findings")},
    };
    for (const auto& [k, label] : labels)
        if (k == key) return label;
    // Underscores become blanks; a letter after a non-letter starts a word (upper case), the
    // other letters are lower case.
    QString out;
    out.reserve(key.size());
    bool word_start = true;
    QString words = key;
    words.replace(u'_', u' ');
    for (const QChar c : words) {
        if (c.isLetter()) {
            out += word_start ? c.toUpper() : c.toLower();
            word_start = false;
        } else {
            out += c;
            word_start = true;
        }
    }
    return out;
}

// Fields appear in the order the map yields them, and those without text leave no heading behind.
// Both label and value are escaped, so a "<" in a record is printed as a character and not read as
// a tag.
QString _build_html(const FieldMap& article_data)
{
    QString html = QStringLiteral(
        "<html><head><meta charset=\"utf-8\"><style>"
        "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;"
        " font-size: 12pt; margin: 20px; }"
        "h1 { text-align: center; margin-top: 0; }"
        ".field { margin-bottom: 10px; }"
        ".heading { font-weight: bold; }"
        "</style></head><body><h1>Article Details</h1>");
    // The rich-text reader takes a lone CR, NEL, VT, FF, U+2028 and the file, group and record
    // separators for blanks: every line break of any kind (CR LF as one) is written as a break.
    static const QRegularExpression line_break(
        QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]"));
    for (const auto& [key, value] : article_data) {
        const QString text = printable(value);
        if (text.isEmpty()) continue;
        QString escaped = escape(text);
        // Breaks go in after escaping, otherwise the inserted tags would be printed as text. The
        // pattern tries CR LF first, so "a\r\nb" gets one break and not two.
        escaped.replace(line_break, QStringLiteral("<br>"));
        html += QStringLiteral("<div class=\"field\"><span class=\"heading\">") + escape(_label_for(key)) +
                QStringLiteral(":</span> <span class=\"value\">") + escaped + QStringLiteral("</span></div>");
    }
    html += QStringLiteral("</body></html>");
    return html;
}

bool print_article_details(QWidget* parent, const FieldMap& article_data)
{
    try {
        // The printer is created before the dialog and the worker that use it by pointer or
        // reference, and outlives both.
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPageLayout layout = printer->pageLayout();
        layout.setMargins(QMarginsF(12, 12, 12, 12));
        printer->setPageLayout(layout);

        bool accepted = false;
        if (dialog_runner()) {
            accepted = dialog_runner()(*printer, parent);
        } else {
            QPrintDialog dialog(printer.get(), parent);
            accepted = dialog.exec() == QDialog::Accepted;
        }
        if (!accepted) {
            logging::info(QStringLiteral("Print cancelled by user"));
            return false;
        }

        // Laying out and painting long fields takes seconds: it runs on a worker (text layout and
        // the printer's paint engine need no GUI thread) while a busy box shows and the window
        // keeps painting.
        QProgressDialog busy(QStringLiteral("Printing…"), QString(), 0, 0, parent);
        busy.setWindowTitle(QStringLiteral("Printing"));
        busy.setObjectName(QStringLiteral("print_progress"));
        busy.setWindowModality(Qt::ApplicationModal);
        // No cancel button is offered, as nothing here could stop a print job once the worker has
        // started on it.
        busy.setCancelButton(nullptr);
        busy.setMinimumDuration(0);
        busy.show();
        const event_wait::WaitCursor cursor;
        const QString html = _build_html(article_data);
        QPrinter* target = printer.get();
        // The lambda borrows the HTML by reference and the printer by raw pointer, so both must
        // stay alive until this call has returned. The text document is created inside the lambda
        // and so belongs to the worker's thread.
        event_wait::run_on_one_worker([&html, target]() {
            QTextDocument document;
            document.setHtml(html);
            document.print(target);
        });
        busy.hide();

        int populated = 0;
        // Counting uses the same test as _build_html, so the logged number equals the fields
        // written: 12 entries with one blank give 11.
        for (const auto& entry : article_data)
            if (!printable(entry.second).isEmpty()) ++populated;
        logging::info(logging::fmt("Printed article details (%s populated fields)", populated));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to print article details"), e);
        return false;
    }
}

void _set_print_dialog_runner(PrintDialogRunner runner)
{
    dialog_runner() = std::move(runner);
}

}  // namespace print_handler
