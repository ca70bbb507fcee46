#pragma once
// The text of a PDF page by page, read through MuPDF the same way as pdf_handler's whole text
// (plain text inside each page's media box), so that the pages joined with "\n" are exactly
// pdf_handler::extract_text_from_pdf. One extraction serves both the AI text of an import and
// the page text store. Nothing here throws; every call opens its own MuPDF context and document
// and may run on any thread.
#include "modules/pdf_handler.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace pdf_pages {

struct Pages {
    QStringList pages;  // one entry per page, in page order; a page without text is empty
    pdf_handler::ExtractError error = pdf_handler::ExtractError::none;
    QString message;       // why it failed (MuPDF's words), empty on success
    bool stopped = false;  // `stop` asked to end before the last page; `pages` is then empty
    bool ok() const { return error == pdf_handler::ExtractError::none && !stopped; }
};

// Returns true to end the reading early; asked before each page.
using StopCheck = std::function<bool()>;

// The pages of the PDF at `path`; on failure no pages and the kind of failure. Logs nothing.
Pages read_pages(const QString& path, const StopCheck& stop = {});

// The same, with a failure logged at error level as the whole-text extraction logs it
// ("Failed to extract text/metadata from PDF: %s").
Pages extract_pages(const QString& path);

// The whole text of an article as pdf_handler gives it: the pages joined with "\n".
QString join_pages(const QStringList& pages);

}  // namespace pdf_pages
