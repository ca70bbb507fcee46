#pragma once
// What the evidence check found for one article: for each statement of its AI fields the
// passages of its PDF that come closest (page, place, score), whether one supports it, and the
// record's details that its first pages contradict. Stored as JSON (evidence_store); computed
// by evidence_support and evidence_check.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace evidence {

// Raised when the stored form of evidence cannot be read.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bumped whenever the way evidence is computed changes, so stored evidence is computed again.
inline constexpr int VERSION = 1;

enum class Verdict {
    supported,       // a passage comes close enough and states every number of the statement
    not_found,       // no passage comes close enough: "not found in the PDF"
    number_missing,  // a passage comes close, but not with the statement's numbers
    term_missing,    // a passage comes close, but the statement names a term that neither the
                     // paper nor anything like it in the passage uses
};

struct Passage {
    QString text;          // the sentence, or two consecutive sentences, on one line
    int page = 0;          // 1-based, of its first sentence
    int sentence = 0;      // its first sentence's place among the article's sentences (0-based)
    int sentences = 1;     // 1, or 2 for a window of two sentences
    qsizetype offset = 0;  // where it starts in its page's text
    double score = 0;      // cosine similarity of statement and passage
    bool operator==(const Passage&) const = default;
};

struct StatementEvidence {
    QString field;
    QString text;
    qsizetype start = 0;  // in the field's value
    qsizetype length = 0;
    bool list_item = false;
    Verdict verdict = Verdict::not_found;
    QStringList missing_numbers;  // number_missing: the statement's numbers its closest passage lacks
    QStringList missing_terms;    // term_missing: the statement's terms the paper does not use
    QList<Passage> passages;      // the best three, best first
    int support = -1;             // the supporting passage's index; -1 when none supports it

    bool supported() const { return verdict == Verdict::supported; }
    bool operator==(const StatementEvidence&) const = default;
};

// A detail of the record that the PDF's first pages contradict.
struct CheckItem {
    QString kind;    // "title", "year", "author", "doi"
    QString record;  // the record's value
    QString pdf;     // the PDF's (empty when it has none to show)
    QString text;    // one line for the user: "Year 2019 in the record, 2018 on the first page"
    bool operator==(const CheckItem&) const = default;
};

// What the check could read of the PDF.
enum class Source { text, no_text, no_pdf };

struct ArticleEvidence {
    Source source = Source::text;
    int pages = 0;
    QList<StatementEvidence> statements;
    QList<CheckItem> checks;

    int supported() const;
    int unsupported() const { return int(statements.size()) - supported(); }
    // What the user is asked to check: the statements the PDF does not support and the
    // details it contradicts.
    int check_count() const { return unsupported() + int(checks.size()); }
    bool operator==(const ArticleEvidence&) const = default;
};

nlohmann::json to_json(const ArticleEvidence& evidence);
// Throws FormatError for anything but what to_json writes.
ArticleEvidence from_json(const nlohmann::json& json);

}  // namespace evidence
