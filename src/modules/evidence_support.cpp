/*
 * Judges, for each statement of a record, whether the paper bears it out, and shows the passages
 * nearest to it. An Article holds the paper's sentences with their terms, word pairs and a BM25
 * index. find_support draws candidate passages from that index, ranks them by the cosine of their
 * embeddings, and then tests the close ones for the statement's numbers and for wording the paper
 * does not use. It encodes in two rounds, because the words to compare in the second are known
 * only once the first has been scored. Texts and vectors are tied by position alone, so their
 * order must stay the same throughout.
 */
#include "modules/evidence_support.h"

#include "modules/evidence_check.h"
#include "modules/recommendation_engine.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace evidence_support {

namespace {

using evidence::Passage;
using evidence::StatementEvidence;
using evidence::Verdict;

// Each sentence of a window of two, and a sentence that supports prose, holds this many terms
// at least.
constexpr qsizetype MIN_PASSAGE_TERMS = 3;

// A passage before it is scored: `count` consecutive sentences from `first`.
struct Candidate {
    int first = 0;
    int count = 1;
    int text = 0;  // index of its text among those encoded
    // The cosine with the statement, filled in once the vectors are there.
    double score = 0;
    int rank = 0;  // its place in BM25's order, for ties
};

// Both lengths are divided out, so the vectors need not be normalised: (3, 4) and (4, 3) give 24 /
// 25 = 0.96. Empty vectors, vectors of different sizes and zero vectors give 0 instead of an error
// or a division by zero.
double cosine(const Embedding& a, const Embedding& b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0;
}

// The ranges are half open: sentences 4-5 overlap sentence 5 (4 < 6 and 5 < 6) but not sentence 6
// (6 < 6 fails).
bool overlaps(const Candidate& a, const Candidate& b)
{
    return a.first < b.first + b.count && b.first < a.first + a.count;
}

// The terms of a text, stop words aside, in order.
QStringList content_terms(const QString& text)
{
    return evidence_text::terms(text);
}

}  // namespace

// terms_ gets one entry per sentence in the order of sentences_, so a document number from index_
// is also a sentence index; find_support depends on that. The index comes last because it is built
// from the finished terms_.
Article::Article(const QStringList& pages) : pages_(int(pages.size())), sentences_(evidence_text::page_sentences(pages))
{
    terms_.reserve(std::size_t(sentences_.size()));
    for (const evidence_text::Sentence& s : sentences_) {
        terms_.push_back(evidence_text::terms(s.text));
        for (const QString& t : terms_.back()) vocabulary_.insert(t);
        // Order counts in the key, and uses_pair must join its two terms in the same way.
        for (const WordPair& pair : _word_pairs(s.text)) pairs_.insert(pair.first.term + u' ' + pair.second.term);
    }
    index_ = std::make_unique<evidence_bm25::Index>(terms_);
}

bool Article::uses_pair(const QString& first, const QString& second) const
{
    return pairs_.contains(first + u' ' + second);
}

QList<WordPair> _word_pairs(const QString& text)
{
    const QList<evidence_text::Word> words = evidence_text::words(text);
    // The "ly" ending is tested on the word as written, not on its term, so "highly skilled" gives
    // no pair.
    const auto usable = [&text](const evidence_text::Word& w) {
        return !w.stop && !w.number && !text.mid(w.span.start, w.span.length).toLower().endsWith(QStringLiteral("ly"));
    };
    QList<WordPair> out;
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        const evidence_text::Word& a = words[i];
        const evidence_text::Word& b = words[i + 1];
        if (!usable(a) || !usable(b)) continue;
        bool joined = true;
        // Only spaces and hyphens may stand between the two words: the comma in "trust,
        // commitment" keeps them from being a pair.
        for (qsizetype c = a.span.end(); c < b.span.start; ++c)
            if (!text[c].isSpace() && text[c] != u'-') {
                joined = false;
                break;
            }
        if (joined) out.append({a, b});
    }
    return out;
}

QStringList _new_terms(const Article& article, const QString& statement)
{
    QStringList out;
    for (const WordPair& pair : _word_pairs(statement)) {
        if (article.uses_pair(pair.first.term, pair.second.term)) continue;
        // A pair counts as new only if the paper lacks the pair and at least one of its words.
        // When "brand" and "loyalty" both occur, even pages apart, "brand loyalty" is not new;
        // when only "brand" occurs, it is.
        if (article.uses_term(pair.first.term) && article.uses_term(pair.second.term)) continue;
        const QString text = statement.mid(pair.span().start, pair.span().length);
        if (!out.contains(text)) out.append(text);
    }
    return out;
}

