#pragma once
// The rules of the theme matrix window, free of widgets: the articles it builds from (the
// store's components projection of the visible records), the sort modes, the occurrence
// filters over the model's rows, the texts of the summary cards, and the rows of the CSV export.
// The window (theme_matrix_dialog) lays them out and wires them.
#include "modules/matrix_feeds.h"
#include "modules/theme_matrix_model.h"
#include "modules/theme_matrix_service.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <vector>

namespace theme_matrix_table {

// An article of the projection: the citation composed from authors, year and title (the rows
// carry none), the review fields as they are, the research gaps from `research_gap`.
theme_matrix_service::ArticleDTO article_from_row(const matrix_feeds::ComponentsFeedRow& row);
QList<theme_matrix_service::ArticleDTO> articles_from_rows(const std::vector<matrix_feeds::ComponentsFeedRow>& rows);

// The sort modes ("alpha" and any unknown mode: label A to Z; "most_freq", "least_freq",
// "coverage_desc", "category"), all stable, labels compared in lower case.
QList<theme_matrix_service::ThemeRow> sorted_themes(QList<theme_matrix_service::ThemeRow> rows, const QString& mode);

// The least article count of a "widely shared" theme: the larger of 2 and half the articles
// (rounded up); 2 without articles.
int widely_shared_threshold(int total_articles);
// Whether a row with `count` articles is hidden under an occurrence mode ("all", "unique",
// "shared", "rare_repeated", "widely_shared", "most_shared"; an unknown mode hides nothing).
bool hidden_by_occurrence(int count, const QString& mode, int widely_shared);
// Per row of the model: hidden when it does not match an active search, or by the mode.
std::vector<bool> hidden_rows(const ThemeMatrixModel& model, const QString& mode);

// A coverage with one decimal, as the inspector and the export show it.
QString coverage_text(double pct);
// The "Most shared theme" and "Richest source" cards: the label (the citation shortened to 56
// characters) with its count in brackets, or "—".
QString most_shared_card(const theme_matrix_service::ThemeMatrixSummary& summary);
QString richest_source_card(const theme_matrix_service::ThemeMatrixSummary& summary);

// The records of the CSV export: "Theme", "Articles", "Coverage %", "Origin" and every article's
// full citation; then per shown row its label, count, coverage and origin and each article
// column's first snippet ("" where there is no cell).
QList<QStringList> csv_records(const ThemeMatrixModel& model, const std::function<bool(int row)>& shown);

}  // namespace theme_matrix_table
