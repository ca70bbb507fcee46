#pragma once
// The record's details against the PDF's own: the AI's title, year, first author's surname and
// DOI against the PDF's title and the text of its first two pages. Each contradiction is a
// check item; a detail the PDF does not show at all (no year, no DOI on its first pages) is
// none, since nothing contradicts it.
#include "modules/evidence.h"
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace evidence_check {

struct PdfFacts {
    QString first_page;
    QString second_page;
    QString title;  // the PDF's metadata title, else its likeliest first-page line; may be empty
};

QList<evidence::CheckItem> cross_check(const JournalReview& record, const PdfFacts& pdf);

// internal
// The years (1900-2099) in a text, in order, each once.
QStringList _years(const QString& text);
// The year a first page most likely gives as the article's: one beside a copyright sign,
// "Published", "Received"/"Accepted", "Volume"/"Vol." or a DOI, else the latest year given.
QString _publication_year(const QString& page);
// The DOIs in a text, lower-cased, without trailing punctuation, in order, each once.
QStringList _dois(const QString& text);
// The text as a run of folded words parted by single spaces, for matching a title or a name.
QString _word_run(const QString& text);

}  // namespace evidence_check
