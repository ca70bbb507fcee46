#pragma once
// Printing an article's details (the details dialog's "Print") and exporting the selected
// article as an RIS file.
#include <QtCore/QString>

class WindowContext;

namespace article_export {

// Gives the details dialog's "Print" to the window: the print dialog's parent is always the
// window.
void install(WindowContext& context);

// Asks for a file and writes the selected article as one RIS record. No menu entry binds it.
void export_selected_article(WindowContext& context);

// internal
// The proposed file name: the title with every run of other than word characters, digits and
// hyphens made "_", underscores trimmed from both ends, at most 50 characters, then ".ris".
QString _default_file_name(const QString& title);

}  // namespace article_export