QStringList _grams(const QString& passage)
{
    QList<evidence_text::Word> words;
    for (const evidence_text::Word& w : evidence_text::words(passage))
        if (!w.stop && !w.number) words.append(w);
    QStringList out;
    // Three words a, b, c give "a", "a b", "a b c", "b", "b c" and "c". A gram is cut from the
    // passage itself, so the stop words inside it stay: "quality of service" is a gram of two
    // words.
    for (qsizetype i = 0; i < words.size(); ++i)
        for (qsizetype n = 0; n < 3 && i + n < words.size(); ++n) {
            const QString gram = passage.mid(words[i].span.start, words[i + n].span.end() - words[i].span.start);
            if (!out.contains(gram)) out.append(gram);
        }
    return out;
}

bool _holds_phrase(const QString& passage, const QString& item)
{
    const QStringList wanted = content_terms(item);
    // An item without terms would otherwise match at the first position of every passage.
    if (wanted.isEmpty()) return false;
    const QStringList have = content_terms(passage);
    // The item's terms must follow each other without a gap and in order. An item with more terms
    // than the passage never enters the loop.
    for (qsizetype i = 0; i + wanted.size() <= have.size(); ++i) {
        bool all = true;
        for (qsizetype k = 0; k < wanted.size() && all; ++k) all = have[i + k] == wanted[k];
        if (all) return true;
    }
    return false;
}

