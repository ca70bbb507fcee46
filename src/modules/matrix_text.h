#pragma once
// Text helpers shared by the synthesis matrix and the overlap grid: splitting stored field
// values into items, the matching key that detects duplicates, and the short labels shown on
// the axes. Both builders must read a value the same way, so they share this one
// implementation (each re-exports what it uses into its own namespace).
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace matrix_text {

// A field value as the builders receive it: null (absent), text, number, boolean, array, or
// object in document order.
using FieldValue = nlohmann::ordered_json;

// Bad arguments to a builder (unknown field, missing id).
class InvalidArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row value that cannot be converted (an id that is not an integer).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shared patterns, compiled once: white-space runs, item separators (line feed, ";",
// "•"), a sentence end, a parenthesised group, and runs outside [a-z0-9 ].
const QRegularExpression& ws_re();
const QRegularExpression& split_re();
const QRegularExpression& sentence_end_re();
const QRegularExpression& paren_re();
const QRegularExpression& non_alnum_re();

QString safe_str(const FieldValue& v);
QString normalise_text(const QString& s);
QString canonical_key(const QString& s);
QString to_title_case_preserving_acronyms(const QString& text);
QString first_sentence(const QString& text);
QString clip(const QString& text, qsizetype max_len);
QString clean_phrase(const QString& text);
FieldValue try_parse_json(const FieldValue& v);
QStringList flatten_to_items(const FieldValue& v);

// The short axis label of a value; the rules for method, sample, context, research_gap,
// key_findings, theory and constructs, and a plain 60-character clip for anything else.
QString display_label_for_field(const QString& field_name, const QString& raw_label);

// Row conversion shared by both article_from_db_row: the id (InvalidArgumentError when
// missing, ConversionError when not an integer), a key's value as text ("" when absent), and
// the citation (the row's own, else authors, year and title joined with ": ", else
// "Article {id}").
qint64 row_id(const FieldValue& row);
QString row_text(const FieldValue& row, const char* key);
QString row_citation(const FieldValue& row, qint64 id);
// The same rule over texts: `citation` when it is not empty, else the non-empty ones of authors,
// year and title joined with ": ", else "Article {id}".
QString citation_of(const QString& citation, const QString& authors, const QString& year, const QString& title,
                    qint64 id);

}  // namespace matrix_text
