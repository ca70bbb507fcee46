#pragma once
// Prints the details of one article through the platform's print dialog: a small HTML document
// built from the map, in the map's own order.
#include "modules/records.h"

#include <QtCore/QString>

#include <functional>

class QPrinter;
class QWidget;

namespace print_handler {

// True when the document was sent to the printer; false when the user cancelled or an error
// occurred (logged). `parent` is the print dialog's parent.
bool print_article_details(QWidget* parent, const FieldMap& article_data);

// internal
QString _build_html(const FieldMap& article_data);
// The label of a key: the fixed one of a review field, else made from the key.
QString _label_for(const QString& key);
// Test seam: replaces the print dialog. It receives the configured printer and the parent and
// returns whether to print (a test points the printer at a PDF file). Empty restores the dialog.
using PrintDialogRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;
void _set_print_dialog_runner(PrintDialogRunner runner);

}  // namespace print_handler
