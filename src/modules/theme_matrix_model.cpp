/*
 * Presents a shared, read-only theme matrix to Qt views and runs concept searches over the texts
 * they show. Setting a matrix turns its hash of evidence into short, sorted cell lists per row,
 * and display, cell look-up and search all read those lists. A search judges each cell separately,
 * then replaces the stored query, row flags and highlight spans together before views are told to
 * redraw. It removes no rows from the model: callers ask which rows match. The cell lists point
 * into the matrix, so both must be replaced together.
 */
#include "modules/theme_matrix_model.h"

#include "modules/text_util.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

using theme_matrix_service::Span;

namespace {

// One decimal and a percent sign: 50 gives "50.0%". Display and search both use this function, so
// highlight positions found in the text fit the text drawn; a second format elsewhere would break
// that.
QString coverage_text(double pct)
{
    return QString::number(pct, 'f', 1) + u'%';
}

}  // namespace

ThemeMatrixModel::ThemeMatrixModel(QObject* parent) : QAbstractTableModel(parent) {}

void ThemeMatrixModel::set_matrix(std::shared_ptr<const ThemeMatrix> matrix)
{
    // The reset brackets the whole rebuild, so that no view reads new rows against old cell lists
    // or spans.
    beginResetModel();
    matrix_ = std::move(matrix);
    active_query_.clear();
    parsed_query_.reset();
    cell_spans_.clear();
    // These pointers lead into the previous matrix, which the assignment above may already have
    // freed. They are dropped here before anything can follow them.
    row_cells_.clear();
    if (matrix_) {
        const qsizetype rows = matrix_->themes.size();
        row_matches_ = QList<bool>(rows, true);
        row_cells_.resize(size_t(rows));

        // Two look-up tables turn an evidence key, a pair of theme key and article id, into grid
        // positions without scanning the rows and headers for each cell. Should a key head two
        // rows, the later row would receive the cells.
        QHash<QString, int> row_of_key;
        row_of_key.reserve(rows);
        for (qsizetype r = 0; r < rows; ++r) row_of_key.insert(matrix_->themes[r].key, int(r));
        // An id may in principle head more than one column; each such column shows the cell.
        QHash<qint64, QList<int>> columns_of_id;
        for (qsizetype c = 0; c < matrix_->articles.size(); ++c)
            columns_of_id[matrix_->articles[c].id] << int(FIRST_ARTICLE_COLUMN + c);

        // Walks only the filled cells, so the cost follows the evidence and not rows times
        // columns.
        for (auto it = matrix_->evidence_index.cbegin(); it != matrix_->evidence_index.cend(); ++it) {
            const auto row = row_of_key.constFind(it.key().first);
            const auto cols = columns_of_id.constFind(it.key().second);
            // Evidence may name a theme or article that has no row or column here:
            // clone_theme_matrix can narrow those lists while keeping the full index. Such
            // evidence is skipped.
            if (row == row_of_key.cend() || cols == columns_of_id.cend()) continue;
            // Stores the address of the value inside the hash, not a copy. It holds because the
            // matrix is const and matrix_ keeps it alive.
            for (int column : *cols) row_cells_[size_t(*row)].emplace_back(column, &it.value());
        }
        // Hash order is arbitrary, while cell_at does a binary search and
        // article_columns_with_cells promises ascending columns. Both depend on this sort.
        for (auto& cells : row_cells_)
            std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        row_matches_.clear();
    }
    endResetModel();
}

// Marks every row as matching and drops the spans without a model reset, as the rows and columns
// themselves stay the same. With no matrix there is nothing to clear and no signal is sent.
void ThemeMatrixModel::clear_concept_search()
{
    if (!matrix_) return;
    active_query_.clear();
    parsed_query_.reset();
    row_matches_ = QList<bool>(matrix_->themes.size(), true);
    cell_spans_.clear();
    notify_views();
}

