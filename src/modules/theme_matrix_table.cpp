/*
 * Turns feed rows into article records for the theme matrix, orders its themes, decides which rows
 * are hidden, and formats the figures for the cards and the export. The functions keep no state
 * between calls. hidden_rows joins the model's search match with hidden_by_occurrence, which gets
 * its limit from widely_shared_threshold. Both hidden_rows and csv_records count rows as the model
 * does, so the result of the first can serve as the filter of the second.
 */
#include "modules/theme_matrix_table.h"

#include "modules/matrix_text.h"
#include "modules/text_util.h"

#include <QtCore/QHash>

#include <algorithm>

using theme_matrix_service::ArticleDTO;
using theme_matrix_service::ThemeMatrixSummary;
using theme_matrix_service::ThemeRow;

namespace theme_matrix_table {

ArticleDTO article_from_row(const matrix_feeds::ComponentsFeedRow& row)
{
    ArticleDTO dto;
    dto.id = row.id;
    dto.citation = matrix_text::citation_of(QString(), row.authors, row.year, row.title, row.id);
    // The projection's texts are trimmed, a missing field "".
    dto.theories_frameworks = row.theories_frameworks;
    dto.key_constructs_concepts = row.key_constructs_concepts;
    dto.identified_research_gaps = row.research_gap;
    dto.research_problem = row.research_problem;
    dto.key_findings = row.key_findings;
    return dto;
}

QList<ArticleDTO> articles_from_rows(const std::vector<matrix_feeds::ComponentsFeedRow>& rows)
{
    QList<ArticleDTO> out;
    out.reserve(qsizetype(rows.size()));
    for (const matrix_feeds::ComponentsFeedRow& row : rows) out << article_from_row(row);
    return out;
}

// Takes the list by value, sorts that copy in place and returns it, so the caller's list keeps its
// order. Equal counts, coverages or categories fall back to the label, and equal labels keep their
// incoming order.
QList<ThemeRow> sorted_themes(QList<ThemeRow> rows, const QString& mode)
{
    // Lower-cased labels once, not on every comparison.
    QHash<QString, QString> lower;
    lower.reserve(rows.size());
    // The labels are looked up by theme key, so keys must be distinct: of two rows with one key,
    // both would sort by the label inserted last.
    for (const ThemeRow& r : rows) lower.insert(r.key, r.label.toLower());
    auto label_less = [&](const ThemeRow& a, const ThemeRow& b) {
        // Both sides are already lower case, so a case-sensitive compare is enough to put "Alpha"
        // before "beta" and "beta" before "Gamma".
        return QString::compare(lower.value(a.key), lower.value(b.key), Qt::CaseSensitive) < 0;
    };
    if (mode == QLatin1String("most_freq")) {
        std::stable_sort(rows.begin(), rows.end(), [&](const ThemeRow& a, const ThemeRow& b) {
            if (a.article_count != b.article_count) return a.article_count > b.article_count;
            return label_less(a, b);
        });
    } else if (mode == QLatin1String("least_freq")) {
        std::stable_sort(rows.begin(), rows.end(), [&](const ThemeRow& a, const ThemeRow& b) {
            if (a.article_count != b.article_count) return a.article_count < b.article_count;
            return label_less(a, b);
        });
    } else if (mode == QLatin1String("coverage_desc")) {
        std::stable_sort(rows.begin(), rows.end(), [&](const ThemeRow& a, const ThemeRow& b) {
            // Coverages are compared unrounded: 33.34 comes before 33.31 although both are shown
            // as 33.3, and the label decides only between exactly equal values.
            if (a.coverage_pct != b.coverage_pct) return a.coverage_pct > b.coverage_pct;
            return label_less(a, b);
        });
    } else if (mode == QLatin1String("category")) {
        std::stable_sort(rows.begin(), rows.end(), [&](const ThemeRow& a, const ThemeRow& b) {
            // Categories differing only in case form one group, and an empty category sorts first.
            const int c = QString::compare(a.primary_category.toLower(), b.primary_category.toLower(), Qt::CaseSensitive);
            if (c != 0) return c < 0;
            return label_less(a, b);
        });
    } else {
        std::stable_sort(rows.begin(), rows.end(), label_less);
    }
    return rows;
}

int widely_shared_threshold(int total_articles)
{
    // Adding 1 before halving rounds up: 7 articles give 4, and 3 give 2. A single article would
    // give 1, which the floor raises to 2, so a theme found in one article never counts as widely
    // shared.
    return total_articles > 0 ? std::max(2, (total_articles + 1) / 2) : 2;
}

bool hidden_by_occurrence(int count, const QString& mode, int widely_shared)
{
    // A count of 0 is hidden by every mode named here, given a widely_shared of at least 1.
    // "unique" and "rare_repeated" want an exact count, the others a minimum.
    if (mode == QLatin1String("unique")) return count != 1;
    if (mode == QLatin1String("shared")) return count < 2;
    if (mode == QLatin1String("rare_repeated")) return count != 2;
    if (mode == QLatin1String("widely_shared")) return count < widely_shared;
    if (mode == QLatin1String("most_shared")) return count < 3;
    return false;
}

std::vector<bool> hidden_rows(const ThemeMatrixModel& model, const QString& mode)
{
    const auto matrix = model.matrix();
    // Without a matrix the article count is taken as 0, which gives the threshold 2.
    const int widely = widely_shared_threshold(matrix ? int(matrix->articles.size()) : 0);
    const int rows = model.rowCount();
    std::vector<bool> hidden(size_t(rows), false);
    for (int r = 0; r < rows; ++r)
        hidden[size_t(r)] = !model.row_matches_search(r) || hidden_by_occurrence(model.article_count_at(r), mode, widely);
    return hidden;
}

QString coverage_text(double pct)
{
    // QString::number ignores the user's locale, so 66.67 becomes "66.7" with a point everywhere,
    // also in the export.
    return QString::number(pct, 'f', 1);
}

QString most_shared_card(const ThemeMatrixSummary& summary)
{
    if (summary.dominant_theme_label.isEmpty()) return QStringLiteral("\u2014");
    // The count is filled in before the label is joined on, so a "%1" inside a label stays as it
    // is.
    return summary.dominant_theme_label + QStringLiteral(" (%1)").arg(summary.dominant_theme_count);
}

QString richest_source_card(const ThemeMatrixSummary& summary)
{
    if (summary.most_theme_rich_article_citation.isEmpty()) return QStringLiteral("\u2014");
    // Only the citation is shortened; the count is added afterwards and so is never cut off.
    return text_util::shorten(summary.most_theme_rich_article_citation, 56) +
           QStringLiteral(" (%1)").arg(summary.most_theme_rich_article_count);
}

QList<QStringList> csv_records(const ThemeMatrixModel& model, const std::function<bool(int row)>& shown)
{
    QList<QStringList> records;
    const auto matrix = model.matrix();
    // No matrix gives no records at all, not even a header, while a matrix without themes gives
    // the header alone.
    if (!matrix) return records;
    QStringList header = {QStringLiteral("Theme"), QStringLiteral("Articles"), QStringLiteral("Coverage %"),
                          QStringLiteral("Origin")};
    // Citations follow the matrix's article order, which must agree with the model's article
    // columns, or snippets would land under the wrong citation.
    for (const auto& article : matrix->articles) header << article.citation;
    records << header;
    const int columns = model.columnCount();
    for (int r = 0; r < int(matrix->themes.size()); ++r) {
        // An empty function lets every row through. The same r indexes the themes and the model's
        // cells, so both must keep one row order.
        if (shown && !shown(r)) continue;
        const ThemeRow& theme = matrix->themes[r];
        QStringList record = {theme.label, QString::number(theme.article_count), coverage_text(theme.coverage_pct),
                              theme.primary_category};
        for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c) {
            const auto* cell = model.cell_at(r, c);
            // A missing cell still adds a field; skipping it would shift the later snippets to the
            // left.
            record << (cell ? cell->first_snippet : QString());
        }
        records << record;
    }
    return records;
}

}  // namespace theme_matrix_table
