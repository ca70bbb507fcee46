/*
 * Crosses two fields of a list of articles into a sparse table of article ids. A build first
 * numbers each label as it is met and gathers ids per pair of numbers; only once the last article
 * is in are the labels ranked and capped, and the pairs moved to display positions. Filtering
 * starts from a finished result, renumbers the rows and columns that survive and recounts articles
 * from the ids in the kept cells. Both passes walk cells in storing order and replace the peak
 * only on a strictly greater count, so that order must be preserved.
 */
#include "modules/synthesis_matrix.h"

#include "modules/text_util.h"

#include <QtCore/QSet>

#include <algorithm>
#include <numeric>
#include <utility>

namespace synthesis_matrix {

namespace {

// Needs static lifetime, because ArticleForMatrix::field returns a reference to it for an unknown
// key.
const FieldValue kNull;

// Labels of one axis, numbered in the order in which they were first met.
struct LabelTable {
    // A label's number is its position in labels, counts and tooltips alike, and index leads back
    // to it, so the four must grow together, as they do in intern.
    QStringList labels;
    QHash<QString, int> index;
    // Articles carrying the label, not occurrences: build adds one per article however often the
    // value is repeated in it.
    QList<int> counts;
    QStringList tooltips;  // null QString while none is stored

    // Gives a known label its existing number and appends an unknown one: "A", "B", "A" yield 0,
    // 1, 0. Numbers stay fixed afterwards, which lets build use them as keys while labels are
    // still arriving.
    int intern(const QString& label)
    {
        const auto it = index.constFind(label);
        if (it != index.constEnd()) return it.value();
        const int i = int(labels.size());
        labels << label;
        index.insert(label, i);
        counts << 0;
        tooltips << QString();
        return i;
    }
};

// Row and col are LabelTable numbers, not display positions. The ids are in article order and may
// repeat; MatrixCell sorts and merges them later.
struct PairCell {
    int row;
    int col;
    QList<qint64> ids;
};

// The article's distinct labels on one axis, after interning them and merging their tooltips
// (a stored tooltip gives way only to a strictly longer text).
QList<int> take_axis_labels(LabelTable& table, const SynthesisMatrixBuilder::CanonicalItems& items)
{
    // Build relies on this list having no repeats: a repeated number would count the article twice
    // for that label.
    QList<int> distinct;
    for (qsizetype k = 0; k < items.labels.size(); ++k) {
        const int i = table.intern(items.labels[k]);
        const QString& tip = items.tooltips[k];
        QString& stored = table.tooltips[i];
        // The null test lets the first text in whatever its length, since an empty one would not
        // be longer than nothing. On equal lengths the earlier text stays.
        if (stored.isNull() || text_util::char_length(tip) > text_util::char_length(stored)) stored = tip;
        if (!distinct.contains(i)) distinct << i;
    }
    return distinct;
}

// Gives at least one label for an article, so an article without a usable value still gets a place
// on the axis, under the empty label.
SynthesisMatrixBuilder::CanonicalItems axis_items(const ArticleForMatrix& article, const QString& field,
                                                  const QString& empty_label)
{
    QStringList items = _flatten_to_items(article.field(field));
    // The empty label takes the same route as a real value here, including title-casing for theory
    // and constructs, and shares a row or column with values that end in the same label.
    if (items.isEmpty()) items << empty_label;
    SynthesisMatrixBuilder::CanonicalItems canon = SynthesisMatrixBuilder::_canonicalise_items(items, field);
    // Reached when there were items but each one cleaned to nothing or had no key. The label then
    // goes in as it is, with a tooltip to keep both lists parallel.
    if (canon.labels.isEmpty()) {
        canon.labels << empty_label;
        canon.tooltips << empty_label;
    }
    return canon;
}

// Display order: descending article count, ties in first-met order, cut to `cap` labels.
QList<int> axis_order(const LabelTable& table, int cap)
{
    QList<int> order(table.labels.size());
    std::iota(order.begin(), order.end(), 0);
    // Stability over the ascending start order is what keeps ties in first-met order: counts 2, 5,
    // 2 give the order 1, 0, 2, and a cap of 2 leaves 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return table.counts[a] > table.counts[b]; });
    // A negative cap counts as zero and empties the axis; the minimum ensures the list is only
    // ever shortened.
    order.resize(std::min<qsizetype>(order.size(), std::max(cap, 0)));
    return order;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ArticleForMatrix::ArticleForMatrix(qint64 id, QString citation, const FieldValue& fields)
    : id_(id), citation_(std::move(citation))
{
    // Anything but an object leaves all seven values null.
    if (!fields.is_object()) return;
    for (qsizetype i = 0; i < MATRIX_FIELDS.size(); ++i) {
        // The slot is the key's place in MATRIX_FIELDS, and the named accessors use fixed slots,
        // so reordering that list means changing the accessors too.
        const auto it = fields.find(MATRIX_FIELDS[i].toStdString());
        if (it != fields.end()) fields_[size_t(i)] = *it;
    }
}

ArticleForMatrix::ArticleForMatrix(qint64 id, QString citation, std::array<FieldValue, 7> fields)
    : id_(id), citation_(std::move(citation)), fields_(std::move(fields))
{
}

const FieldValue& ArticleForMatrix::field(const QString& key) const
{
    const qsizetype i = MATRIX_FIELDS.indexOf(key);
    return i < 0 ? kNull : fields_[size_t(i)];
}

MatrixCell::MatrixCell(QList<qint64> article_ids) : article_ids_(std::move(article_ids))
{
    // Sorting has to come first, as std::unique drops only neighbouring repeats. Ids 7, 3, 7
    // become 3, 7 and the value reads "2".
    std::sort(article_ids_.begin(), article_ids_.end());
    article_ids_.erase(std::unique(article_ids_.begin(), article_ids_.end()), article_ids_.end());
    value_ = QString::number(article_ids_.size());
}

void MatrixGrid::insert(int row, int col, MatrixCell cell)
{
    const quint64 k = key(row, col);
    const auto it = index_.constFind(k);
    if (it != index_.constEnd()) {
        // Only the cell is replaced; the entry's place in the storing order, and so its rank among
        // equal counts, is unchanged.
        entries_[size_t(it.value())].cell = std::move(cell);
        return;
    }
    // The size before the push is the slot the new entry will take. Entries are never removed, so
    // stored slots stay valid.
    index_.insert(k, qsizetype(entries_.size()));
    entries_.push_back(Entry{row, col, std::move(cell)});
}

// The pointer leads into the entries vector, so a later insert of a new position may invalidate
// it.
const MatrixCell* MatrixGrid::find(int row, int col) const
{
    const auto it = index_.constFind(key(row, col));
    return it == index_.constEnd() ? nullptr : &entries_[size_t(it.value())].cell;
}

SynthesisMatrixResult::SynthesisMatrixResult(Parts parts) : p_(std::move(parts)) {}

int SynthesisMatrixResult::populated_cell_count() const
{
    // Build stores no empty cells, but insert accepts them, hence the test on the count.
    return int(std::count_if(p_.grid.entries().begin(), p_.grid.entries().end(),
                             [](const MatrixGrid::Entry& e) { return e.cell.count() > 0; }));
}

// One article can sit in many cells, so the ids are merged before they are returned ascending.
// Articles whose cells were all cut by the cap or a filter do not appear.
QList<qint64> SynthesisMatrixResult::represented_article_ids() const
{
    QList<qint64> ids;
    for (const MatrixGrid::Entry& e : p_.grid.entries()) ids << e.cell.article_ids();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// ---------------------------------------------------------------------------------------------

SynthesisMatrixBuilder::SynthesisMatrixBuilder(QList<ArticleForMatrix> articles, QString empty_label, int max_unique_values)
    : articles_(std::move(articles)), empty_label_(std::move(empty_label)), max_unique_values_(max_unique_values)
{
}

void SynthesisMatrixBuilder::validate_fields(const QString& row_field, const QString& col_field)
{
    // Unknown names are reported before equal ones: the same unknown name given twice fails as an
    // invalid row_field.
    if (!MATRIX_FIELDS.contains(row_field)) throw InvalidArgumentError(("Invalid row_field: " + row_field).toStdString());
    if (!MATRIX_FIELDS.contains(col_field)) throw InvalidArgumentError(("Invalid col_field: " + col_field).toStdString());
    if (row_field == col_field) throw InvalidArgumentError("row_field and col_field must be different");
}

// The canonical key decides whether two items are the same value, the first spelling met supplies
// the label, and the longest cleaned text becomes the tooltip.
SynthesisMatrixBuilder::CanonicalItems SynthesisMatrixBuilder::_canonicalise_items(const QStringList& items,
                                                                                   const QString& field_name)
{
    const bool title_case = field_name == u"theory" || field_name == u"constructs";
    CanonicalItems out;
    // An article has a handful of items per field: plain lists beat hashing here.
    QStringList keys;           // the keys met so far
    // Needed because keys and labels can drift apart: when two keys share a label, later labels
    // sit at lower positions than their keys.
    QList<qsizetype> label_at;  // index into out.labels for each key
    for (const QString& item : items) {
        const QString cleaned = _clean_phrase(item);
        if (cleaned.isEmpty()) continue;
        const QString key = _canonical_key(cleaned);
        if (key.isEmpty()) continue;
        const qsizetype seen = keys.indexOf(key);
        if (seen >= 0) {
            QString& tip = out.tooltips[label_at[seen]];
            if (text_util::char_length(cleaned) > text_util::char_length(tip)) tip = cleaned;
            continue;
        }
        const QString label = title_case ? _to_title_case_preserving_acronyms(cleaned) : cleaned;
        // Two keys can title-case to one label only in contrived cases; the first keeps it.
        qsizetype at = out.labels.indexOf(label);
        // When the label is already there, its tooltip is left alone, but the new key is still
        // tied to it, so later items with that key can lengthen the shared tooltip.
        if (at < 0) {
            at = out.labels.size();
            out.labels << label;
            out.tooltips << cleaned;
        }
        keys << key;
        label_at << at;
    }
    return out;
}

// Works in two passes because a label's display position depends on its final count, known only
// after the last article.
SynthesisMatrixResult SynthesisMatrixBuilder::build(const QString& row_field, const QString& col_field) const
{
    validate_fields(row_field, col_field);

    LabelTable row_table;
    LabelTable col_table;
    std::vector<PairCell> pairs;
    QHash<quint64, size_t> pair_index;

    for (const ArticleForMatrix& article : articles_) {
        const QList<int> row_labels = take_axis_labels(row_table, axis_items(article, row_field, empty_label_));
        const QList<int> col_labels = take_axis_labels(col_table, axis_items(article, col_field, empty_label_));
        // Counts are taken before the cap, so a kept row's count includes articles whose column is
        // cut.
        for (int r : row_labels) ++row_table.counts[r];
        for (int c : col_labels) ++col_table.counts[c];
        for (int r : row_labels) {
            for (int c : col_labels) {
                // Row number in the upper 32 bits, column number in the lower: row 1, column 2
                // gives 4294967298.
                const quint64 k = (quint64(quint32(r)) << 32) | quint32(c);
                auto it = pair_index.find(k);
                if (it == pair_index.end()) {
                    it = pair_index.insert(k, pairs.size());
                    // The vector keeps pairs in first-met order, which iterating the hash would
                    // not; the grid's storing order and the choice among equal peaks follow from
                    // it.
                    pairs.push_back(PairCell{r, c, {}});
                }
                pairs[it.value()].ids << article.id();
            }
        }
    }

    const QList<int> row_order = axis_order(row_table, max_unique_values_);
    const QList<int> col_order = axis_order(col_table, max_unique_values_);
    // Inverts the display order, with -1 for a label that was cut: order 1, 0 over three labels
    // gives positions 1, 0, -1.
    QList<int> row_pos(row_table.labels.size(), -1);
    QList<int> col_pos(col_table.labels.size(), -1);
    for (qsizetype i = 0; i < row_order.size(); ++i) row_pos[row_order[i]] = int(i);
    for (qsizetype i = 0; i < col_order.size(); ++i) col_pos[col_order[i]] = int(i);

    SynthesisMatrixResult::Parts parts;
    parts.row_field = row_field;
    parts.col_field = col_field;
    for (const PairCell& pair : pairs) {
        const int r = row_pos[pair.row];
        const int c = col_pos[pair.col];
        // A pair goes when either of its labels was cut, so a kept row can end up without cells if
        // all its columns are gone.
        if (r < 0 || c < 0) continue;
        MatrixCell cell(pair.ids);
        // The count must be read before the cell is moved into the grid below.
        if (!parts.strongest_cell || cell.count() > parts.strongest_cell->count) {
            parts.strongest_cell = StrongestCell{r, c, cell.count()};
        }
        parts.grid.insert(r, c, std::move(cell));
    }

    const auto fill_axis = [](const LabelTable& table, const QList<int>& order, const QString& field, QStringList& labels,
                              QStringList& display, QStringList& tips, QList<int>& counts) {
        for (int i : order) {
            const QString& label = table.labels[i];
            labels << label;
            display << _display_label_for_field(field, label);
            tips << (table.tooltips[i].isNull() ? label : table.tooltips[i]);
            counts << table.counts[i];
        }
    };
    fill_axis(row_table, row_order, row_field, parts.rows, parts.row_display_labels, parts.row_tooltips, parts.row_counts);
    fill_axis(col_table, col_order, col_field, parts.cols, parts.col_display_labels, parts.col_tooltips, parts.col_counts);
    return SynthesisMatrixResult(std::move(parts));
}

// ---------------------------------------------------------------------------------------------

SynthesisMatrixResult filter_result_by_minimum_count(const SynthesisMatrixResult& result, int minimum_count)
{
    // Returned unchanged, so labels without cells and the original axis counts remain.
    if (minimum_count <= 1) return result;

    // Pointers into the grid of `result`, which is not modified here, so they hold until the
    // function returns.
    std::vector<const MatrixGrid::Entry*> kept;
    for (const MatrixGrid::Entry& e : result.grid().entries()) {
        if (e.cell.count() >= minimum_count) kept.push_back(&e);
    }
    SynthesisMatrixResult::Parts parts;
    parts.row_field = result.row_field();
    parts.col_field = result.col_field();
    // With nothing kept, the result has no rows, columns or peak but still names its fields.
    if (kept.empty()) return SynthesisMatrixResult(std::move(parts));

    QList<int> kept_rows;
    QList<int> kept_cols;
    for (const MatrixGrid::Entry* e : kept) {
        kept_rows << e->row;
        kept_cols << e->col;
    }
    // Ascending old positions preserve the display order, even if the new counts would rank the
    // labels differently. Old rows 4, 1, 4 become 1, 4, so old row 4 is now row 1.
    const auto ascending_unique = [](QList<int>& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    ascending_unique(kept_rows);
    ascending_unique(kept_cols);
    QHash<int, int> row_pos;
    QHash<int, int> col_pos;
    for (qsizetype i = 0; i < kept_rows.size(); ++i) row_pos.insert(kept_rows[i], int(i));
    for (qsizetype i = 0; i < kept_cols.size(); ++i) col_pos.insert(kept_cols[i], int(i));

    // Sets, because an article in several kept cells of a row counts once: cells 3, 7 and 7, 9
    // make a row count of 3, not 4.
    std::vector<QSet<qint64>> row_ids(size_t(kept_rows.size()));
    std::vector<QSet<qint64>> col_ids(size_t(kept_cols.size()));
    for (const MatrixGrid::Entry* e : kept) {
        const int r = row_pos.value(e->row);
        const int c = col_pos.value(e->col);
        if (!parts.strongest_cell || e->cell.count() > parts.strongest_cell->count) {
            parts.strongest_cell = StrongestCell{r, c, e->cell.count()};
        }
        for (qint64 id : e->cell.article_ids()) {
            row_ids[size_t(r)].insert(id);
            col_ids[size_t(c)].insert(id);
        }
        // Inserting in the source's storing order lets a further filtering settle ties the same
        // way.
        parts.grid.insert(r, c, e->cell);
    }
    for (qsizetype i = 0; i < kept_rows.size(); ++i) {
        const int old = kept_rows[i];
        parts.rows << result.rows()[old];
        parts.row_display_labels << result.row_display_labels()[old];
        parts.row_tooltips << result.row_tooltips()[old];
        parts.row_counts << int(row_ids[size_t(i)].size());
    }
    for (qsizetype i = 0; i < kept_cols.size(); ++i) {
        const int old = kept_cols[i];
        parts.cols << result.cols()[old];
        parts.col_display_labels << result.col_display_labels()[old];
        parts.col_tooltips << result.col_tooltips()[old];
        parts.col_counts << int(col_ids[size_t(i)].size());
    }
    return SynthesisMatrixResult(std::move(parts));
}

std::optional<FoundLabel> find_label(const SynthesisMatrixResult& result, const QString& text)
{
    const QString trimmed = text.trimmed();
    // A blank needle has to stop here, since every text contains the empty string.
    if (trimmed.isEmpty()) return std::nullopt;
    const QString needle = text_util::casefold(trimmed);
    auto matches = [&needle](const QString& label, const QString& tooltip) {
        return text_util::casefold(tooltip).contains(needle) || text_util::casefold(label).contains(needle);
    };
    // All rows are tried before the first column, so a row match wins over any column match.
    // value() yields an empty string should a parallel list be shorter.
    for (int r = 0; r < result.rows().size(); ++r)
        if (matches(result.row_display_labels().value(r), result.row_tooltips().value(r))) return FoundLabel{r, 0};
    if (result.rows().isEmpty()) return std::nullopt;
    // A match in column 2 is returned as (0, 3).
    for (int c = 0; c < result.cols().size(); ++c)
        if (matches(result.col_display_labels().value(c), result.col_tooltips().value(c))) return FoundLabel{0, c + 1};
    return std::nullopt;
}

ArticleForMatrix article_from_db_row(const FieldValue& row)
{
    // The id is read first because the citation is made with it. The whole row then serves as the
    // field map.
    const qint64 id = matrix_text::row_id(row);
    return ArticleForMatrix(id, matrix_text::row_citation(row, id), row);
}

ArticleForMatrix article_from_feed_row(const matrix_feeds::SynthesisFeedRow& row)
{
    // Every field is a text value (possibly empty), as in the feed's own rows.
    auto text = [](const QString& s) { return FieldValue(s.toStdString()); };
    // Taken by position, so this order must stay that of MATRIX_FIELDS; a swap would compile and
    // file values under the wrong field.
    std::array<FieldValue, 7> fields = {text(row.theory),  text(row.constructs),   text(row.method),      text(row.sample),
                                        text(row.context), text(row.key_findings), text(row.research_gap)};
    return ArticleForMatrix(row.id, matrix_text::citation_of(row.citation, row.authors, row.year, row.title, row.id),
                            std::move(fields));
}

}  // namespace synthesis_matrix