// Evaluates the query against every shown cell text of every row; a blank query ends the search
// instead. The terms of an "and" group must all occur in one cell: "trust and power" does not
// match a row with "trust" in its label and "power" only in a snippet. A query that parses to no
// terms, such as "+", stays active and matches no row.
void ThemeMatrixModel::apply_concept_search(const QString& query)
{
    if (!matrix_) return;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        clear_concept_search();
        return;
    }
    ParsedConceptQuery parsed = theme_matrix_service::parse_concept_query(_normalise_concept_query(trimmed));

    const qsizetype rows = matrix_->themes.size();
    QList<bool> matches(rows, false);
    QHash<quint64, SpanList> spans;
    // Tests one cell and records its highlights. Matching runs on lower-cased text, so the spans
    // are mapped back to the shown spelling before they are stored. The lambda refers to `parsed`,
    // which is moved from further down, so it must not be called after that.
    auto evaluate = [&](int row, int column, const QString& text) {
        auto [hit, found] = theme_matrix_service::evaluate_concept_query(text, parsed);
        if (!hit) return false;
        if (!found.isEmpty()) spans.insert(cell_key(row, column), _spans_in_original(text, found));
        return true;
    };
    for (int r = 0; r < int(rows); ++r) {
        const ThemeRow& theme = matrix_->themes[r];
        bool any = false;
        // The non-short-circuit |= is deliberate in effect: each cell has to be evaluated even
        // after a hit, or later cells of a matching row would lose their highlights. The texts
        // must equal those data() returns for the same columns.
        any |= evaluate(r, STATIC_COLUMN_THEME, theme.label);
        any |= evaluate(r, STATIC_COLUMN_ARTICLES, QString::number(theme.article_count));
        any |= evaluate(r, STATIC_COLUMN_COVERAGE, coverage_text(theme.coverage_pct));
        any |= evaluate(r, STATIC_COLUMN_CATEGORY, theme.primary_category);
        for (const auto& [column, cell] : row_cells_[size_t(r)]) {
            if (cell->first_snippet.isEmpty()) continue;
            any |= evaluate(r, column, cell->first_snippet);
        }
        matches[r] = any;
    }

    // The results are built in locals and stored only now, before the signals, so a view that
    // reacts by asking for matches or spans gets those of the new query.
    active_query_ = trimmed;
    parsed_query_ = std::move(parsed);
    row_matches_ = std::move(matches);
    cell_spans_ = std::move(spans);
    notify_views();
}

void ThemeMatrixModel::notify_views()
{
    // Nothing moves: the pair tells views to lay out again (heights of highlighted cells), and
    // the data change makes them repaint every cell with its new spans.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
    const int rows = rowCount();
    const int columns = columnCount();
    // The empty role list means that any role may have changed. Without rows or columns there is
    // no bottom-right index to name, hence the test.
    if (rows > 0 && columns > 0) Q_EMIT dataChanged(index(0, 0), index(rows - 1, columns - 1), {});
}

// Answers true whenever there is nothing to filter by: no matrix, no active search, or a row
// outside the flags.
bool ThemeMatrixModel::row_matches_search(int row) const
{
    if (!matrix_ || !has_active_search()) return true;
    if (row < 0 || row >= row_matches_.size()) return true;
    return row_matches_[row];
}

ThemeMatrixModel::SpanList ThemeMatrixModel::cell_match_spans(int row, int column) const
{
    // Negative values must stop here, because cell_key casts to unsigned and would turn -1 into
    // 4294967295. A cell without highlights has no entry and yields an empty list.
    if (row < 0 || column < 0) return {};
    return cell_spans_.value(cell_key(row, column));
}

// The one bounds check for rows, on which the accessors below rely. A non-null result also proves
// that matrix_ is set and that row_cells_ has an entry for the row. The pointer lasts only as long
// as the current matrix.
const ThemeMatrixModel::ThemeRow* ThemeMatrixModel::row_ptr(int row) const
{
    if (!matrix_ || row < 0 || row >= matrix_->themes.size()) return nullptr;
    return &matrix_->themes[row];
}

std::optional<ThemeMatrixModel::ThemeRow> ThemeMatrixModel::theme_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    if (!t) return std::nullopt;
    return *t;
}

QString ThemeMatrixModel::theme_key_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    return t ? t->key : QString();
}

QString ThemeMatrixModel::theme_label_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    return t ? t->label : QString();
}

QString ThemeMatrixModel::category_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    return t ? t->primary_category : QString();
}

int ThemeMatrixModel::article_count_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    return t ? t->article_count : 0;
}

QString ThemeMatrixModel::coverage_display_at(int row) const
{
    const ThemeRow* t = row_ptr(row);
    return t ? coverage_text(t->coverage_pct) : QString();
}

// An empty optional stands for "not an article column", so no id value has to serve as a marker.
std::optional<qint64> ThemeMatrixModel::article_id_at(int column) const
{
    const auto header = article_header_at(column);
    if (!header) return std::nullopt;
    return header->id;
}

std::optional<ThemeMatrixModel::ArticleHeader> ThemeMatrixModel::article_header_at(int column) const
{
    if (!matrix_ || column < FIRST_ARTICLE_COLUMN) return std::nullopt;
    // Article columns follow the four fixed ones: column 4 is article 0, column 6 is article 2.
    const qsizetype i = column - FIRST_ARTICLE_COLUMN;
    if (i >= matrix_->articles.size()) return std::nullopt;
    return matrix_->articles[i];
}

