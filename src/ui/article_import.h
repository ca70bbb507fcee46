#pragma once
// Turning a chosen PDF into a stored, listed article ("Review Article"), and attaching a PDF to
// an article that is already stored ("Replace PDF", upload_pdf). These run on behalf of the
// library window, through the window context and the few window operations in Host; the import
// itself is import_pipeline's, which this drives with the progress dialog and the messages.
#include "modules/records.h"

#include <QtCore/QString>

#include <functional>

class BatchImportWindow;
class QProgressDialog;
class WindowContext;

namespace article_import {

// What the import asks of the library window beyond its context.
struct Host {
    WindowContext* context = nullptr;
    // The missing-or-rejected key dialog; true when the user chose to open the settings.
    std::function<bool()> show_api_key_invalid_dialog;
    // The details dialog for an imported article's data map (waited for except on macOS).
    std::function<void(const FieldMap& details)> show_article_details;
    // After the reload: makes the stored article with that id visible, selected and in view.
    std::function<void(qint64 id)> reveal_article;
    // Reloads the table while a batch fills it, keeping the user's selection and view (the
    // context's plain reload when unset).
    std::function<void()> reload_keeping_view;
};

// "Review Article": one chosen PDF is imported as ever; several start a batch.
void upload_new_pdf_with_ai(const Host& host);
// File → "Import Folder…": a batch over the PDFs of a folder and its subfolders.
void import_folder(const Host& host);
// At start-up: offers the files that a batch did not finish (after a crash or a kill).
void offer_resume(const Host& host);
void replace_pdf_for_selected_record(const Host& host);
void upload_pdf(const Host& host);

// internal
// Sets the label, the value (when given and the bar is not busy), then pauses.
void _stage(QProgressDialog& progress, const QString& label, int value, int pause_ms);
// The folder file dialogs of the import start in: `last_open_dir` when it is an existing folder,
// else the Documents folder.
QString _start_folder(WindowContext& context);
// Opens the batch window for these files, or brings forward the one that is running; null when
// one was running.
BatchImportWindow* _start_batch(const Host& host, const QStringList& paths, int skipped_files = 0, int outside_links = 0);

}  // namespace article_import
