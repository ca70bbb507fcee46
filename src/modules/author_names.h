#pragma once
// Reads an authors string as the AI extraction stores it into its authors: each author's text as
// written and the surname by which a citation names them. The notes' in-text citations and the
// RIS export both read names here, so a work never has one set of authors in a note and another
// in the user's reference manager.
//
// Names are separated by ";", by "&" or a lower-case " and ", or by commas (a line break counts
// as a comma). Between commas stand either full names ("Jane Smith", PubMed's "Smith J") or
// "Surname, Given" pairs whose given part is initials ("Smith, J. K.") or written out ("Smith,
// John"). Parenthesised text (affiliations) never separates and never names anyone; a closing
// "et al." names nobody but says the list goes on.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace author_names {

struct Author {
    QString text;     // as written, trimmed, without the separators around it
    QString surname;  // "Smith" for "Smith, J.", "Jane Smith" and "Smith J"
};

struct AuthorList {
    QList<Author> authors;
    bool more = false;  // the list closes with "et al.": there are more authors than named
};

AuthorList read_authors(const QString& authors);

QStringList surnames(const AuthorList& list);
QStringList texts(const AuthorList& list);

// internal
// True for a piece such as "J.", "J. K.", "J.-P." or "JK": initials that follow a surname.
bool _is_initials(const QString& piece);
// The surname of a full name: its last word, where a closing run of one to three initials
// ("Smith J", "Smith J.K.") is passed over.
QString _surname_of_full_name(const QString& name);

}  // namespace author_names
