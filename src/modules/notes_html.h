#pragma once
// A quick reader for the rich-text HTML the notes editor itself stores (QTextDocument's own
// export: paragraphs, headings, lists, spans with font, size, weight, slant, underline and
// colour, line breaks, links). Qt's importer runs a CSS parser for every style attribute and
// takes several hundred milliseconds for a long note; this builds the same document directly.
// Anything it does not know (pasted web pages, tables, images, other properties) is left to
// QTextDocument::setHtml, so the document is always the one Qt would have built.
#include <QtCore/QString>

class QTextDocument;

namespace notes_html {

// Builds the document from `html` when every part of it is of the known form; false (and the
// document left empty) otherwise. The document must be empty, with its default font set.
bool read_own_html(QTextDocument* document, const QString& html);

// What QTextDocument::setHtml does, through the quick reader where it can. true when the
// quick reader built the document.
bool set_html(QTextDocument* document, const QString& html);

}  // namespace notes_html
