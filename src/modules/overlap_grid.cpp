/*
 * Counts how many values two articles have in common, for all pairs of a set, and keeps the counts
 * as a triangular grid. OverlapGridBuilder::build turns each article's field values into sorted
 * integer ranks once, then compares articles by merging those lists. The outcome is an immutable
 * OverlapGridResult whose data its copies share. Pair details hold a pointer to the prepared ranks
 * and work out their shared and one-sided lists when asked, so building the grid stores counts
 * without the text of every pair. The functions after the builder make articles from rows, filter
 * a finished grid by a minimum count, and form labels and tooltips.
 */
#include "modules/overlap_grid.h"

#include "modules/text_util.h"

#include <QtCore/QHash>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace overlap_grid {

namespace detail {

// One article's values in one field, ascending by canonical key. Keys are replaced by their
// rank among all keys of the field in the build, so comparing two articles is a merge of two
// small integer lists.
struct PreparedField {
    // Ascending and free of duplicates, because _canonicalise_items merges repeats before the
    // ranks are assigned. The merges in shared_key_count and lists() depend on both properties.
    std::vector<int> keys;
    // Runs parallel to keys: displays[i] is the wording for keys[i], so the two must always be
    // appended together.
    QStringList displays;
};

// Filled by build and then shared as const with the details of all its pairs, which keeps it alive
// after the builder is gone. The ids and articles follow the builder's article order, and the
// inner index of articles follows fields.
struct PreparedGrid {
    QStringList fields;
    QList<qint64> ids;
    std::vector<std::vector<PreparedField>> articles;  // [article][field]
};

}  // namespace detail

// The defaults describe a grid of no articles. With n at 0, cell() rejects any index before cells
// is read.
struct OverlapGridResult::Data {
    QList<qint64> article_ids;
    QStringList article_display_labels;
    QStringList article_tooltips;
    QStringList included_fields;
    int n = 0;
    // build must append in exactly the order that index() computes, since a cell does not record
    // its own position.
    std::vector<OverlapCell> cells;  // upper triangle with the diagonal, row by row
    int compared_pairs = 0;
    int populated_pairs = 0;
    int highest_overlap = 0;
    double average_overlap = 0.0;

    // Gives the position of a pair in cells, in either order of i and j. Row i starts after the i
    // rows above it, which hold n, n-1, ... cells. With n = 4, row 2 starts at 2*4 - 2*1/2 = 7, so
    // (2,3) and (3,2) both give 8, and the last cell (3,3) gives 9 of 10.
    size_t index(int i, int j) const
    {
        if (i > j) std::swap(i, j);
        // For i = 0 the term size_t(i - 1) wraps to a huge number, but it is multiplied by zero,
        // so row 0 still starts at 0.
        return size_t(i) * size_t(n) - size_t(i) * size_t(i - 1) / 2 + size_t(j - i);
    }
};

namespace {

// field() returns a reference, so an unknown key needs a null value that outlives the call.
const FieldValue kNull;

// Walks both lists once, advancing the side with the smaller rank and counting where they meet.
// {1, 3, 5} against {3, 4, 5} gives 2. Both lists must be ascending and come from the same field,
// as ranks of different fields are unrelated.
int shared_key_count(const std::vector<int>& a, const std::vector<int>& b)
{
    int count = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++count;
            ++i;
            ++j;
        }
    }
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ArticleForOverlap::ArticleForOverlap(qint64 id, QString citation, QString title, QString authors, QString year,
                                     const FieldValue& fields)
    : id_(id), citation_(std::move(citation)), title_(std::move(title)), authors_(std::move(authors)), year_(std::move(year))
{
    // Without an object there is nothing to look up, so the fields keep their default value and
    // the article still takes its place in the grid.
    if (!fields.is_object()) return;
    for (qsizetype i = 0; i < OVERLAP_FIELDS.size(); ++i) {
        const auto it = fields.find(OVERLAP_FIELDS[i].toStdString());
        // Values are stored by their position in OVERLAP_FIELDS, which is how field() finds them
        // again. A key missing from the object leaves its slot at the default.
        if (it != fields.end()) fields_[size_t(i)] = *it;
    }
}

// Takes the values by position, so the caller must supply them in the order of OVERLAP_FIELDS.
ArticleForOverlap::ArticleForOverlap(qint64 id, QString citation, QString title, QString authors, QString year,
                                     std::array<FieldValue, 5> fields)
    : id_(id),
      citation_(std::move(citation)),
      title_(std::move(title)),
      authors_(std::move(authors)),
      year_(std::move(year)),
      fields_(std::move(fields))
{
}

