#pragma once
// Okapi BM25 over a small collection held in memory (the sentences of one article): postings
// per term, a query scored by its distinct terms. Idf is the form that stays positive,
// log(1 + (N - df + 0.5) / (df + 0.5)).
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace evidence_bm25 {

struct Hit {
    int doc = 0;
    double score = 0;
    bool operator==(const Hit&) const = default;
};

class Index {
public:
    static constexpr double K1 = 1.2;
    static constexpr double B = 0.75;

    // One entry of terms per document.
    explicit Index(const std::vector<QStringList>& documents);

    int size() const { return int(lengths_.size()); }
    // The BM25 score of every document that shares a term with the query, best first (equal
    // scores in document order), at most `limit` of them.
    std::vector<Hit> top(const QStringList& query, int limit) const;
    double idf(const QString& term) const;

private:
    struct Posting {
        int doc;
        int tf;
    };
    QHash<QString, std::vector<Posting>> postings_;
    std::vector<int> lengths_;
    double average_length_ = 0;
};

}  // namespace evidence_bm25
