#pragma once
// The library filter's search: the search text of an article (its twelve review fields
// lower-cased, whitespace collapsed, joined by single spaces) and a fast substring test over
// many such texts.
#include "modules/records.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <memory>
#include <vector>

namespace text_search {

// Trimmed, lower-cased (Unicode lower-case mapping), whitespace runs collapsed to one space; a
// null text gives the empty string.
QString normalise(const QString& text);
// The twelve review fields normalised and joined by single spaces (empty ones left out).
QString article_text(const JournalReview& article);
// article_text as UTF-8. Fields of plain ASCII take a direct byte path; the result is the same
// bytes as article_text(article).toUtf8().
QByteArray article_text_utf8(const JournalReview& article);

// Finds one query in many search texts (UTF-8, where a byte match is a character match). The
// query's rarest byte in those texts is looked for with memchr and each hit compared in full;
// when even that byte is common, 16 or 32 places at a time are tested for the query's two
// rarest bytes (SSE2, AVX2) and only those that hold both are compared.
class TextSearch {
public:
    // Byte counts of the texts a query will be looked for in (a sample is enough).
    void clear();
    void count(const QByteArray& text);
    // Adds the counts of another sample.
    void merge(const TextSearch& other);

    struct Needle {
        QByteArray text;
        qsizetype rare = 0;    // position of the rarest byte
        qsizetype second = 0;  // position of the next rarest byte (another position when there is one)
        // 0: memchr for the rarest byte; 1, 16 or 32: test that many places at once for both
        // bytes (16 and 32 only where the processor has them, see widest_lanes).
        int lanes = 0;
    };
    Needle prepare(const QByteArray& query) const;
    static bool contains(const QByteArray& text, const Needle& needle);
    static int widest_lanes();

private:
    std::array<quint64, 256> counts_{};
    quint64 total_ = 0;
};

// The search texts of a list of records, by position, built on worker threads while the window
// goes on (a large library takes a noticeable moment). Asking for them waits for the build.
class SearchIndex {
public:
    SearchIndex() = default;
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Starts building the texts of `records` (a shallow copy is kept while the build runs).
    void rebuild(const QList<JournalReview>& records);
    void clear();

    // The text of the record at that position (waits for the build).
    const QByteArray& text(qsizetype at) const;
    // Byte counts over a sample of the texts, for TextSearch::prepare (waits for the build).
    const TextSearch& search() const;
    bool ready() const;

private:
    void finish() const;

    struct Build;
    mutable std::shared_ptr<Build> build_;
    mutable std::vector<QByteArray> texts_;
    mutable TextSearch search_;
};

}  // namespace text_search
