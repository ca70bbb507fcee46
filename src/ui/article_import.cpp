#include "ui/article_import.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/db_handler.h"
#include "modules/event_wait.h"
#include "modules/batch_import.h"
#include "modules/import_pipeline.h"
#include "modules/evidence_background.h"
#include "modules/recommendation_engine.h"
#include "ui/batch_import_window.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"
#include "widgets/file_dialog_helper.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>

#include <functional>

namespace article_import {

namespace {

const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");
const QString UPLOAD_CAPTION = QStringLiteral("Select article to Upload");

// Closes the progress dialog on every way out of the import, errors included.
struct ProgressGuard {
    QProgressDialog* dialog;
    ~ProgressGuard()
    {
        // cancel() hides the dialog even though closing by itself is turned off in make_progress.
        // Some exits have already cancelled it, and repeating that does no harm. Deletion is left
        // to the event loop, so events still under way can finish with the object.
        if (dialog) {
            dialog->cancel();
            dialog->close();
            dialog->deleteLater();
        }
    }
};

// Builds the dialog and shows it at once; the caller must see to its closing, which ProgressGuard
// does. There is no cancel button, so the user has no button for stopping a running import.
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
    // The import processes events while it runs. Application modality keeps clicks from reaching
    // the library window in between, where they could start another action.
    progress->setWindowModality(Qt::ApplicationModal);
    // Without these two, reaching the maximum would reset and hide the dialog, and the final
    // "Process complete!" at 100 would not stay up.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Zero replaces Qt's default delay of four seconds before a progress dialog appears.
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
    // Saved as soon as a file is chosen, so the folder is remembered even if the import fails
    // later. A cancelled dialog leaves the earlier folder in place.
    context.settings().setValue(config::SETTINGS_KEY_LAST_OPEN_DIR, QFileInfo(path).absolutePath());
    context.settings().sync();
    return path;
}

// The files chosen in the import's file dialog, which takes several at once, with
// `last_open_dir` updated; empty when cancelled.
QStringList choose_pdfs_to_upload(WindowContext& context)
{
    const QStringList paths =
        dialogs::get_open_file_names(context.parent_widget(), UPLOAD_CAPTION, _start_folder(context), PDF_FILTER);
    if (paths.isEmpty()) return {};
    context.settings().setValue(config::SETTINGS_KEY_LAST_OPEN_DIR, QFileInfo(paths.first()).absolutePath());
    context.settings().sync();
    return paths;
}

QString model_of(const WindowContext& context)
{
    const QString model = context.current_model();
    return model.isEmpty() ? ai_handler::DEFAULT_MODEL : model;
}

// The key check is a network round trip of up to 15 s: it runs on a worker while the window
// keeps painting, with input held back and the wait cursor up.
bool key_accepted(const QString& model)
{
    const event_wait::WaitCursor wait;
    return event_wait::run_on_one_worker([model]() { return import_pipeline::key_accepted(model); });
}

// The bar's value at each stage; the analysis keeps the extraction's value until it turns busy.
int bar_value(import_pipeline::Stage stage)
{
    switch (stage) {
    case import_pipeline::Stage::reading:
        return 10;
    case import_pipeline::Stage::processing:
        return 25;
    case import_pipeline::Stage::extracting:
        return 40;
    case import_pipeline::Stage::analysing:
        return -1;
    case import_pipeline::Stage::post_processing:
        return 70;
    case import_pipeline::Stage::saving:
        return 90;
    }
    return -1;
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

void upload_new_pdf_with_ai(const Host& host)
{
    using import_pipeline::Outcome;
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();

    // The key first, before the user picks anything.
    if (!key_accepted(model_of(context))) {
        host.show_api_key_invalid_dialog();
        return;
    }

    const QStringList chosen = choose_pdfs_to_upload(context);
    if (chosen.isEmpty()) return;
    if (chosen.size() > 1) {
        _start_batch(host, chosen);
        return;
    }
    const QString path = chosen.first();

    // The progress dialog appears with the first stage: the duplicate checks before it are
    // answered without one.
    ProgressGuard guard{nullptr};
    import_pipeline::Options options;
    options.on_stage = [&](import_pipeline::Stage stage, const QString& label) {
        if (!guard.dialog) guard.dialog = make_progress(window);
        _stage(*guard.dialog, label, bar_value(stage), test_seams::import_stage_pause_ms);
    };
    // Read again when the analysis begins: the settings may have changed the model meanwhile.
    options.model = [&context]() { return model_of(context); };
    // The analysis runs on a worker of its own; the progress dialog keeps animating meanwhile.
    options.run_analysis = [&guard](const std::function<FieldMap()>& job) {
        guard.dialog->setRange(0, 0);
        QApplication::processEvents();
        FieldMap data = event_wait::run_on_one_worker(job, event_wait::POLL_MS);
        guard.dialog->setRange(0, 100);
        return data;
    };
    const import_pipeline::Result result = import_pipeline::import_file(path, context.all_articles(), options);
    const import_pipeline::Notice notice = import_pipeline::notice(result);

    switch (result.outcome) {
    case Outcome::duplicate_bytes:
    case Outcome::duplicate_title:
    case Outcome::duplicate_doi:
    case Outcome::password_protected:
    case Outcome::unreadable:
    case Outcome::no_text:
        dialogs::warning(window, notice.title, notice.text);
        return;
    case Outcome::key_rejected:
        // Cancelled first: the key dialog may open the settings, which must not sit under it.
        guard.dialog->cancel();
        host.show_api_key_invalid_dialog();
        return;
    case Outcome::analysis_failed:
        dialogs::message(window, QMessageBox::Warning, notice.title, notice.text,
                         {{QStringLiteral("Close"), QMessageBox::AcceptRole}});
        guard.dialog->cancel();
        return;
    case Outcome::save_failed:
        dialogs::warning(window, notice.title, notice.text);
        guard.dialog->cancel();
        return;
    case Outcome::cancelled:
        return;
    case Outcome::imported:
        break;
    }

    QProgressDialog& progress = *guard.dialog;
    context.reload();
    // The new record's embedding is computed now, off the GUI thread, so the next ranking finds it.
    recommendation_engine::store_embedding_in_background(result.id);
    evidence_background::check_in_background(result.id);
    if (host.reveal_article) host.reveal_article(result.id);
    // The record is stored: its id comes first, as in the details of any stored article, so that
    // what the dialog hands on (a citation of the notes above all) names the record.
    FieldMap details{{QStringLiteral("id"), QVariant(result.id)}};
    details.append(result.fields.without({QStringLiteral("pdf_data"), QStringLiteral("id")}));
    host.show_article_details(details);

    progress.setLabelText(QStringLiteral("Process complete!"));
    progress.setValue(100);
    if (test_seams::import_stage_observer) test_seams::import_stage_observer(progress);
    context.set_status(QStringLiteral("Article '%1' added successfully.").arg(result.fields.text(QStringLiteral("title"))));
}

BatchImportWindow* _start_batch(const Host& host, const QStringList& paths, int skipped_files, int outside_links)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();
    // One batch at a time: a second would compete for the same requests and the same list of
    // files still to do.
    for (BatchImportWindow* open : window->findChildren<BatchImportWindow*>()) {
        if (!open->running()) continue;
        open->raise();
        open->activateWindow();
        dialogs::information(window, batch_import_window::WINDOW_TITLE,
                             QStringLiteral("A batch import is already running. Wait for it to end, or cancel it."));
        return nullptr;
    }
    BatchImportWindow::Hooks hooks;
    hooks.context = &context;
    hooks.reload = host.reload_keeping_view;
    hooks.key_dialog = host.show_api_key_invalid_dialog;
    auto* batch = new BatchImportWindow(paths, hooks, window, skipped_files, outside_links);
    batch->show();
    overlay_helper::keep_inside_available(batch, window);
    return batch;
}

void import_folder(const Host& host)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();
    if (!key_accepted(model_of(context))) {
        host.show_api_key_invalid_dialog();
        return;
    }
    const QString folder =
        dialogs::get_existing_directory(window, QStringLiteral("Select folder to import"), _start_folder(context));
    if (folder.isEmpty()) return;
    context.settings().setValue(config::SETTINGS_KEY_LAST_OPEN_DIR, folder);
    context.settings().sync();
    batch_import::FolderScan scan;
    {
        // A large tree takes a moment to walk: off the GUI thread.
        const event_wait::WaitCursor wait;
        scan = event_wait::run_on_one_worker([folder] { return batch_import::scan_folder(folder); });
    }
    if (scan.pdfs.isEmpty()) {
        dialogs::information(window, QStringLiteral("Import Folder"),
                             QStringLiteral("No PDF files were found in %1.").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    _start_batch(host, scan.pdfs, scan.skipped_files, scan.outside_links);
}

void offer_resume(const Host& host)
{
    WindowContext& context = *host.context;
    QWidget* window = context.parent_widget();
    const std::optional<QStringList> pending = batch_import::read_pending();
    if (!pending) return;
    if (pending->isEmpty()) {
        batch_import::discard_pending();
        return;
    }
    const qsizetype n = pending->size();
    const auto answer = dialogs::question(
        window, QStringLiteral("Resume Import"),
        QStringLiteral("A batch import did not finish: %1 not imported yet.\nImport %2 now?")
            .arg(n == 1 ? QStringLiteral("1 file was") : QStringLiteral("%1 files were").arg(n),
                 n == 1 ? QStringLiteral("it") : QStringLiteral("them")),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        batch_import::discard_pending();
        return;
    }
    // The list stays until the batch takes it over, so a refused key loses nothing.
    if (!key_accepted(model_of(context))) {
        host.show_api_key_invalid_dialog();
        return;
    }
    _start_batch(host, *pending);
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
    // Copying the file and reading its pages into the text store takes a moment for a long PDF:
    // on a worker, the window painting meanwhile.
    bool attached = false;
    {
        const event_wait::WaitCursor wait;
        const qint64 id = article->id;
        attached = event_wait::run_on_one_worker([id, &path]() { return db_handler::attach_pdf_to_record(id, path); });
    }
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
    // Copying the file and reading its pages into the text store takes a moment for a long PDF:
    // on a worker, the window painting meanwhile.
    bool attached = false;
    {
        const event_wait::WaitCursor wait;
        const qint64 id = article->id;
        attached = event_wait::run_on_one_worker([id, &path]() { return db_handler::attach_pdf_to_record(id, path); });
    }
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