const FieldValue& ArticleForOverlap::field(const QString& key) const
{
    const qsizetype i = OVERLAP_FIELDS.indexOf(key);
    return i < 0 ? kNull : fields_[size_t(i)];
}

// Stores ready-made lists, which lists() then returns unchanged. The count is taken as given and
// is not compared with the lists.
OverlapPairDetail::OverlapPairDetail(qint64 article_a_id, qint64 article_b_id, FieldValues shared_by_field,
                                     FieldValues only_a_by_field, FieldValues only_b_by_field, int shared_count)
    : a_id_(article_a_id),
      b_id_(article_b_id),
      shared_count_(shared_count),
      explicit_(std::make_shared<const Lists>(
          Lists{std::move(shared_by_field), std::move(only_a_by_field), std::move(only_b_by_field)}))
{
}

// Stores just the two positions and the shared grid. The grid must not be null and its ids must
// already be filled in. The ids are read from the parameter before it is moved into prepared_, so
// prepared_ has to stay declared after a_id_ and b_id_ in the class.
OverlapPairDetail::OverlapPairDetail(std::shared_ptr<const detail::PreparedGrid> prepared, int a_index, int b_index,
                                     int shared_count)
    : a_id_(prepared->ids[a_index]),
      b_id_(prepared->ids[b_index]),
      shared_count_(shared_count),
      a_index_(a_index),
      b_index_(b_index),
      prepared_(std::move(prepared))
{
}

// Rebuilds all three lists on each call by merging the two articles field by field. A caller that
// needs more than one of them through the public accessors pays for a full merge each time. Values
// come out in canonical key order, and a field with nothing to show in a list is left out of that
// list.
OverlapPairDetail::Lists OverlapPairDetail::lists() const
{
    if (explicit_) return *explicit_;
    Lists out;
    // A detail with neither source yields three empty lists.
    if (!prepared_) return out;
    const auto& a_fields = prepared_->articles[size_t(a_index_)];
    const auto& b_fields = prepared_->articles[size_t(b_index_)];
    for (qsizetype f = 0; f < prepared_->fields.size(); ++f) {
        const detail::PreparedField& a = a_fields[size_t(f)];
        const detail::PreparedField& b = b_fields[size_t(f)];
        QStringList shared, only_a, only_b;
        size_t i = 0;
        size_t j = 0;
        // Unlike shared_key_count, this runs until both lists are used up, because the leftovers
        // belong in the one-sided lists. Ranks {0, 2} and {2, 3} give 0 to only_a, 2 to shared and
        // 3 to only_b.
        while (i < a.keys.size() || j < b.keys.size()) {
            // The end-of-list tests come first so that neither index is read past its end. If b is
            // finished, a must still have items, and the next branch is reached only while b has
            // some.
            if (j == b.keys.size() || (i < a.keys.size() && a.keys[i] < b.keys[j])) {
                only_a << a.displays[qsizetype(i++)];
            } else if (i == a.keys.size() || b.keys[j] < a.keys[i]) {
                only_b << b.displays[qsizetype(j++)];
            } else {
                shared << _preferred_display(a.displays[qsizetype(i++)], b.displays[qsizetype(j++)]);
            }
        }
        const QString& field = prepared_->fields[f];
        if (!shared.isEmpty()) out.shared.append({field, shared});
        if (!only_a.isEmpty()) out.only_a.append({field, only_a});
        if (!only_b.isEmpty()) out.only_b.append({field, only_b});
    }
    return out;
}

FieldValues OverlapPairDetail::shared_by_field() const
{
    return lists().shared;
}

FieldValues OverlapPairDetail::only_a_by_field() const
{
    return lists().only_a;
}

FieldValues OverlapPairDetail::only_b_by_field() const
{
    return lists().only_b;
}

OverlapCell OverlapCell::same_source()
{
    OverlapCell cell;
    cell.is_same_source_ = true;
    return cell;
}

OverlapCell::OverlapCell(int shared_count, std::optional<OverlapPairDetail> pair_detail)
    : shared_count_(shared_count), pair_detail_(std::move(pair_detail))
{
}

// A pair with nothing in common shows as an empty cell and not as "0"; the diagonal shows "Same".
QString OverlapCell::value() const
{
    if (is_same_source_) return QStringLiteral("Same");
    return shared_count_ == 0 ? QString() : QString::number(shared_count_);
}