// Works in phases over arrays that share the index of the statement: candidates, then kept
// passages, then new terms, then verdicts. The result has one entry per statement in the order
// given, also for those not found. A stop, a wrong number of vectors or an error of the encoder
// leaves by exception, without a partial result.
QList<StatementEvidence> find_support(const Article& article, const QList<evidence_statements::Statement>& statements,
                                      const Encoder& encode, const Options& options, const StopCheck& stop,
                                      const Progress& progress)
{
    const auto check_stop = [&stop]() {
        if (stop && stop()) throw Stopped();
    };
    QList<StatementEvidence> out;
    out.reserve(statements.size());
    if (statements.isEmpty()) return out;

    // The texts to encode: the statements first, then each candidate passage once.
    std::vector<QString> texts;
    texts.reserve(std::size_t(statements.size()) * 16);
    QHash<quint64, int> text_of_passage;  // (first << 8 | count) -> index into texts
    const auto passage_text = [&](int first, int count) {
        // Sentence 5 with a count of 2 gives 5 * 256 + 2 = 1282. The key is unique only while a
        // count stays below 256.
        const quint64 key = (quint64(first) << 8) | quint64(count);
        const auto it = text_of_passage.constFind(key);
        if (it != text_of_passage.cend()) return it.value();
        QString text = article.sentences()[first].text;
        for (int s = first + 1; s < first + count; ++s) text += u' ' + article.sentences()[s].text;
        texts.push_back(text);
        const int at = int(texts.size()) - 1;
        text_of_passage.insert(key, at);
        return at;
    };
    // Puts statement i at texts[i], which the scoring relies on when it takes vectors[i]. No
    // passage may be added before this loop is done.
    for (const evidence_statements::Statement& s : statements) texts.push_back(s.text);

    const int sentence_count = int(article.sentences().size());
    std::vector<QStringList> wanted_terms;
    std::vector<std::vector<Candidate>> candidates(std::size_t(statements.size()));
    for (qsizetype i = 0; i < statements.size(); ++i) {
        wanted_terms.push_back(evidence_text::terms(statements[i].text));
        const std::vector<evidence_bm25::Hit> hits = article.index().top(wanted_terms.back(), options.sentence_candidates);
        std::vector<Candidate>& mine = candidates[std::size_t(i)];
        QSet<quint64> taken;
        const bool item = statements[i].list_item;
        const auto add = [&](int first, int count, int rank) {
            if (first < 0 || first + count > sentence_count) return;
            // A window joins sentences, not a heading or a line of a table to a sentence; and a
            // heading alone supports a name, not a sentence of prose.
            if (count > 1 || !item)
                for (int s = first; s < first + count; ++s)
                    if (article.terms(s).size() < MIN_PASSAGE_TERMS) return;
            const quint64 key = (quint64(first) << 8) | quint64(count);
            // Windows of neighbouring hits coincide: hits 7 and 8 both ask for sentences 7-8. The
            // first request wins, and with it the better rank.
            if (taken.contains(key)) return;
            taken.insert(key);
            mine.push_back({first, count, passage_text(first, count), 0, rank});
        };
        for (std::size_t h = 0; h < hits.size(); ++h) add(hits[h].doc, 1, int(h));
        // The best hits are also tried together with the sentence before and the one after: hit 7
        // gives 6-7 and 7-8. At the edges of the paper `add` turns down the window that would
        // reach outside.
        for (std::size_t h = 0; h < hits.size() && int(h) < options.window_seeds; ++h) {
            add(hits[h].doc - 1, 2, int(h));
            add(hits[h].doc, 2, int(h));
        }
    }
    check_stop();

    std::vector<Embedding> vectors;
    vectors.reserve(texts.size());
    const auto encode_all = [&](const std::vector<QString>& batch, std::vector<Embedding>& into, int done_before, int total) {
        // At least 1, since a chunk of 0 would keep the loop from ever moving on. With a chunk of
        // 32, 70 texts go out as 32, 32 and 6, and a stop takes effect between them.
        const std::size_t chunk = std::size_t(std::max(1, options.encode_chunk));
        for (std::size_t from = 0; from < batch.size(); from += chunk) {
            const std::size_t to = std::min(batch.size(), from + chunk);
            std::vector<Embedding> part =
                encode(std::vector<QString>(batch.begin() + qsizetype(from), batch.begin() + qsizetype(to)));
            // A missing or extra vector would shift all later ones against their texts and give
            // wrong scores without any error.
            if (part.size() != to - from) throw std::runtime_error("The sentence encoder gave a wrong number of vectors.");
            for (Embedding& v : part) into.push_back(std::move(v));
            if (progress) progress(done_before + int(to), total);
            check_stop();
        }
    };
    encode_all(texts, vectors, 0, int(texts.size()));

    // Scored and kept: the best passages that do not overlap.
    std::vector<std::vector<Candidate>> kept(std::size_t(statements.size()));
    for (qsizetype i = 0; i < statements.size(); ++i) {
        std::vector<Candidate>& mine = candidates[std::size_t(i)];
        for (Candidate& c : mine) c.score = cosine(vectors[std::size_t(i)], vectors[std::size_t(c.text)]);
        // Equal scores fall back on the BM25 rank. A sentence and the windows grown from it share
        // a rank, and the stable sort then leaves the sentence first.
        std::stable_sort(mine.begin(), mine.end(), [](const Candidate& a, const Candidate& b) {
            return a.score != b.score ? a.score > b.score : a.rank < b.rank;
        });
        // Goes from the best score down, so of two overlapping passages the better one stays. With
        // 7-8 at 0.81, 8 at 0.78 and 3 at 0.60, the second is dropped and 7-8 and 3 are kept.
        for (const Candidate& c : mine) {
            if (int(kept[std::size_t(i)].size()) >= options.keep) break;
            if (std::none_of(kept[std::size_t(i)].cbegin(), kept[std::size_t(i)].cend(),
                             [&c](const Candidate& k) { return overlaps(c, k); }))
                kept[std::size_t(i)].push_back(c);
        }
    }

    // The terms the paper does not use, and the words of the passages that could stand for them.
    std::vector<QStringList> new_terms(std::size_t(statements.size()));
    // Holds the statements' new terms and the passages' grams together, each distinct text once,
    // so none is encoded twice.
    std::vector<QString> term_texts;
    QHash<QString, int> term_text_index;
    const auto term_text = [&](const QString& t) {
        const auto it = term_text_index.constFind(t);
        if (it != term_text_index.cend()) return it.value();
        term_texts.push_back(t);
        term_text_index.insert(t, int(term_texts.size()) - 1);
        return int(term_texts.size()) - 1;
    };
    QHash<int, QList<int>> grams_of_text;  // passage text -> its grams among term_texts
    // A list item whose terms stand in a row in the passage is close enough whatever its score;
    // prose has the score alone.
    const auto close_enough = [&](qsizetype i, const Candidate& c) {
        return statements[i].list_item ? c.score >= options.item_threshold ||
                                             _holds_phrase(texts[std::size_t(c.text)], statements[i].text)
                                       : c.score >= options.threshold;
    };
    for (qsizetype i = 0; i < statements.size(); ++i) {
        // List items keep an empty entry in new_terms, so they can lack a number but never a term.
        if (statements[i].list_item) continue;
        QStringList terms_here = _new_terms(article, statements[i].text);
        if (terms_here.isEmpty()) continue;
        bool any_close = false;
        for (const Candidate& c : kept[std::size_t(i)]) {
            if (!close_enough(i, c)) continue;
            any_close = true;
            // Several statements may share a passage; its grams are gathered for the first and
            // reused for the others.
            if (grams_of_text.contains(c.text)) continue;
            QList<int> grams;
            for (const QString& g : _grams(texts[std::size_t(c.text)])) grams.append(term_text(g));
            grams_of_text.insert(c.text, grams);
        }
        // Without a close passage the verdict is not_found whatever the terms, so they need not be
        // encoded.
        if (!any_close) continue;
        for (const QString& t : terms_here) term_text(t);
        new_terms[std::size_t(i)] = terms_here;
    }
    std::vector<Embedding> term_vectors;
    // The total grows here: after 100 of 100 texts, 40 terms carry the progress from 100 up to 140
    // of 140.
    if (!term_texts.empty()) encode_all(term_texts, term_vectors, int(texts.size()), int(texts.size() + term_texts.size()));
    // The new terms of a statement that no word, pair or triple of the passage comes close to.
    const auto unmatched_terms = [&](qsizetype i, const Candidate& c) {
        QStringList out;
        // Meant for close passages only. Where a statement has new terms, the loop above has
        // gathered the grams of each close passage; for any other passage the list could be empty
        // and every term would be reported.
        const QList<int> grams = grams_of_text.value(c.text);
        for (const QString& t : new_terms[std::size_t(i)]) {
            const Embedding& tv = term_vectors[std::size_t(term_text_index.value(t))];
            double best = -1;
            for (const int g : grams) best = std::max(best, cosine(tv, term_vectors[std::size_t(g)]));
            if (best < options.term_threshold) out.append(t);
        }
        return out;
    };

    for (qsizetype i = 0; i < statements.size(); ++i) {
        const evidence_statements::Statement& statement = statements[i];
        StatementEvidence e;
        e.field = statement.field;
        e.text = statement.text;
        e.start = statement.start;
        e.length = statement.length;
        e.list_item = statement.list_item;
        int first_close = -1;
        QStringList first_missing_numbers, first_missing_terms;
        const std::vector<Candidate>& mine = kept[std::size_t(i)];
        for (std::size_t k = 0; k < mine.size(); ++k) {
            const Candidate& c = mine[k];
            const evidence_text::Sentence& s = article.sentences()[c.first];
            // Each kept passage is recorded, close or not, in the order of `mine`, so that
            // e.support, an index into `mine`, also points into e.passages.
            e.passages.append({texts[std::size_t(c.text)], s.page, c.first, c.count, s.offset, c.score});
            if (!close_enough(i, c)) continue;
            const QStringList numbers = evidence_text::missing_numbers(statement.text, texts[std::size_t(c.text)]);
            // Terms are compared only when no number is missing, so a passage that lacks a number
            // reports numbers alone.
            const QStringList terms = numbers.isEmpty() ? unmatched_terms(i, c) : QStringList();
            // What is missing is reported against the best-scored close passage, even if a later
            // one lacks something else.
            if (first_close < 0) {
                first_close = int(k);
                first_missing_numbers = numbers;
                first_missing_terms = terms;
            }
            // Support may come from a lower passage: if passage 0 lacks "12" and passage 1 is
            // close and lacks nothing, support is 1 and the statement counts as supported.
            if (e.support < 0 && numbers.isEmpty() && terms.isEmpty()) e.support = int(k);
        }
        if (e.support >= 0) {
            e.verdict = Verdict::supported;
        } else if (first_close < 0) {
            e.verdict = Verdict::not_found;
        } else if (!first_missing_numbers.isEmpty()) {
            e.verdict = Verdict::number_missing;
            e.missing_numbers = first_missing_numbers;
        } else {
            // A close passage with all the numbers that still did not become the support must lack
            // a term, so the list is not empty here.
            e.verdict = Verdict::term_missing;
            e.missing_terms = first_missing_terms;
        }
        out.append(e);
    }
    return out;
}

evidence::ArticleEvidence check_article(const JournalReview& record, const QStringList& pages, const QString& pdf_title,
                                        const Encoder& encode, const Options& options, const StopCheck& stop,
                                        const Progress& progress)
{
    evidence::ArticleEvidence out;
    out.pages = int(pages.size());
    const Article article(pages);
    // Without text neither the statements nor the record's details are compared and the encoder is
    // not called, so an empty result has to be read together with its source.
    if (!article.has_text()) {
        out.source = evidence::Source::no_text;
        return out;
    }
    out.statements = find_support(article, evidence_statements::statements_of(record), encode, options, stop, progress);
    // value() gives an empty string for a page that does not exist, so a PDF of one page needs no
    // special case.
    out.checks = evidence_check::cross_check(record, {pages.value(0), pages.value(1), pdf_title});
    return out;
}

Encoder native_encoder()
{
    // The model is asked for at each call, not when the encoder is made.
    return [](const std::vector<QString>& texts) {
        return recommendation_engine::get_embedding_model().encode(texts);
    };
}

}  // namespace evidence_support
