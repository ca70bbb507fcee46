#pragma once
// A quick reader and writer for the rich-text HTML the notes editor itself stores (QTextDocument's
// own export: paragraphs, headings, lists, spans with font, size, weight, slant, underline and
// colour, line breaks, links). Qt's importer runs a CSS parser for every style attribute and
// takes several hundred milliseconds for a long note; the reader builds the same document
// directly, the writer produces Qt's export text itself with what it has seen once remembered.
// Anything else (pasted web pages, tables, images, other properties) is left to
// QTextDocument::setHtml and toHtml, so the document and the text are always Qt's own.
#include <QtCore/QString>

#include <optional>

class QTextDocument;

namespace notes_html {

// Builds the document from `html` when every part of it is of the known form; false (and the
// document left empty) otherwise. The document must be empty, with its default font set.
bool read_own_html(QTextDocument* document, const QString& html);

// What QTextDocument::setHtml does, through the quick reader where it can. true when the
// quick reader built the document.
bool set_html(QTextDocument* document, const QString& html);

// QTextDocument::toHtml() of `document`, character for character, when it holds only the
// editor's own formats; nothing otherwise.
std::optional<QString> write_own_html(const QTextDocument* document);

// What QTextDocument::toHtml() returns, through the quick writer where it can.
QString to_html(const QTextDocument* document);

}  // namespace notes_html
