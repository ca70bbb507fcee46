#include "ui/article_import.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/db_handler.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "modules/pdf_handler.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"
#include "widgets/file_dialog_helper.h"
#include "widgets/window_context.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>

#include <exception>

namespace article_import {

namespace {

const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");
const QString UPLOAD_CAPTION = QStringLiteral("Select article to Upload");

// Closes the progress dialog on every way out of the import, errors included.
struct ProgressGuard {
    QProgressDialog* dialog;
    ~ProgressGuard()
    {
        if (dialog) {
            dialog->cancel();
            dialog->close();
            dialog->deleteLater();
        }
    }
};

QProgressDialog* make_progress(QWidget* parent)
{
    auto* progress = new QProgressDialog(QStringLiteral("Reading article…"), QString(), 0, 100, parent);
    auto* bar = new QProgressBar(progress);
    bar->setTextVisible(false);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: transparent; min-height: 2px; max-height: 2px; }\n"
                       "QProgressBar::chunk { background-color: #F39C12; width: 1px; }"));
    progress->setBar(bar);
    progress->setCancelButton(nullptr);
    progress->setRange(0, 100);
    progress->setWindowTitle(QStringLiteral("Processing"));
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    progress->show();
    QApplication::processEvents();
    return progress;
}

// The chosen file from the import's own file dialog, with `last_open_dir` updated; empty when
// cancelled.
QString choose_pdf_to_upload(WindowContext& context)
{
    const QString path =
        dialogs::get_open_file_name(context.parent_widget(), UPLOAD_CAPTION, _start_folder(context), PDF_FILTER);
    if (path.isEmpty()) return {};
    context.settings().setValue(config::SETTINGS_KEY_LAST_OPEN_DIR, QFileInfo(path).absolutePath());
    context.settings().sync();
    return path;
}

QString model_of(const WindowContext& context)
{
    const QString model = context.current_model();
    return model.isEmpty() ? ai_handler::DEFAULT_MODEL : model;
}

// The key check is a network round trip of up to 15 s: it runs on a worker while the window
// keeps painting, with input held back and the wait cursor up.
void validate_key(const QString& model)
{
    const event_wait::WaitCursor wait;
    event_wait::run_on_one_worker([model]() { return ai_handler::validate_openai_key(model); });
}

}  // namespace

void _stage(QProgressDialog& progress, const QString& label, int value, int pause_ms)
{
    progress.setLabelText(label);
    if (value >= 0 && progress.maximum() != 0) progress.setValue(value);
    QApplication::processEvents();
    if (test_seams::import_stage_observer) test_seams::import_stage_observer(progress);
    event_wait::wait_processing_events(pause_ms);
}

