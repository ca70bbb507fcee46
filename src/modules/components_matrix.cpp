/*
 * Turns articles into uniform text rows and derives what a table of them needs: order, counts,
 * labels and export records. rows_for builds the rows from feed maps or from the store's
 * projection, and both paths join authors and year through author_year. Later steps reach a field
 * by its string key through ComponentsRow::value. Sorting takes two steps: sort_texts is run once
 * per row, then sort_order rearranges a list of row positions and leaves the rows themselves in
 * place. The constant tables are all derived from COLUMNS.
 */
#include "modules/components_matrix.h"

#include "modules/text_util.h"

#include <algorithm>
#include <variant>
#include <tuple>

namespace cm = components_matrix;

QString ComponentsRow::value(const QString& key) const
{
    // Maps a key to a pointer to the member holding its text, built once on first use. A new
    // column needs an entry here too, or its cells, counts and export come out empty without any
    // error.
    static const QHash<QString, QString ComponentsRow::*> members = {
        {QStringLiteral("title"), &ComponentsRow::title},
        {QStringLiteral("author_year"), &ComponentsRow::author_year},
        {QStringLiteral("reference"), &ComponentsRow::reference},
        {QStringLiteral("summary"), &ComponentsRow::summary},
        {QStringLiteral("research_gap"), &ComponentsRow::research_gap},
        {QStringLiteral("research_problem"), &ComponentsRow::research_problem},
        {QStringLiteral("theories_frameworks"), &ComponentsRow::theories_frameworks},
        {QStringLiteral("key_constructs_concepts"), &ComponentsRow::key_constructs_concepts},
        {QStringLiteral("methodology"), &ComponentsRow::methodology},
        {QStringLiteral("context"), &ComponentsRow::context},
        {QStringLiteral("key_findings"), &ComponentsRow::key_findings},
    };
    const auto it = members.constFind(key);
    return it == members.cend() ? QString() : this->*(*it);
}

std::optional<ComponentsRow> ComponentsRow::from_feed_row(const FeedRow& row)
{
    const auto id = matrix_feeds::row_id(row);
    // A map without a usable id yields no row, and rows_for then skips that article.
    if (!id) return std::nullopt;
    using matrix_feeds::row_text;
    ComponentsRow r;
    r.id = *id;
    r.title = row_text(row, "title");
    // The cm:: prefix is required: inside the struct the plain name author_year finds the data
    // member, which hides the namespace function.
    r.author_year = cm::author_year(row_text(row, "authors"), row_text(row, "year"));
    r.reference = row_text(row, "reference");
    r.summary = row_text(row, "summary");
    r.research_gap = row_text(row, "research_gap");
    r.research_problem = row_text(row, "research_problem");
    r.theories_frameworks = row_text(row, "theories_frameworks");
    r.key_constructs_concepts = row_text(row, "key_constructs_concepts");
    r.methodology = row_text(row, "methodology");
    r.context = row_text(row, "context");
    r.key_findings = row_text(row, "key_findings");
    return r;
}

ComponentsRow ComponentsRow::from_projection(const matrix_feeds::ComponentsFeedRow& row)
{
    // The projection's texts are stripped already.
    ComponentsRow r;
    r.id = row.id;
    r.title = row.title;
    r.author_year = cm::author_year(row.authors, row.year);
    r.reference = row.reference;
    r.summary = row.summary;
    r.research_gap = row.research_gap;
    r.research_problem = row.research_problem;
    r.theories_frameworks = row.theories_frameworks;
    r.key_constructs_concepts = row.key_constructs_concepts;
    r.methodology = row.methodology;
    r.context = row.context;
    r.key_findings = row.key_findings;
    return r;
}