// ---------------------------------------------------------------------------------------------

OverlapGridResult::OverlapGridResult() : d_(std::make_shared<const Data>()) {}

OverlapGridResult::OverlapGridResult(std::shared_ptr<const Data> data) : d_(std::move(data)) {}

const QList<qint64>& OverlapGridResult::article_ids() const
{
    return d_->article_ids;
}
const QStringList& OverlapGridResult::article_display_labels() const
{
    return d_->article_display_labels;
}
const QStringList& OverlapGridResult::article_tooltips() const
{
    return d_->article_tooltips;
}
const QStringList& OverlapGridResult::included_fields() const
{
    return d_->included_fields;
}
int OverlapGridResult::compared_pairs() const
{
    return d_->compared_pairs;
}
int OverlapGridResult::populated_pairs() const
{
    return d_->populated_pairs;
}
int OverlapGridResult::highest_overlap() const
{
    return d_->highest_overlap;
}
double OverlapGridResult::average_overlap() const
{
    return d_->average_overlap;
}
int OverlapGridResult::source_count() const
{
    return d_->n;
}

// Accepts the indexes in either order and throws std::out_of_range outside the grid. The reference
// stays valid while some result still holds the same data.
const OverlapCell& OverlapGridResult::cell(int i, int j) const
{
    if (i < 0 || j < 0 || i >= d_->n || j >= d_->n) throw std::out_of_range("overlap grid cell out of range");
    return d_->cells[d_->index(i, j)];
}

// ---------------------------------------------------------------------------------------------

OverlapGridBuilder::OverlapGridBuilder(QList<ArticleForOverlap> articles) : articles_(std::move(articles)) {}

// Returns the chosen fields in the order given, with repeats dropped so that no field is counted
// twice. One unknown key rejects the whole selection, and so does an empty one.
QStringList OverlapGridBuilder::validate_fields(const QStringList& included_fields)
{
    QStringList out;
    for (const QString& key : included_fields) {
        if (!OVERLAP_FIELDS.contains(key)) throw InvalidArgumentError(("Invalid overlap field: " + key).toStdString());
        if (!out.contains(key)) out << key;
    }
    if (out.isEmpty()) throw InvalidArgumentError("At least one overlap field must be selected.");
    return out;
}

// Cleans an article's items for one field and merges those with the same canonical key, so a value
// repeated within an article counts once. The pairs are (key, display) in order of first
// appearance; build sorts them later. Items whose cleaned text or key is empty are dropped.
QList<QPair<QString, QString>> OverlapGridBuilder::_canonicalise_items(const QStringList& items, const QString& field_name)
{
    QList<QPair<QString, QString>> out;
    // Maps a key to its index in out, so a repeat finds its entry without a search.
    QHash<QString, qsizetype> position;
    for (const QString& item : items) {
        const QString cleaned = _clean_phrase(item);
        if (cleaned.isEmpty()) continue;
        const QString key = _canonical_key(cleaned);
        if (key.isEmpty()) continue;
        const QString display = _display_label_for_field(field_name, cleaned);
        const auto it = position.constFind(key);
        if (it == position.constEnd()) {
            position.insert(key, out.size());
            out.append({key, display});
            continue;
        }
        QString& stored = out[it.value()].second;
        // The key stays as it is and just the wording may change: the longer one wins, and the
        // earlier one is kept on a tie.
        stored = stored.isEmpty() ? display : _preferred_display(stored, display);
    }
    return out;
}

