#pragma once
// Turning a chosen PDF into a stored, listed article ("Review Article"), and attaching a PDF to
// an article that is already stored ("Replace PDF", upload_pdf). These run on behalf of the
// library window.
#include "modules/records.h"

#include <QtCore/QString>

class QProgressDialog;
class QuenmiraApp;

namespace article_import {

void upload_new_pdf_with_ai(QuenmiraApp& window);
void replace_pdf_for_selected_record(QuenmiraApp& window);
void upload_pdf(QuenmiraApp& window);

// internal
// The fixed pause after each progress stage; tests that are not about the pauses shorten it.
inline int _stage_pause_ms = 600;
inline constexpr int _POLL_MS = 50;
// Waits `ms` milliseconds while processing events.
void _wait_processing_events(int ms);
// Sets the label, the value (when given and the bar is not busy), then pauses.
void _stage(QProgressDialog& progress, const QString& label, int value, int pause_ms);
// The folder file dialogs of the import start in: `last_open_dir` when it is an existing folder,
// else the Documents folder.
QString _start_folder(QuenmiraApp& window);
// Only the record's own columns of an extraction result, plus `flagged` (false unless given).
FieldMap _record_fields(const FieldMap& article_data);

}  // namespace article_import