namespace components_matrix {

// Positions matter: the first two entries are the frozen columns, and DETAIL_FIELDS takes
// everything from index 2 on. The tables below read this list while they are initialised, which
// works because globals of one source file are initialised from top to bottom; keep it above them.
const QList<Column> COLUMNS = {
    {QStringLiteral("Title"), QStringLiteral("title"), QStringLiteral("Article title."), 360},
    {QStringLiteral("Author, Year"), QStringLiteral("author_year"), QStringLiteral("Authors and publication year."), 220},
    {QStringLiteral("Summary"), QStringLiteral("summary"), QStringLiteral("Article summary."), 620},
    {QStringLiteral("Research gap"), QStringLiteral("research_gap"), QStringLiteral("Stated research gap."), 620},
    {QStringLiteral("Research problem"), QStringLiteral("research_problem"), QStringLiteral("Stated research problem."),
     620},
    {QStringLiteral("Theories / Frameworks"), QStringLiteral("theories_frameworks"),
     QStringLiteral("Theory or framework used."), 620},
    {QStringLiteral("Key Constructs / Concepts"), QStringLiteral("key_constructs_concepts"),
     QStringLiteral("Key constructs or concepts discussed."), 620},
    {QStringLiteral("Methodology"), QStringLiteral("methodology"), QStringLiteral("Method or research design used."), 620},
    {QStringLiteral("Key findings"), QStringLiteral("key_findings"), QStringLiteral("Stated key findings."), 620},
};

const QHash<QString, int> COLUMN_INDEX_BY_KEY = [] {
    QHash<QString, int> out;
    for (int i = 0; i < COLUMNS.size(); ++i) out.insert(COLUMNS[i].key, i);
    return out;
}();

const QList<QPair<QString, QString>> DETAIL_FIELDS = [] {
    QList<QPair<QString, QString>> out;
    for (int i = 2; i < COLUMNS.size(); ++i) out.append({COLUMNS[i].header, COLUMNS[i].key});
    return out;
}();

const QHash<QString, QString> DETAIL_LABEL_BY_KEY = [] {
    QHash<QString, QString> out;
    for (const auto& [label, key] : DETAIL_FIELDS) out.insert(key, label);
    return out;
}();

QString author_year(const QString& authors, const QString& year)
{
    if (!authors.isEmpty() && !year.isEmpty()) return QStringLiteral("%1 (%2)").arg(authors, year);
    return !authors.isEmpty() ? authors : year;
}

QList<ComponentsRow> rows_for(const matrix_feeds::MatrixStore& store, const matrix_feeds::VisibleArticles& visible)
{
    QList<ComponentsRow> rows;
    // Maps are converted without touching the store, so this path also works with a store that has
    // no components feed.
    if (const auto* maps = std::get_if<std::vector<FeedRow>>(&visible)) {
        for (const FeedRow& f : *maps)
            if (auto r = ComponentsRow::from_feed_row(f)) rows << std::move(*r);
        return rows;
    }
    if (!store.get_articles_for_components_matrix)
        throw matrix_feeds::ProjectionUnavailableError(
            "Database handler does not expose get_articles_for_components_matrix().");
    const auto projected = store.get_articles_for_components_matrix(std::get<QList<JournalReview>>(visible));
    rows.reserve(qsizetype(projected.size()));
    for (const matrix_feeds::ComponentsFeedRow& p : projected) rows << ComponentsRow::from_projection(p);
    return rows;
}

int year_of(const QString& author_year)
{
    int year = 0;
    qsizetype i = 0;
    const qsizetype n = author_year.size();
    // Walks the text one digit run at a time and lets a later match overwrite an earlier one:
    // "Smith 1999 (2020)" gives 2020. Jumping to the end of each run keeps part of a longer number
    // from counting, so "12345" gives 0.
    while (i < n) {
        if (!author_year[i].isDigit()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && author_year[j].isDigit()) ++j;
        if (j - i == 4) year = author_year.mid(i, 4).toInt();
        i = j;
    }
    return year;
}

QString elide(const QString& text, int limit)
{
    return text_util::shorten(text, limit, limit);
}

QString field_label(const QString& key)
{
    // Only the comparable fields have labels here, so "title" and "author_year" also give "Field".
    return DETAIL_LABEL_BY_KEY.value(key, QStringLiteral("Field"));
}

SortTexts sort_texts(const ComponentsRow& row)
{
    // The year is taken from the joined text, so a four-digit number among the authors stands in
    // when the year part has none.
    return {row.title.trimmed().toLower(), row.author_year.trimmed().toLower(), year_of(row.author_year)};
}

void sort_order(std::vector<int>& order, const QList<ComponentsRow>& rows, const std::vector<SortTexts>& texts,
                const QString& sort_key, const QString& focus_key)
{
    // Entries of `order` index `texts` and, for the field sorts, `rows` without a bounds check, so
    // each must be a valid row position. Titles and authors are returned by reference to spare a
    // string copy per comparison.
    auto t = [&texts](int i) -> const QString& { return texts[size_t(i)].title; };
    auto a = [&texts](int i) -> const QString& { return texts[size_t(i)].author; };
    auto y = [&texts](int i) { return texts[size_t(i)].year; };
    if (sort_key == SORT_AUTHOR_AZ) {
        std::stable_sort(order.begin(), order.end(),
                         [&](int l, int r) { return std::tie(a(l), t(l)) < std::tie(a(r), t(r)); });
    } else if (sort_key == SORT_YEAR_ASC) {
        // std::tie cannot bind the year, which is returned by value; make_tuple with std::cref
        // copies the number and still refers to the title. Rows without a year count as 0 and come
        // first.
        std::stable_sort(order.begin(), order.end(), [&](int l, int r) {
            return std::make_tuple(y(l), std::cref(t(l))) < std::make_tuple(y(r), std::cref(t(r)));
        });
    } else if (sort_key == SORT_YEAR_DESC) {
        // Negating the year reverses only that part: 2020 becomes -2020 and sorts before -1999,
        // while titles within a year still run from A to Z. Rows without a year come last.
        std::stable_sort(order.begin(), order.end(), [&](int l, int r) {
            return std::make_tuple(-y(l), std::cref(t(l))) < std::make_tuple(-y(r), std::cref(t(r)));
        });
    } else if (sort_key == SORT_FIELD_PRESENT || sort_key == SORT_FIELD_LONGEST) {
        const bool present = sort_key == SORT_FIELD_PRESENT;
        // One number per row, worked out before sorting so that the field is not looked up and
        // trimmed at each comparison. It is indexed by row position, not by place in `order`.
        // Being present gives 1 or 0, the other sort the text length.
        std::vector<qsizetype> key(size_t(rows.size()));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString v = rows[i].value(focus_key).trimmed();
            key[size_t(i)] = present ? (v.isEmpty() ? 0 : 1) : text_util::char_length(v);
        }
        std::stable_sort(order.begin(), order.end(), [&](int l, int r) {
            const qsizetype kl = key[size_t(l)], kr = key[size_t(r)];
            // Larger numbers go first, so lengths 40, 0 and 12 are ordered 40, 12, 0; only ties
            // fall through to the title.
            if (kl != kr) return kl > kr;
            return t(l) < t(r);
        });
    } else {
        std::stable_sort(order.begin(), order.end(),
                         [&](int l, int r) { return std::tie(t(l), a(l)) < std::tie(t(r), a(r)); });
    }
}

int count_populated(const QList<ComponentsRow>& rows, const QString& key)
{
    // Text made only of spaces counts as empty, and an unknown key gives 0 because its value is
    // always empty.
    return int(std::count_if(rows.cbegin(), rows.cend(),
                             [&key](const ComponentsRow& r) { return !r.value(key).trimmed().isEmpty(); }));
}

QList<QStringList> csv_records(const QList<ComponentsRow>& rows, const QString& field_key)
{
    QList<QStringList> records;
    records.reserve(rows.size() + 1);
    // The header cells must keep the order of the row cells below. An export without rows still
    // holds this one record.
    records << QStringList{QStringLiteral("Title"), QStringLiteral("Author, Year"), field_label(field_key)};
    for (const ComponentsRow& r : rows) records << QStringList{r.title, r.author_year, r.value(field_key).trimmed()};
    return records;
}

}  // namespace components_matrix