// Works in three steps: canonicalise each article's values, replace the keys by ranks, then
// compare all pairs. An invalid selection throws before any of this starts. No articles gives an
// empty grid, and a single article gives one "Same" cell.
OverlapGridResult OverlapGridBuilder::build(const QStringList& included_fields) const
{
    const QStringList fields = validate_fields(included_fields);
    const int n = int(articles_.size());
    const qsizetype nf = fields.size();

    // Each article's values, prepared once before the pairs are compared.
    std::vector<std::vector<QList<QPair<QString, QString>>>> values;
    values.resize(size_t(n));
    for (int a = 0; a < n; ++a) {
        values[size_t(a)].reserve(size_t(nf));
        for (const QString& field : fields) {
            values[size_t(a)].push_back(_canonicalise_items(_flatten_to_items(articles_[a].field(field)), field));
        }
    }
    auto prepared = std::make_shared<detail::PreparedGrid>();
    prepared->fields = fields;
    prepared->articles.resize(size_t(n), std::vector<detail::PreparedField>(size_t(nf)));
    // Ranks are assigned per field. If one article has keys "b", "a" and another "c", "b", the
    // sorted keys a, b, c get ranks 0, 1, 2, the articles become {0, 1} and {1, 2}, and they share
    // one value.
    for (qsizetype f = 0; f < nf; ++f) {
        QStringList keys;
        for (int a = 0; a < n; ++a) {
            for (const auto& [key, display] : values[size_t(a)][size_t(f)]) keys << key;
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        QHash<QString, int> rank;
        rank.reserve(keys.size());
        for (qsizetype r = 0; r < keys.size(); ++r) rank.insert(keys[r], int(r));
        for (int a = 0; a < n; ++a) {
            auto entries = values[size_t(a)][size_t(f)];
            // Must order keys the same way as the sort that produced the ranks; otherwise pf.keys
            // would not be ascending and the merges would miss matches.
            std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            detail::PreparedField& pf = prepared->articles[size_t(a)][size_t(f)];
            for (const auto& [key, display] : entries) {
                pf.keys.push_back(rank.value(key));
                pf.displays << display;
            }
        }
    }

    auto data = std::make_shared<OverlapGridResult::Data>();
    data->included_fields = fields;
    data->n = n;
    for (const ArticleForOverlap& article : articles_) {
        data->article_ids << article.id();
        data->article_tooltips << _build_article_tooltip(article);
        // Has to be done before the pair loop, because the OverlapPairDetail constructor reads
        // both ids from here.
        prepared->ids << article.id();
    }
    data->article_display_labels = _build_unique_axis_labels(articles_);

    std::shared_ptr<const detail::PreparedGrid> shared_prepared = prepared;
    // One cell per unordered pair plus the diagonal: 4 articles need 4*5/2 = 10.
    data->cells.reserve(size_t(n) * size_t(n + 1) / 2);
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        // The diagonal cell opens each row, followed by j = i + 1 up to n - 1, which is the layout
        // that Data::index expects.
        data->cells.push_back(OverlapCell::same_source());
        const auto& a = shared_prepared->articles[size_t(i)];
        for (int j = i + 1; j < n; ++j) {
            const auto& b = shared_prepared->articles[size_t(j)];
            int shared = 0;
            for (qsizetype f = 0; f < nf; ++f) shared += shared_key_count(a[size_t(f)].keys, b[size_t(f)].keys);
            ++data->compared_pairs;
            if (shared > 0) {
                ++data->populated_pairs;
                data->highest_overlap = std::max(data->highest_overlap, shared);
                total += shared;
            }
            // Pairs that share nothing get a detail too, so their one-sided lists can still be
            // read.
            data->cells.emplace_back(shared, OverlapPairDetail(shared_prepared, i, j, shared));
        }
    }
    // Averaged over the pairs that share something. Counts of 3, 1 and 0 give 4 / 2 = 2.0, not 4 /
    // 3.
    data->average_overlap = data->populated_pairs > 0 ? double(total) / double(data->populated_pairs) : 0.0;
    return OverlapGridResult(std::move(data));
}

// ---------------------------------------------------------------------------------------------

ArticleForOverlap article_from_db_row(const FieldValue& row)
{
    const qint64 id = matrix_text::row_id(row);
    return ArticleForOverlap(id, matrix_text::row_citation(row, id), matrix_text::row_text(row, "title"),
                             matrix_text::row_text(row, "authors"), matrix_text::row_text(row, "year"), row);
}

// Returns the positions, in grid order, of the sources that reach the minimum with at least one
// other source. A minimum of 1 or less means no filter, so sources that share nothing are listed
// as well.
QList<int> visible_sources(const OverlapGridResult& result, int minimum)
{
    QList<int> visible;
    const int n = result.source_count();
    if (minimum <= 1) {
        visible.reserve(n);
        for (int i = 0; i < n; ++i) visible << i;
        return visible;
    }
    std::vector<char> keep(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (result.cell(i, j).shared_count() >= minimum) keep[size_t(i)] = keep[size_t(j)] = 1;
    for (int i = 0; i < n; ++i)
        if (keep[size_t(i)]) visible << i;
    return visible;
}

// Recomputes the summary for pairs at or above the minimum. Counts of 3, 1 and 0 with a minimum of
// 2 give one pair, highest 3 and average 3.0. With a minimum of 1 or less the figures equal those
// stored by build.
ThresholdSummary threshold_summary(const OverlapGridResult& result, int minimum)
{
    ThresholdSummary s;
    minimum = std::max(1, minimum);  // a pair that shares nothing never passes
    qint64 total = 0;
    const int n = result.source_count();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const int c = result.cell(i, j).shared_count();
            if (c < minimum) continue;
            ++s.pairs;
            total += c;
            s.highest = std::max(s.highest, c);
        }
    s.average = s.pairs ? double(total) / double(s.pairs) : 0.0;
    return s;
}

