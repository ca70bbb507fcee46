/*
 * Takes a passage from an editable area, has it paraphrased and puts the answer in a read-only
 * area below. The buttons' enabled state doubles as the record of whether a result exists: it is
 * read before a request and put back after a cancelled one. The last passage that was paraphrased
 * successfully is kept, and trying again puts it back in the input area and goes through the
 * ordinary run. The install function adds the menu action that opens a new dialog with the model
 * current at that moment.
 */
#include "ui/paraphrase_tool_dialog.h"

#include "modules/ai_client.h"
#include "modules/logging.h"
#include "ui/notes_editor.h"
#include "ui/paraphrase_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

// A blank or all-space model name falls back to the default, so model_ is not left blank by such
// an argument.
ParaphraseToolDialog::ParaphraseToolDialog(QWidget* parent, const QString& model)
    : QDialog(parent), model_(model.trimmed().isEmpty() ? ai_handler::DEFAULT_MODEL : model.trimmed())
{
    setWindowTitle(QStringLiteral("Quenmira — Paraphrase Tool"));
    resize(800, 600);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Paste your text below to paraphrase:"), this));
    // Pasted web pages keep their formatting, but fetch nothing and run nothing.
    input_ = new OfflineTextEdit(this);
    input_->setPlaceholderText(QStringLiteral("Paste or write text here…"));
    layout->addWidget(input_, 1);

    auto* row = new QHBoxLayout;
    paraphrase_button_ = new QPushButton(QStringLiteral("Paraphrase"), this);
    try_again_button_ = new QPushButton(QStringLiteral("Try Again"), this);
    copy_button_ = new QPushButton(QStringLiteral("Copy Result"), this);
    for (QPushButton* b : {paraphrase_button_, try_again_button_, copy_button_}) {
        b->setAutoDefault(false);
        b->setMinimumSize(112, 30);
        row->addWidget(b);
    }
    row->addStretch(1);
    // Nothing to repeat or copy exists yet. run_paraphrase() later reads the copy button's state
    // as "there is a result", so it must start disabled.
    try_again_button_->setEnabled(false);
    copy_button_->setEnabled(false);
    layout->addLayout(row);
    connect(paraphrase_button_, &QPushButton::clicked, this, &ParaphraseToolDialog::run_paraphrase);
    connect(try_again_button_, &QPushButton::clicked, this, &ParaphraseToolDialog::try_again);
    connect(copy_button_, &QPushButton::clicked, this, &ParaphraseToolDialog::copy_result);

    layout->addWidget(new QLabel(QStringLiteral("Paraphrased Result:"), this));
    result_ = new QTextEdit(this);
    result_->setReadOnly(true);
    QFont font = result_->font();
    font.setPointSize(11);
    result_->setFont(font);
    layout->addWidget(result_, 1);
}

void ParaphraseToolDialog::run_paraphrase()
{
    // Input that holds nothing but blanks and pasted images comes out empty here and stops at the
    // warning, before any request is made.
    const QString text = paraphrase_dialog::passage_text(input_->toPlainText());
    if (text.isEmpty()) {
        dialogs::warning(this, QStringLiteral("No text"), QStringLiteral("Please enter or paste some text to paraphrase."));
        return;
    }
    // The placeholder is never something to copy: a cancelled request leaves the result area and
    // the buttons as they were, a failed one empties the area.
    const QString previous = result_->toPlainText();
    // Must be read before the next line disables the buttons, or restore() would always find that
    // there was no result.
    const bool had_result = copy_button_->isEnabled();
    for (QPushButton* b : {paraphrase_button_, try_again_button_, copy_button_}) b->setEnabled(false);
    // Captures locals by reference, so it may be used only within this call.
    const auto restore = [&]() {
        result_->setPlainText(previous);
        paraphrase_button_->setEnabled(true);
        try_again_button_->setEnabled(had_result);
        copy_button_->setEnabled(had_result);
    };
    result_->setPlainText(QStringLiteral("Thinking…"));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QString result;
    try {
        result = paraphrase_dialog::paraphrase_in_background(text, model_, this);
    } catch (const ai_handler::RequestCancelled&) {
        restore();
        logging::info(logging::fmt("Paraphrasing cancelled (model=%s)", model_));
        return;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Paraphrasing failed (model=%s)", model_), e);
        restore();
        // restore() has just put the old text back along with the buttons; clearing afterwards
        // removes that text and leaves the button states alone.
        result_->clear();
        dialogs::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Paraphrasing failed:\n") + QString::fromUtf8(e.what()));
        return;
    }
    result_->setPlainText(result);
    paraphrase_button_->setEnabled(true);
    try_again_button_->setEnabled(true);
    copy_button_->setEnabled(true);
    // Set only after success, so Try Again repeats the last passage that gave a result, not one
    // that failed or was cancelled.
    last_input_ = text;
    logging::info(QStringLiteral("Paraphrase succeeded (model=%1, chars=%2)").arg(model_).arg(result.size()));
}

// Replaces whatever the user has typed since the last success, then runs as if Paraphrase had been
// pressed.
void ParaphraseToolDialog::try_again()
{
    if (last_input_.isEmpty()) return;
    input_->setPlainText(last_input_);
    run_paraphrase();
}

void ParaphraseToolDialog::copy_result()
{
    const QString text = result_->toPlainText();
    // A blank result leaves the clipboard as it was and shows no message.
    if (text.trimmed().isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
    logging::info(QStringLiteral("Copied paraphrase result to clipboard."));
    dialogs::information(this, QStringLiteral("Copied"), QStringLiteral("Paraphrased text copied to clipboard."));
}

namespace paraphrase_tool_dialog {

// The click handler keeps a reference to the context, which must therefore outlive the connection.
// That connection ends at the latest with the parent widget.
void install(WindowContext& context)
{
    QAction* action = context.add_top_level_action(QStringLiteral("Paraphrase"), context.tools_menu()->menuAction());
    QObject::connect(action, &QAction::triggered, context.parent_widget(), [&context]() {
        QWidget* owner = context.parent_widget();
        // Each click makes another dialog, so several can be open with different models. A later
        // change of model does not reach a dialog already made.
        auto* dialog = new ParaphraseToolDialog(owner, context.current_model());
        overlay_helper::DialogOptions options;
        options.overlay_mode = context.overlay_mode();
        overlay_helper::show_dialog(owner, dialog, options);
    });
}

}  // namespace paraphrase_tool_dialog