// A linear scan that returns the first header with the id, even if several columns share it.
std::optional<ThemeMatrixModel::ArticleHeader> ThemeMatrixModel::article_header_by_id(qint64 article_id) const
{
    if (!matrix_) return std::nullopt;
    for (const ArticleHeader& h : matrix_->articles)
        if (h.id == article_id) return h;
    return std::nullopt;
}

// Lists ids in column order by probing the evidence index for each header. An id that heads two
// columns therefore appears twice.
QList<qint64> ThemeMatrixModel::supporting_article_ids_for_row(int row) const
{
    QList<qint64> ids;
    const ThemeRow* t = row_ptr(row);
    if (!t || t->key.isEmpty()) return ids;
    for (const ArticleHeader& h : matrix_->articles)
        if (matrix_->evidence_index.contains({t->key, h.id})) ids << h.id;
    return ids;
}

const ThemeMatrixModel::ThemeEvidenceSummary* ThemeMatrixModel::cell_at(int row, int column) const
{
    if (!row_ptr(row) || column < FIRST_ARTICLE_COLUMN) return nullptr;
    const auto& cells = row_cells_[size_t(row)];
    // Finds the first entry at or after the column, which need not be the column itself: with
    // cells in columns 4, 7 and 9, asking for 6 lands on 7 and the test below returns null.
    const auto it =
        std::lower_bound(cells.begin(), cells.end(), column, [](const auto& entry, int c) { return entry.first < c; });
    if (it == cells.end() || it->first != column) return nullptr;
    return it->second;
}

std::vector<int> ThemeMatrixModel::article_columns_with_cells(int row) const
{
    std::vector<int> columns;
    if (!row_ptr(row)) return columns;
    for (const auto& entry : row_cells_[size_t(row)]) columns.push_back(entry.first);
    return columns;
}

// Returns a copy, which stays usable after the matrix is replaced, unlike the pointer from
// cell_at.
std::optional<ThemeMatrixModel::ThemeEvidenceSummary> ThemeMatrixModel::evidence_for_cell(int row, int column) const
{
    const ThemeEvidenceSummary* cell = cell_at(row, column);
    if (!cell) return std::nullopt;
    return *cell;
}

int ThemeMatrixModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so any valid parent reports zero, as Qt expects of flat models.
    if (parent.isValid() || !matrix_) return 0;
    return int(matrix_->themes.size());
}

int ThemeMatrixModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !matrix_) return 0;
    return FIRST_ARTICLE_COLUMN + int(matrix_->articles.size());
}

QVariant ThemeMatrixModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!matrix_) return {};
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole && section >= 0 && section < rowCount()) return QString::number(section + 1);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const bool tip = role == Qt::ToolTipRole;
    switch (section) {
        case STATIC_COLUMN_THEME:
            return tip ? QStringLiteral("Theme label derived deterministically from article fields.")
                       : QStringLiteral("Theme");
        case STATIC_COLUMN_ARTICLES:
            return tip ? QStringLiteral("Number of visible articles containing this theme.") : QStringLiteral("Articles");
        case STATIC_COLUMN_COVERAGE:
            return tip ? QStringLiteral("Percentage of visible articles containing this theme.")
                       : QStringLiteral("Coverage");
        case STATIC_COLUMN_CATEGORY:
            return tip ? QStringLiteral("Primary origin based on the source field where the theme was identified.")
                       : QStringLiteral("Origin");
        default:
            break;
    }
    // Sections past the fixed columns are articles; the tooltip carries the full citation and the
    // header only its shortened title. A negative or too large section ends up here too and yields
    // nothing.
    const auto header = article_header_at(section);
    if (!header) return {};
    return tip ? header->citation : _build_title_header(*header);
}

// Supplies the display text and alignment only. The numbers are returned as strings, in the same
// form that apply_concept_search evaluates, and an article without evidence for the theme shows an
// empty string.
QVariant ThemeMatrixModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !matrix_) return {};
    const ThemeRow* t = row_ptr(index.row());
    if (!t || index.column() >= columnCount()) return {};
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        switch (column) {
            case STATIC_COLUMN_THEME:
                return t->label;
            case STATIC_COLUMN_ARTICLES:
                return QString::number(t->article_count);
            case STATIC_COLUMN_COVERAGE:
                return coverage_text(t->coverage_pct);
            case STATIC_COLUMN_CATEGORY:
                return t->primary_category;
            default: {
                const ThemeEvidenceSummary* cell = cell_at(index.row(), column);
                return cell ? cell->first_snippet : QString();
            }
        }
    }
    if (role == Qt::TextAlignmentRole) {
        switch (column) {
            case STATIC_COLUMN_THEME:
            case STATIC_COLUMN_CATEGORY:
                return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
            case STATIC_COLUMN_ARTICLES:
            case STATIC_COLUMN_COVERAGE:
                return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
            default:
                return QVariant::fromValue(Qt::Alignment(Qt::AlignTop | Qt::AlignLeft));
        }
    }
    return {};
}

