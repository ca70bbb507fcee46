#pragma once
// Finds the passages of an article's PDF that support each statement of its AI fields. The
// candidates are the article's sentences that BM25 ranks highest for the statement's words,
// and the windows of two sentences around the best of them; the sentence encoder then ranks
// them by cosine similarity to the statement and the best three that do not overlap are kept.
// A statement is supported when one of those comes close enough, states every number the
// statement states, and leaves no term of the statement unmatched: a pair of words that the
// paper never uses together, one of them a word it never uses at all ("job satisfaction" in a
// paper that studies self-efficacy), must come close in meaning to words of the passage.
#include "modules/evidence.h"
#include "modules/evidence_bm25.h"
#include "modules/evidence_statements.h"
#include "modules/evidence_text.h"
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace evidence_support {

using Embedding = std::vector<float>;
// Unit-length vectors of texts, one per text, in order.
using Encoder = std::function<std::vector<Embedding>(const std::vector<QString>& texts)>;
// Asked between steps; true ends the check with Stopped.
using StopCheck = std::function<bool()>;
// Texts encoded so far of all that are to be.
using Progress = std::function<void(int done, int total)>;

class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("The evidence check was stopped.") {}
};

struct Options {
    int sentence_candidates = 10;  // sentences taken from BM25 per statement
    int window_seeds = 4;          // of those, the best whose two windows compete too
    int keep = 3;                  // passages kept per statement
    double threshold = 0.60;       // cosine a passage needs to support a sentence of prose
    double item_threshold = 0.70;  // ... an item of a list (a name), unless it holds the name
    double term_threshold = 0.50;  // cosine a new term needs to a word, pair or triple of the passage
    int encode_chunk = 256;        // texts per call of the encoder, between stop checks
};

// An article's sentences with their BM25 index.
class Article {
public:
    explicit Article(const QStringList& pages);

    int pages() const { return pages_; }
    const QList<evidence_text::Sentence>& sentences() const { return sentences_; }
    const QStringList& terms(int sentence) const { return terms_[std::size_t(sentence)]; }
    const evidence_bm25::Index& index() const { return *index_; }
    bool has_text() const { return !sentences_.isEmpty(); }
    // The article's terms, and its pairs of neighbouring terms ("term term").
    bool uses_term(const QString& term) const { return vocabulary_.contains(term); }
    bool uses_pair(const QString& first, const QString& second) const;

private:
    int pages_ = 0;
    QSet<QString> vocabulary_;
    QSet<QString> pairs_;
    QList<evidence_text::Sentence> sentences_;
    std::vector<QStringList> terms_;
    std::unique_ptr<evidence_bm25::Index> index_;
};

// The evidence of each statement, in the statements' order. Throws Stopped, and whatever the
// encoder throws.
QList<evidence::StatementEvidence> find_support(const Article& article,
                                               const QList<evidence_statements::Statement>& statements,
                                               const Encoder& encode, const Options& options = {},
                                               const StopCheck& stop = {}, const Progress& progress = {});

// The whole check of a record against its PDF: the statements of its fields and the details of
// its first pages. `pages` are the PDF's page texts; `pdf_title` the PDF's own title (its
// metadata title, else its likeliest first-page line), empty when unknown.
evidence::ArticleEvidence check_article(const JournalReview& record, const QStringList& pages, const QString& pdf_title,
                                        const Encoder& encode, const Options& options = {}, const StopCheck& stop = {},
                                        const Progress& progress = {});

// The program's sentence encoder (recommendation_engine's model), loaded on first use.
Encoder native_encoder();

// internal
// Two words next to each other, with nothing but a space or a hyphen between them.
struct WordPair {
    evidence_text::Word first;
    evidence_text::Word second;
    evidence_text::Span span() const { return {first.span.start, second.span.end() - first.span.start}; }
};
// The statement's pairs of words that are no stop words, numbers or adverbs in -ly.
QList<WordPair> _word_pairs(const QString& text);
// The statement's terms that the article does not use: pairs it never puts together, one word
// of which it never uses at all.
QStringList _new_terms(const Article& article, const QString& statement);
// The words of a passage that may stand for a term: each word, pair and triple of neighbouring
// words that are no stop words or numbers.
QStringList _grams(const QString& passage);
// True when the item's terms stand in the passage in its order, next to each other (stop
// words aside).
bool _holds_phrase(const QString& passage, const QString& item);

}  // namespace evidence_support
