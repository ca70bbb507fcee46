#pragma once
// The rules of the components matrix, free of widgets: the row record and its columns, the
// year found in an "Author, Year" text, the six sort orders, the cut of a long cell text, and
// the rows of the CSV export. The window (components_matrix_dialog) lays them out.
#include "modules/matrix_feeds.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

// One article, texts stripped ("" when empty).
struct ComponentsRow {
    qint64 id = 0;
    QString title;
    QString author_year;
    QString reference;
    QString summary;
    QString research_gap;
    QString research_problem;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString context;
    QString key_findings;

    // The text of a column key ("" for an unknown key).
    QString value(const QString& key) const;
    // A row made from a map in the shape of a components feed row; none when its id does not
    // convert.
    static std::optional<ComponentsRow> from_feed_row(const FeedRow& row);
    // A row made from the store's typed projection of a record.
    static ComponentsRow from_projection(const matrix_feeds::ComponentsFeedRow& row);
};

namespace components_matrix {

struct Column {
    QString header;
    QString key;
    QString tooltip;
    int width;
};

// The columns in display order.
extern const QList<Column> COLUMNS;
extern const QHash<QString, int> COLUMN_INDEX_BY_KEY;
// The title and "Author, Year" columns, which stay at the left.
inline constexpr int FROZEN_COLUMN_INDEXES[2] = {0, 1};
// The comparable fields (label, key): columns 2 to 8.
extern const QList<QPair<QString, QString>> DETAIL_FIELDS;
extern const QHash<QString, QString> DETAIL_LABEL_BY_KEY;
inline constexpr int DEFAULT_COLUMN_WIDTH = 240;

// Longest text shown in a cell before it is cut.
inline constexpr int FROZEN_TEXT_LIMIT = 220;
inline constexpr int CONTENT_TEXT_LIMIT = 320;

// The sort keys.
inline const QString SORT_TITLE_AZ = QStringLiteral("title_az");
inline const QString SORT_AUTHOR_AZ = QStringLiteral("author_az");
inline const QString SORT_YEAR_ASC = QStringLiteral("year_asc");
inline const QString SORT_YEAR_DESC = QStringLiteral("year_desc");
inline const QString SORT_FIELD_PRESENT = QStringLiteral("field_present");
inline const QString SORT_FIELD_LONGEST = QStringLiteral("field_longest");

// "{authors} ({year})" when both are present, else whichever is.
QString author_year(const QString& authors, const QString& year);
// The rows of the visible articles: maps as they are (those whose id converts), else the
// store's components feed over the records. Throws ProjectionUnavailableError when the store has
// no such feed and lets the feed's own errors through.
QList<ComponentsRow> rows_for(const matrix_feeds::MatrixStore& store, const matrix_feeds::VisibleArticles& visible);

// The year of an "Author, Year" text: its last run of exactly four digits, 0 without one.
int year_of(const QString& author_year);
// `text` cut to `limit` characters with "…" appended when longer.
QString elide(const QString& text, int limit);
// The label of a comparable field, "Field" for an unknown key.
QString field_label(const QString& key);

// What the sorts compare of a row, made once per row: its title and "Author, Year" stripped and
// lower-cased, and its year.
struct SortTexts {
    QString title;
    QString author;
    int year = 0;
};
SortTexts sort_texts(const ComponentsRow& row);

// Sorts `order` (positions in `rows`, `texts` parallel to `rows`) by `sort_key`, ascending and
// stable, so equal keys keep their current relative order. An unknown key sorts by title.
// `focus_key` is the selected field that the two field sorts look at.
void sort_order(std::vector<int>& order, const QList<ComponentsRow>& rows, const std::vector<SortTexts>& texts,
                const QString& sort_key, const QString& focus_key);

// The number of rows whose field is not empty after stripping.
int count_populated(const QList<ComponentsRow>& rows, const QString& key);

// The records of the CSV export: the header "Title", "Author, Year" and the field's label, then
// per row its title, its "Author, Year" and the whole stripped text of the field.
QList<QStringList> csv_records(const QList<ComponentsRow>& rows, const QString& field_key);

}  // namespace components_matrix
