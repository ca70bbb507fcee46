#pragma once
// The text side of checking AI statements against a PDF: words as search terms (folded,
// stemmed, without stop words), the numbers a text states, sentences of a prose text, and the
// sentences of a PDF's pages with the page and place each came from.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace evidence_text {

// A stretch of a text, in UTF-16 units.
struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
    bool operator==(const Span&) const = default;
};

struct Word {
    Span span;
    QString term;  // folded and stemmed; a number's value for a number
    bool stop = false;
    bool number = false;
};

// The words and numbers of a text in order. "1,344" and "0.45" are one number each; hyphens and
// apostrophes separate words.
QList<Word> words(const QString& text);
// The terms of the words that are no stop words, in order (numbers included).
QStringList terms(const QString& text);

// A number stated in a text: its value ("1344" for "1,344", "0.5" for ".50", "2" for "two")
// and where it stands.
struct Number {
    QString value;
    Span span;
};
// Numerals, and the number words two to twenty and the tens (not "one", which is mostly no
// number). Digits inside a word ("H1", "F2") are no number.
QList<Number> numbers(const QString& text);
// The numbers of `statement` that `passage` does not state, as the statement writes them, each
// once.
QStringList missing_numbers(const QString& statement, const QString& passage);

// The words of `passage` whose terms occur in `statement` (stop words aside), merged where
// only a space or punctuation parts them.
QList<Span> matched_spans(const QString& statement, const QString& passage);

// The sentences of a text that holds no paragraph breaks: ends at ".", "!" or "?" before a
// capital, a digit or an opening bracket or quote, but not after an abbreviation ("et al.",
// "e.g.", "Fig.") or an initial.
QList<Span> sentence_spans(const QString& text);

struct Sentence {
    QString text;          // on one line: line breaks made spaces, words broken at a line end joined
    int page = 0;          // 1-based
    qsizetype offset = 0;  // where it starts in its page's text
    qsizetype length = 0;  // how far it reaches there
};
// The sentences of a PDF's pages, in page order. A page's lines are joined into paragraphs;
// blank lines, headings and page numbers part them. Sentences stay on their page. A run of
// text without a sentence end (a table, a list of references) is cut into pieces of at most
// MAX_SENTENCE_WORDS words.
inline constexpr int MAX_SENTENCE_WORDS = 60;
QList<Sentence> page_sentences(const QStringList& pages);

// internal
// Lower case without diacritics.
QString _fold(const QString& word);
// Porter's stemmer (with British -ise/-isation and -our spelt as American); words with letters
// outside a-z are left as they are.
QString _stem(const QString& folded);
bool _is_stop_word(const QString& folded);

}  // namespace evidence_text
