/*
 * Sends a passage to the paraphrasing service and shows the answer in a dialog that can copy,
 * print, save or replace it. The free functions choose the model, tidy the passage and run the
 * request on a worker; other windows can call them without the dialog. The dialog keeps the
 * original passage apart from the result on display, so each retry starts from the original and
 * not from an earlier paraphrase. A retry disables the action buttons, shows a placeholder, then
 * ends with a new result or the former one before the buttons come back.
 */
#include "ui/paraphrase_dialog.h"

#include "modules/ai_handler.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "widgets/ai_wait.h"
#include "widgets/dialogs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace paraphrase_dialog {

// QObject::property() gives an invalid value where the property is missing, so the walk just goes
// on to the next parent. With "  " on the dialog and " m " on its parent, the answer is "m"; a
// null start gives the fallback at once.
QString model_from_parents(const QObject* start, const QString& fallback)
{
    for (const QObject* o = start; o; o = o->parent()) {
        const QVariant value = o->property("current_gpt_model");
        if (value.isValid() && !value.toString().trimmed().isEmpty()) return value.toString().trimmed();
    }
    return fallback;
}

QString passage_text(const QString& text)
{
    // Works on a copy because remove() changes the string in place. Removal comes before trimming,
    // so the blank left beside an image goes too: an image, a space and "text" become "text".
    return QString(text).remove(QChar::ObjectReplacementCharacter).trimmed();
}

QString paraphrase_in_background(const QString& text, const QString& model, QWidget* parent)
{
    const QString passage = passage_text(text);
    // The passage and the model are captured by value, since the lambda runs on another thread and
    // must not depend on the caller's references.
    return ai_wait::run(parent, QStringLiteral("Paraphrasing…"),
                        [passage, model]() { return ai_handler::paraphrase_text_with_gpt(passage, model); });
}

}  // namespace paraphrase_dialog

namespace {

const QString THINKING = QStringLiteral("Thinking…");

// Rethrowing is the way to reach the type and message behind an exception_ptr. The pointer must
// not be null, so call this with a caught exception.
QString error_text(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

ParaphraseDialog::ParaphraseDialog(const QString& paraphrase_text, QWidget* parent)
    : QDialog(parent),
      text_(paraphrase_text),
      model_(paraphrase_dialog::model_from_parents(parent, ai_handler::DEFAULT_MODEL))
{
    setWindowTitle(QStringLiteral("Paraphrase Result"));
    resize(800, 600);

    auto* layout = new QVBoxLayout(this);
    result_ = new QTextEdit(this);
    result_->setReadOnly(true);
    result_->setAcceptRichText(true);
    QFont font = result_->font();
    font.setPointSize(11);
    result_->setFont(font);
    layout->addWidget(result_, 1);

    auto* row = new QHBoxLayout;
    const auto add = [this, row](const QString& text, void (ParaphraseDialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        if (slot != &ParaphraseDialog::accept) actions_.append(b);
        // Push buttons in a QDialog are auto-default, and Enter would press one of them; this
        // turns that off.
        b->setAutoDefault(false);
        b->setMinimumHeight(30);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
    };
    add(QStringLiteral("Copy"), &ParaphraseDialog::copy_result);
    add(QStringLiteral("Print"), &ParaphraseDialog::print_result);
    add(QStringLiteral("Save…"), &ParaphraseDialog::save_result);
    add(QStringLiteral("Try Again"), &ParaphraseDialog::try_again);
    add(QStringLiteral("Close"), &ParaphraseDialog::accept);
    layout->addLayout(row);

    show_result(text_);
}

// Remembers the plain text as well as showing it, because try_again() needs it to put the result
// back after a cancel or an error.
void ParaphraseDialog::show_result(const QString& text)
{
    shown_ = text;
    // The model's text is prose, not markup: "p < .05" must stay as written.
    result_->setHtml(QStringLiteral("<i>") + text.toHtmlEscaped() + QStringLiteral("</i>"));
}

void ParaphraseDialog::copy_result()
{
    QGuiApplication::clipboard()->setText(result_->toPlainText());
    logging::info(QStringLiteral("Paraphrase copied to clipboard."));
    dialogs::information(this, QStringLiteral("Copied"), QStringLiteral("Paraphrase copied to clipboard."));
}

void ParaphraseDialog::print_result()
{
    try {
        // The printer is declared before the dialog that holds a pointer to it, so it is destroyed
        // after it. Cancelling the print dialog leaves quietly, with no log line or message.
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted) return;
        result_->document()->print(&printer);
        logging::info(QStringLiteral("Paraphrase sent to printer."));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Printing failed."), e);
        dialogs::warning(this, QStringLiteral("Print Failed"), QStringLiteral("Unable to print the paraphrase."));
    }
}

void ParaphraseDialog::save_result()
{
    const QString path = dialogs::get_save_file_name(this, QStringLiteral("Save Paraphrase"), QString(),
                                                     QStringLiteral("Text Files (*.txt);;HTML (*.html)"));
    if (path.isEmpty()) return;
    // The typed ending decides the format, not the filter picked in the dialog: "note.HTML" is
    // written as HTML, while "note.txt" and a bare "note" get plain text.
    const bool html = path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive);
    const QByteArray bytes = (html ? result_->toHtml() : result_->toPlainText()).toUtf8();
    QString error;
    if (!file_writer::write_file_atomically(path, bytes, &error)) {
        logging::error(QStringLiteral("Failed to save paraphrase to file.") + QStringLiteral("\n") + error);
        dialogs::warning(this, QStringLiteral("Save Failed"), QStringLiteral("Could not save file:\n") + error);
        return;
    }
    logging::info(logging::fmt("Paraphrase saved to file: %s", path));
    dialogs::information(this, QStringLiteral("Saved"), QStringLiteral("Paraphrase saved to:\n") + path);
}

void ParaphraseDialog::try_again()
{
    if (text_.trimmed().isEmpty()) {
        dialogs::warning(this, QStringLiteral("No text"), QStringLiteral("No original text available to paraphrase again."));
        return;
    }
    // The placeholder is never something to copy, print or save; whatever happens, the area
    // ends with a result: the new one, or the one it had before.
    const QString previous = shown_;
    // The buttons go off before events are processed, and user input is held back during that
    // call, so the placeholder can be painted without a click starting a second action.
    set_actions_enabled(false);
    result_->setPlainText(THINKING);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    try {
        const QString again = paraphrase_dialog::paraphrase_in_background(text_, model_, this);
        show_result(again);
        logging::info(logging::fmt("Paraphrase retried successfully (model=%s).", model_));
    } catch (const ai_handler::RequestCancelled&) {
        show_result(previous);
        logging::info(QStringLiteral("Retry paraphrase cancelled."));
    } catch (...) {
        // The former result returns before the error box opens, so the box never stands over the
        // placeholder.
        show_result(previous);
        const QString message = error_text(std::current_exception());
        logging::error_with_trace(QStringLiteral("Retry paraphrase failed."), std::current_exception());
        dialogs::critical(this, QStringLiteral("Error"), QStringLiteral("Could not re-paraphrase:\n") + message);
    }
    // Success, cancel and failure all come through here, as each handler falls through instead of
    // returning.
    set_actions_enabled(true);
}

void ParaphraseDialog::set_actions_enabled(bool enabled)
{
    for (QPushButton* b : actions_) b->setEnabled(enabled);
}