QString _start_folder(WindowContext& context)
{
    const QString stored = context.settings().value(config::SETTINGS_KEY_LAST_OPEN_DIR).toString();
    if (!stored.isEmpty() && QFileInfo(stored).isDir()) return stored;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

FieldMap _record_fields(const FieldMap& article_data)
{
    FieldMap out;
    for (const auto& [key, value] : article_data)
        if (REVIEW_FIELD_KEYS.contains(key) || key == u"flagged") out.append({key, value});
    if (!out.contains(QStringLiteral("flagged"))) out.append({QStringLiteral("flagged"), QVariant(false)});
    return out;
}

bool _same_bytes_stored(const QString& digest)
{
    if (db_handler::get_review_by_sha256(digest)) return true;
    // Older records hold their PDF in the row itself.
    for (const auto& [id, legacy] : db_handler::get_legacy_blob_digests())
        if (legacy == digest) return true;
    return false;
}

void upload_new_pdf_with_ai(const Host& host)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();

    // The key first, before the user picks anything.
    try {
        validate_key(model_of(context));
    } catch (const ai_handler::OpenAIAuthError&) {
        host.show_api_key_invalid_dialog();
        return;
    }

    const QString path = choose_pdf_to_upload(context);
    if (path.isEmpty()) return;

    // Duplicates are refused before anything is extracted or sent: same bytes, same title, same
    // DOI inside a stored reference.
    const QString digest = db_handler::_hash_file(path);
    if (_same_bytes_stored(digest)) {
        dialogs::warning(window, QStringLiteral("Duplicate Article"),
                         QStringLiteral("This exact article is already in your library."));
        return;
    }

    const QString title = pdf_handler::extract_title_from_pdf(path);
    if (!title.isEmpty() && db_handler::get_review_by_title(title)) {
        dialogs::warning(window, QStringLiteral("Duplicate Article"),
                         QStringLiteral("An article with the title '%1' already exists.").arg(title));
        return;
    }

    const QString doi = pdf_handler::extract_doi_from_text(pdf_handler::extract_text_first_pages(path, 2));
    if (!doi.isEmpty()) {
        const QString probe = doi.toLower().trimmed();
        for (const JournalReview& r : db_handler::get_all_reviews()) {
            if (r.reference.toLower().contains(probe)) {
                dialogs::warning(window, QStringLiteral("Duplicate DOI"),
                                 QStringLiteral("This DOI already exists in your library:\n") + doi);
                return;
            }
        }
    }

    ProgressGuard guard{make_progress(window)};
    QProgressDialog& progress = *guard.dialog;
    _stage(progress, QStringLiteral("Reading article…"), 10, test_seams::import_stage_pause_ms);
    _stage(progress, QStringLiteral("Processing article…"), 25, test_seams::import_stage_pause_ms);
    _stage(progress, QStringLiteral("Extracting text from the article…"), 40, test_seams::import_stage_pause_ms);

    // Pages without a text layer still join with line breaks: white space alone is no text.
    const QString full_text = pdf_handler::extract_text_from_pdf(path);
    if (full_text.trimmed().isEmpty()) {
        dialogs::warning(window, QStringLiteral("Error"),
                         QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only."));
        return;
    }

    _stage(progress, QStringLiteral("Analysing article…"), -1, test_seams::import_stage_pause_ms);
    progress.setRange(0, 0);
    QApplication::processEvents();

    // The model is read again: the settings may have changed it while the stages ran. The
    // extraction runs on a worker of its own; the progress dialog keeps animating meanwhile.
    const QString model = model_of(context);
    ai_handler::ArticleData data;
    try {
        data = event_wait::run_on_one_worker(
                   [full_text, model]() { return ai_handler::analyze_text_with_gpt(full_text, model); }, event_wait::POLL_MS)
                   .first;
    } catch (const ai_handler::OpenAIAuthError&) {
        // Cancelled first: the key dialog may open the settings, which must not sit under it.
        progress.cancel();
        host.show_api_key_invalid_dialog();
        return;
    }

    progress.setRange(0, 100);
    if (data.isEmpty() || data.text(QStringLiteral("title")).trimmed().isEmpty()) {
        logging::warning(QStringLiteral("The analysis of %1 gave no usable fields").arg(QFileInfo(path).fileName()));
        dialogs::message(window, QMessageBox::Warning, QStringLiteral("Review could not be completed"),
                         QStringLiteral("The article could not be analysed reliably.\n"
                                        "Please run 'Review Article' again or select another article."),
                         {{QStringLiteral("Close"), QMessageBox::AcceptRole}});
        progress.cancel();
        return;
    }

    // Only the record's columns go to the store: models often echo extra keys.
    _stage(progress, QStringLiteral("Post-processing metadata…"), 70, test_seams::import_stage_pause_ms);
    const FieldMap record = _record_fields(data);
    _stage(progress, QStringLiteral("Saving to database…"), 90, test_seams::import_stage_pause_ms);
    if (!db_handler::save_review_and_attach(record, path)) {
        dialogs::warning(window, QStringLiteral("Error"), QStringLiteral("Could not save the article."));
        progress.cancel();
        return;
    }

    context.reload();
    if (host.reveal_article) {
        if (const auto stored = db_handler::get_review_by_sha256(digest)) host.reveal_article(stored->id);
    }
    host.show_article_details(record.without({QStringLiteral("pdf_data")}));

    progress.setLabelText(QStringLiteral("Process complete!"));
    progress.setValue(100);
    if (test_seams::import_stage_observer) test_seams::import_stage_observer(progress);
    context.set_status(QStringLiteral("Article '%1' added successfully.").arg(record.text(QStringLiteral("title"))));
}

void replace_pdf_for_selected_record(const Host& host)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();
    const auto article = context.current_article();
    if (!article) {
        dialogs::warning(window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
        return;
    }
    const bool had_pdf = !article->pdf_path.isEmpty() || !article->pdf_data.isEmpty();
    if (had_pdf) {
        const auto answer = dialogs::question(
            window, QStringLiteral("Replace PDF"),
            QStringLiteral("A PDF is already attached to '%1'. Do you want to replace it?").arg(article->title),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    const QString path = file_dialog_helper::get_file_dialog(window, QStringLiteral("Select PDF to Replace"), PDF_FILTER);
    if (path.isEmpty()) return;
    const bool attached = db_handler::attach_pdf_to_record(article->id, path);
    // The reload sets a status line of its own: it comes first, so the outcome stays readable.
    context.reload();
    if (attached) {
        context.set_status(QStringLiteral("PDF for '%1' has been replaced.").arg(article->title));
        dialogs::information(window, QStringLiteral("Success"), QStringLiteral("The PDF has been successfully replaced."));
    } else {
        // The store has logged why; say plainly that nothing changed.
        dialogs::warning(window, QStringLiteral("Replace PDF"),
                         had_pdf ? QStringLiteral("The PDF could not be attached. The article keeps its previous PDF.")
                                 : QStringLiteral("The PDF could not be attached."));
    }
}

void upload_pdf(const Host& host)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();
    const auto article = context.current_article();
    if (!article) {
        dialogs::warning(window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
        return;
    }
    const QString path = choose_pdf_to_upload(context);
    if (path.isEmpty()) return;
    const bool attached = db_handler::attach_pdf_to_record(article->id, path);
    context.reload();
    if (attached) {
        context.set_status(QStringLiteral("PDF attached to Record ID %1.").arg(article->id));
        dialogs::information(window, QStringLiteral("Upload Successful"),
                             QStringLiteral("Article has been stored in the database."));
    } else {
        dialogs::warning(window, QStringLiteral("Attach PDF"), QStringLiteral("The PDF could not be attached."));
    }
}

}  // namespace article_import