ArticleForOverlap article_from_feed_row(const matrix_feeds::SynthesisFeedRow& row)
{
    auto text = [](const QString& s) { return FieldValue(s.toStdString()); };
    // The order must match OVERLAP_FIELDS, since the constructor stores these by position and
    // field() would otherwise return another field's text.
    std::array<FieldValue, 5> fields = {text(row.theory), text(row.constructs), text(row.method), text(row.sample),
                                        text(row.context)};
    return ArticleForOverlap(row.id, matrix_text::citation_of(row.citation, row.authors, row.year, row.title, row.id),
                             row.title, row.authors, row.year, std::move(fields));
}

// The longer wording wins and a tie goes to a, so argument order matters: callers pass the stored
// wording or the first article's as a.
QString _preferred_display(const QString& a, const QString& b)
{
    return text_util::char_length(a) >= text_util::char_length(b) ? a : b;
}

// Tries the authors, then the title, then the citation, and falls back to the id, so a label is
// found even for an article without text. The year is added to an author name only.
QString _base_axis_label(const ArticleForOverlap& article)
{
    const QString authors = article.authors().trimmed();
    const QString year = article.year().trimmed();
    if (!authors.isEmpty()) {
        const QString before_comma = authors.section(u',', 0, 0).trimmed();
        // Takes the last word before the first comma: "Smith, J." and "John Smith" with year 2019
        // both give "Smith 2019". If nothing precedes the comma, the whole author text is used.
        const QString name = before_comma.isEmpty() ? authors : before_comma.split(matrix_text::ws_re()).last();
        return _clip(year.isEmpty() ? name : name + u' ' + year, 34);
    }
    if (!article.title().trimmed().isEmpty()) return _clip(article.title(), 34);
    if (!article.citation().trimmed().isEmpty()) return _clip(article.citation(), 34);
    return QStringLiteral("Article %1").arg(article.id());
}

// Labels follow the order of the articles, so they line up with the grid's indexes. Three articles
// labelled "Smith 2019" become "Smith 2019", "Smith 2019 (2)" and "Smith 2019 (3)".
QStringList _build_unique_axis_labels(const QList<ArticleForOverlap>& articles)
{
    QStringList out;
    QHash<QString, int> seen;
    for (const ArticleForOverlap& article : articles) {
        const QString base = _base_axis_label(article);
        // A label not seen before starts at 0 in the hash, so its first use gives 1 and gets no
        // suffix.
        const int k = ++seen[base];
        // The number is added after clipping, so it is never cut off, though the label can then
        // exceed the clip limit.
        out << (k == 1 ? base : base + QStringLiteral(" (") + QString::number(k) + u')');
    }
    return out;
}

// Lists the non-blank details one per line and falls back to the id when all four are blank.
QString _build_article_tooltip(const ArticleForOverlap& article)
{
    QStringList lines;
    const std::array<std::pair<const char*, QString>, 4> parts = {{
        {"Title: ", article.title().trimmed()},
        {"Authors: ", article.authors().trimmed()},
        {"Year: ", article.year().trimmed()},
        {"Citation: ", article.citation().trimmed()},
    }};
    for (const auto& [prefix, value] : parts) {
        if (!value.isEmpty()) lines << QString::fromUtf8(prefix) + value;
    }
    if (lines.isEmpty()) return QStringLiteral("Article %1").arg(article.id());
    return lines.join(u'\n');
}

// Affects the wording alone. _canonicalise_items makes its key from the unclipped text, so two
// long items that look alike once clipped can still count as different values.
QString _display_label_for_field(const QString& field_name, const QString& raw_label)
{
    if (field_name == u"research_gap" || field_name == u"key_findings") return _clip(_clean_phrase(raw_label), 60);
    return matrix_text::display_label_for_field(field_name, raw_label);
}

}  // namespace overlap_grid
