#pragma once
// Turning a chosen PDF into a stored, listed article ("Review Article"), and attaching a PDF to
// an article that is already stored ("Replace PDF", upload_pdf). These run on behalf of the
// library window, through the window context and the few window operations in Host; the import
// itself is import_pipeline's, which this drives with the progress dialog and the messages.
#include "modules/records.h"

#include <QtCore/QString>

#include <functional>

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
};

void upload_new_pdf_with_ai(const Host& host);
void replace_pdf_for_selected_record(const Host& host);
void upload_pdf(const Host& host);

// internal
// Sets the label, the value (when given and the bar is not busy), then pauses.
void _stage(QProgressDialog& progress, const QString& label, int value, int pause_ms);
// The folder file dialogs of the import start in: `last_open_dir` when it is an existing folder,
// else the Documents folder.
QString _start_folder(WindowContext& context);

}  // namespace article_import