Qt::ItemFlags ThemeMatrixModel::flags(const QModelIndex& index) const
{
    // The root carries no flags, as Qt's model contract (and its model tester) requires.
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString ThemeMatrixModel::_build_title_header(const ArticleHeader& article)
{
    const QString& citation = article.citation;
    // Cuts at the first separator only, so "A - B - C" gives "B - C"; a citation without one is
    // used whole. The 3 is the length of the separator.
    const qsizetype sep = citation.indexOf(QStringLiteral(" - "));
    const QString title = sep >= 0 ? citation.mid(sep + 3).trimmed() : citation.trimmed();
    return text_util::shorten(title, 70, 67);
}

// Rewrites the shorthand operators outside quotes into the words the query parser splits on. For
// example, trust+power, "social, capital" becomes trust and power or "social, capital", with the
// quoted comma untouched.
QString ThemeMatrixModel::_normalise_concept_query(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty()) return {};
    static const QRegularExpression ws(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList pieces = text.split(u'"');
    // Splitting at quotes puts unquoted text at even positions and quoted text at odd ones, hence
    // the step of two. After an unclosed quote the rest counts as quoted.
    for (qsizetype i = 0; i < pieces.size(); i += 2) {
        QString piece = pieces[i];
        piece.replace(u'+', QStringLiteral(" and "));
        piece.replace(u',', QStringLiteral(" or "));
        // The padding lets the replacements below, which look for a blank on both sides, also find
        // an operator at either end of the piece.
        piece = u' ' + piece + u' ';
        piece.replace(QStringLiteral(" AND "), QStringLiteral(" and "));
        piece.replace(QStringLiteral(" OR "), QStringLiteral(" or "));
        piece.replace(QStringLiteral(" And "), QStringLiteral(" and "));
        piece.replace(QStringLiteral(" Or "), QStringLiteral(" or "));
        // Runs collapse to one blank rather than vanishing at the ends, so an operator beside a
        // quoted phrase keeps the blank the OR separator needs ('"social capital", trust').
        piece.replace(ws, QStringLiteral(" "));
        pieces[i] = piece;
    }
    return pieces.join(u'"').trimmed();
}

// Builds a table from lower-cased positions to original ones. If the first of three characters
// lower-cases to two, the table is 0, 0, 1, 2 plus a closing 3, and the span 2 to 3 becomes 1 to
// 2.
ThemeMatrixModel::SpanList ThemeMatrixModel::_spans_in_original(const QString& text, const SpanList& lowered_spans)
{
    const QString lowered = text.toLower();
    // With equal lengths the positions are taken to agree, which spares ordinary text the table.
    if (lowered.size() == text.size()) return lowered_spans;
    // Character of the lower-cased text -> character of `text` it came from (both counted in
    // code points, as the spans are).
    std::vector<qsizetype> origin;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++characters) {
        // A surrogate pair is two UTF-16 units but one character, so it is lower-cased and counted
        // as a whole.
        const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const qsizetype produced = text_util::char_length(text.mid(i, width).toLower());
        for (qsizetype k = 0; k < produced; ++k) origin.push_back(characters);
        i += width;
    }
    const qsizetype lowered_length = text_util::char_length(lowered);
    if (qsizetype(origin.size()) != lowered_length) return lowered_spans;  // not character by character
    // The closing entry makes the position just past the last character a valid index, which the
    // clamped start and the look-ahead for the end can both reach.
    origin.push_back(characters);
    SpanList out;
    for (const Span& s : lowered_spans) {
        const qsizetype start = origin[size_t(std::clamp<qsizetype>(s.first, 0, lowered_length))];
        qsizetype end = characters;
        if (s.second < lowered_length) {
            // An end inside the expansion of one character takes that whole character.
            const qsizetype e = std::max<qsizetype>(s.second, 0);
            end = origin[size_t(e)];
            // Equal neighbours mean the span stops between two characters that came from one. With
            // the table 0, 0, 1, 2, 3, the span 0 to 1 would end at 0 and vanish; stepping on to
            // the next different entry makes it 0 to 1.
            if (e > 0 && origin[size_t(e - 1)] == end) {
                qsizetype next = e;
                while (next < lowered_length && origin[size_t(next)] == end) ++next;
                end = origin[size_t(next)];
            }
        }
        if (end > start) out.append({start, end});
    }
    // Mapping can bring spans together, so they are sorted and joined again where they touch or
    // overlap.
    return theme_matrix_service::merge_spans(out);
}
