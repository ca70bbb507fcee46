/*
 * Ranks the documents of a small in-memory collection against a query. The constructor counts the
 * terms of each document and fills the postings, lengths and average length; top then reads them,
 * weighing each distinct query term by idf. A document is known by its position in the
 * constructor's list.
 */
#include "modules/evidence_bm25.h"

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace evidence_bm25 {

Index::Index(const std::vector<QStringList>& documents)
{
    lengths_.reserve(documents.size());
    double total = 0;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const QStringList& terms = documents[d];
        lengths_.push_back(int(terms.size()));
        total += double(terms.size());
        QHash<QString, int> tf;
        for (const QString& t : terms) ++tf[t];
        for (auto it = tf.cbegin(); it != tf.cend(); ++it) postings_[it.key()].push_back({int(d), it.value()});
    }
    average_length_ = documents.empty() ? 0 : total / double(documents.size());
}

// df cannot exceed n, so the logarithm's argument stays above 1 and the weight positive: with n =
// 3, df = 1 gives log(2.67), about 0.98, and df = 3 about 0.13.
double Index::idf(const QString& term) const
{
    const auto it = postings_.constFind(term);
    const double df = it == postings_.cend() ? 0 : double(it->size());
    const double n = double(lengths_.size());
    return std::log(1.0 + (n - df + 0.5) / (df + 0.5));
}

std::vector<Hit> Index::top(const QStringList& query, int limit) const
{
    std::vector<double> scores(lengths_.size(), 0.0);
    std::vector<int> touched;
    QSet<QString> seen;
    for (const QString& term : query) {
        if (seen.contains(term)) continue;
        seen.insert(term);
        const auto it = postings_.constFind(term);
        if (it == postings_.cend()) continue;
        const double w = idf(term);
        for (const Posting& p : *it) {
            // Longer documents gain less per occurrence: norm is 1.2 at average length and 2.1 at
            // twice that.
            const double norm = K1 * (1.0 - B + B * double(lengths_[std::size_t(p.doc)]) / std::max(average_length_, 1e-9));
            // Zero can stand for "not touched yet" because idf is positive: the first match lifts
            // the score above zero, so no document is listed twice.
            if (scores[std::size_t(p.doc)] == 0.0) touched.push_back(p.doc);
            scores[std::size_t(p.doc)] += w * double(p.tf) * (K1 + 1.0) / (double(p.tf) + norm);
        }
    }
    std::vector<Hit> hits;
    hits.reserve(touched.size());
    for (const int d : touched) hits.push_back({d, scores[std::size_t(d)]});
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.score != b.score ? a.score > b.score : a.doc < b.doc;
    });
    // A negative limit returns all hits.
    if (limit >= 0 && hits.size() > std::size_t(limit)) hits.resize(std::size_t(limit));
    return hits;
}

}  // namespace evidence_bm25
