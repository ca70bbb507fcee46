#pragma once
// PDF text for the import: the whole text of an article, the text of its first pages, a DOI
// found in a text and a likely title, read through MuPDF, one by one or all from one reading. Nothing here throws: a failure is
// logged once at error level and gives the empty result. Every call opens its own MuPDF
// context and document, so calls share no state (and may run on any thread).
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace pdf_handler {

// The document's information entries that are present and non-empty, in MuPDF's order, under
// the keys "title", "author", "subject", "keywords", "creator", "producer", "creationDate",
// "modDate".
using Metadata = QList<QPair<QString, QString>>;

// The value stored under `key`, or an empty string.
QString metadata_value(const Metadata& metadata, const QString& key);

// Why an extraction gave an empty result.
enum class ExtractError {
    none,
    unreadable,         // not a PDF, damaged, no pages, or MuPDF failed
    password_required,  // encrypted with a user password (logged as "...password-protected...")
};

struct TextAndMetadata {
    QString text;
    Metadata metadata;
    ExtractError error = ExtractError::none;
};

// The text of every page in page order, joined with "\n", and the metadata; on failure an
// empty text, an empty map and the kind of failure. Page text is MuPDF's plain text of what
// lies inside the page's media box, the same text as `mutool draw -F txt` gives.
TextAndMetadata extract_text_and_metadata_from_pdf(const QString& path);
QString extract_text_from_pdf(const QString& path);

// True when the file is a PDF that cannot be read without a password (an owner password
// alone does not count). Logs nothing; false for files that cannot be opened at all.
bool needs_password(const QString& path);

// The text of the first `pages` pages (at least 1, at most the page count), joined with "\n".
QString extract_text_first_pages(const QString& path, int pages = 2);

// The first DOI in `text`, lower-cased, without trailing punctuation; empty when none.
QString extract_doi_from_text(const QString& text);

// The metadata title when it is usable, else the most plausible line of the first page.
QString extract_title_from_pdf(const QString& path);

// What the import reads of an article, from one opening of the document: the whole text (as
// extract_text_from_pdf gives it), the text of the first `first_pages` pages (as
// extract_text_first_pages) and the title (as extract_title_from_pdf). Each page is read once.
// A failure is logged once, as the whole text's ("Failed to extract text/metadata from PDF: %s"),
// and empties the whole text; the first pages and the title read before it are kept.
struct ArticleText {
    QString text;
    QString first_pages;
    QString title;
    ExtractError error = ExtractError::none;
};
ArticleText read_article(const QString& path, int first_pages = 2);

// internal
// The title heuristic over the text of a first page.
QString _title_from_page_text(const QString& page_text);

}  // namespace pdf_handler
