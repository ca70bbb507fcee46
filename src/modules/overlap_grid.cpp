#include "modules/overlap_grid.h"

#include "modules/text_util.h"

#include <QtCore/QHash>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace overlap_grid {

namespace detail {

// One article's values in one field, ascending by canonical key. Keys are replaced by their
// rank among all keys of the field in the build, so comparing two articles is a merge of two
// small integer lists.
struct PreparedField {
    std::vector<int> keys;
    QStringList displays;
};

struct PreparedGrid {
    QStringList fields;
    QList<qint64> ids;
    std::vector<std::vector<PreparedField>> articles;  // [article][field]
};

}  // namespace detail

struct OverlapGridResult::Data {
    QList<qint64> article_ids;
    QStringList article_display_labels;
    QStringList article_tooltips;
    QStringList included_fields;
    int n = 0;
    int compared_pairs = 0;
    int populated_pairs = 0;
    int highest_overlap = 0;
    double average_overlap = 0.0;

    // The counts of the pairs (i, j > i), row by row. A sparse row lists only the partners it
    // shares something with (4 + 2 bytes each); a row where a third or more of the pairs share
    // something is dense: one 2-byte count for every j > i. Either way a row costs at most 2
    // bytes a pair, and nothing for a pair that shares nothing in a sparse row.
    struct Row {
        qint64 counts_at = 0;
        qint64 partners_at = -1;  // -1: dense
        int length = 0;           // the entries in counts (and partners, when sparse)
    };
    static constexpr quint16 LARGE = 0xFFFF;  // the count is in large_counts
    std::vector<Row> rows;
    std::vector<quint16> counts;
    std::vector<qint32> partners;
    QHash<qint64, int> large_counts;
    std::shared_ptr<const detail::PreparedGrid> prepared;

    // Cells handed out by reference, made on first request and kept as long as the result.
    mutable std::mutex cells_mutex;
    mutable std::unordered_map<qint64, std::unique_ptr<const OverlapCell>> cells;
    const OverlapCell diagonal = OverlapCell::same_source();

    qint64 pair_key(int i, int j) const { return qint64(i) * qint64(n) + j; }

    int stored_count(int i, int j, quint16 stored) const
    {
        return stored == LARGE ? large_counts.value(pair_key(i, j)) : int(stored);
    }

    // The shared count of the pair (i, j), i < j.
    int count(int i, int j) const
    {
        const Row& row = rows[size_t(i)];
        if (row.partners_at < 0) return stored_count(i, j, counts[size_t(row.counts_at + (j - i - 1))]);
        const auto first = partners.begin() + row.partners_at;
        const auto last = first + row.length;
        const auto it = std::lower_bound(first, last, j);
        if (it == last || *it != j) return 0;
        return stored_count(i, j, counts[size_t(row.counts_at + (it - first))]);
    }

    // Calls f(i, j, count) for every pair i < j that shares at least one value.
    template <class F>
    void for_each_populated(F&& f) const
    {
        for (int i = 0; i < n; ++i) {
            const Row& row = rows[size_t(i)];
            for (int k = 0; k < row.length; ++k) {
                const quint16 stored = counts[size_t(row.counts_at + k)];
                if (stored == 0) continue;
                const int j = row.partners_at < 0 ? i + 1 + k : partners[size_t(row.partners_at + k)];
                f(i, j, stored_count(i, j, stored));
            }
        }
    }
};

namespace {

const FieldValue kNull;

}  // namespace

// ---------------------------------------------------------------------------------------------

ArticleForOverlap::ArticleForOverlap(qint64 id, QString citation, QString title, QString authors, QString year,
                                     const FieldValue& fields)
    : id_(id), citation_(std::move(citation)), title_(std::move(title)), authors_(std::move(authors)), year_(std::move(year))
{
    if (!fields.is_object()) return;
    for (qsizetype i = 0; i < OVERLAP_FIELDS.size(); ++i) {
        const auto it = fields.find(OVERLAP_FIELDS[i].toStdString());
        if (it != fields.end()) fields_[size_t(i)] = *it;
    }
}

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

OverlapPairDetail::OverlapPairDetail(qint64 article_a_id, qint64 article_b_id, FieldValues shared_by_field,
                                     FieldValues only_a_by_field, FieldValues only_b_by_field, int shared_count)
    : a_id_(article_a_id),
      b_id_(article_b_id),
      shared_count_(shared_count),
      explicit_(std::make_shared<const Lists>(
          Lists{std::move(shared_by_field), std::move(only_a_by_field), std::move(only_b_by_field)}))
{
}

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

OverlapPairDetail::Lists OverlapPairDetail::lists() const
{
    if (explicit_) return *explicit_;
    Lists out;
    if (!prepared_) return out;
    const auto& a_fields = prepared_->articles[size_t(a_index_)];
    const auto& b_fields = prepared_->articles[size_t(b_index_)];
    for (qsizetype f = 0; f < prepared_->fields.size(); ++f) {
        const detail::PreparedField& a = a_fields[size_t(f)];
        const detail::PreparedField& b = b_fields[size_t(f)];
        QStringList shared, only_a, only_b;
        size_t i = 0;
        size_t j = 0;
        while (i < a.keys.size() || j < b.keys.size()) {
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

const OverlapCell& OverlapGridResult::cell(int i, int j) const
{
    if (i < 0 || j < 0 || i >= d_->n || j >= d_->n) throw std::out_of_range("overlap grid cell out of range");
    if (i == j) return d_->diagonal;
    if (i > j) std::swap(i, j);
    const std::lock_guard<std::mutex> lock(d_->cells_mutex);
    std::unique_ptr<const OverlapCell>& slot = d_->cells[d_->pair_key(i, j)];
    if (!slot) {
        const int shared = d_->count(i, j);
        slot = std::make_unique<const OverlapCell>(shared, OverlapPairDetail(d_->prepared, i, j, shared));
    }
    return *slot;
}

int OverlapGridResult::shared_count(int i, int j) const
{
    if (i < 0 || j < 0 || i >= d_->n || j >= d_->n) throw std::out_of_range("overlap grid cell out of range");
    if (i == j) return 0;
    if (i > j) std::swap(i, j);
    return d_->count(i, j);
}

void OverlapGridResult::_for_each_shared_pair(const std::function<void(int, int, int)>& visit) const
{
    d_->for_each_populated(visit);
}

std::optional<OverlapPairDetail> OverlapGridResult::pair_detail(int i, int j) const
{
    if (i < 0 || j < 0 || i >= d_->n || j >= d_->n) throw std::out_of_range("overlap grid cell out of range");
    if (i == j) return std::nullopt;
    if (i > j) std::swap(i, j);
    return OverlapPairDetail(d_->prepared, i, j, d_->count(i, j));
}

// ---------------------------------------------------------------------------------------------

OverlapGridBuilder::OverlapGridBuilder(QList<ArticleForOverlap> articles) : articles_(std::move(articles)) {}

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

QList<QPair<QString, QString>> OverlapGridBuilder::_canonicalise_items(const QStringList& items, const QString& field_name)
{
    QList<QPair<QString, QString>> out;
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
        stored = stored.isEmpty() ? display : _preferred_display(stored, display);
    }
    return out;
}

OverlapGridResult OverlapGridBuilder::build(const QStringList& included_fields, const BuildProgress& progress) const
{
    const QStringList fields = validate_fields(included_fields);
    const int n = int(articles_.size());
    const qsizetype nf = fields.size();
    const qint64 total_pairs = qint64(n) * qint64(n - 1) / 2;
    auto carry_on = [&progress, total_pairs](qint64 done) {
        if (progress && !progress(done, total_pairs)) throw BuildCancelled();
    };
    carry_on(0);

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
    // For every field and key rank, the articles that carry it, ascending.
    std::vector<std::vector<std::vector<int>>> carriers;
    carriers.resize(size_t(nf));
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
        carriers[size_t(f)].resize(size_t(keys.size()));
        for (int a = 0; a < n; ++a) {
            auto entries = values[size_t(a)][size_t(f)];
            std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            detail::PreparedField& pf = prepared->articles[size_t(a)][size_t(f)];
            for (const auto& [key, display] : entries) {
                const int r = rank.value(key);
                pf.keys.push_back(r);
                pf.displays << display;
                carriers[size_t(f)][size_t(r)].push_back(a);
            }
        }
    }
    values.clear();

    auto data = std::make_shared<OverlapGridResult::Data>();
    data->included_fields = fields;
    data->n = n;
    for (const ArticleForOverlap& article : articles_) {
        data->article_ids << article.id();
        data->article_tooltips << _build_article_tooltip(article);
        prepared->ids << article.id();
    }
    data->article_display_labels = _build_unique_axis_labels(articles_);
    data->prepared = prepared;
    data->compared_pairs = int(total_pairs);
    data->rows.resize(size_t(n));

    // Row by row, the partners j > i are counted through the articles that carry each of i's
    // keys, so the work follows the shared values and never visits a pair that shares nothing.
    std::vector<int> shared(size_t(n), 0);
    std::vector<int> touched;
    qint64 total = 0;
    qint64 done = 0;
    for (int i = 0; i < n; ++i) {
        touched.clear();
        for (qsizetype f = 0; f < nf; ++f) {
            for (const int key : prepared->articles[size_t(i)][size_t(f)].keys) {
                const std::vector<int>& carrying = carriers[size_t(f)][size_t(key)];
                for (auto it = std::upper_bound(carrying.begin(), carrying.end(), i); it != carrying.end(); ++it)
                    if (shared[size_t(*it)]++ == 0) touched.push_back(*it);
            }
        }
        const int length = n - 1 - i;
        const int populated = int(touched.size());
        OverlapGridResult::Data::Row& row = data->rows[size_t(i)];
        row.counts_at = qint64(data->counts.size());
        auto store = [&](int j) {
            const int c = shared[size_t(j)];
            if (c >= OverlapGridResult::Data::LARGE) data->large_counts.insert(data->pair_key(i, j), c);
            data->counts.push_back(quint16(std::min<int>(c, OverlapGridResult::Data::LARGE)));
            if (c > 0) {
                data->highest_overlap = std::max(data->highest_overlap, c);
                total += c;
            }
        };
        if (3 * qint64(populated) >= qint64(length)) {
            row.length = length;
            for (int j = i + 1; j < n; ++j) store(j);
        } else {
            row.partners_at = qint64(data->partners.size());
            row.length = populated;
            if (8 * qint64(populated) > qint64(length)) {
                // Many partners: walking the row is cheaper than sorting them.
                for (int j = i + 1; j < n; ++j)
                    if (shared[size_t(j)] > 0) data->partners.push_back(j);
            } else {
                std::sort(touched.begin(), touched.end());
                data->partners.insert(data->partners.end(), touched.begin(), touched.end());
            }
            for (qint64 k = row.partners_at; k < qint64(data->partners.size()); ++k) store(data->partners[size_t(k)]);
        }
        data->populated_pairs += populated;
        for (const int j : touched) shared[size_t(j)] = 0;
        done += length;
        carry_on(done);
    }
    data->counts.shrink_to_fit();
    data->partners.shrink_to_fit();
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
    result._for_each_shared_pair([&keep, minimum](int i, int j, int count) {
        if (count >= minimum) keep[size_t(i)] = keep[size_t(j)] = 1;
    });
    for (int i = 0; i < n; ++i)
        if (keep[size_t(i)]) visible << i;
    return visible;
}

ThresholdSummary threshold_summary(const OverlapGridResult& result, int minimum)
{
    ThresholdSummary s;
    minimum = std::max(1, minimum);  // a pair that shares nothing never passes
    qint64 total = 0;
    result._for_each_shared_pair([&s, &total, minimum](int, int, int c) {
        if (c < minimum) return;
        ++s.pairs;
        total += c;
        s.highest = std::max(s.highest, c);
    });
    s.average = s.pairs ? double(total) / double(s.pairs) : 0.0;
    return s;
}

ArticleForOverlap article_from_feed_row(const matrix_feeds::SynthesisFeedRow& row)
{
    auto text = [](const QString& s) { return FieldValue(s.toStdString()); };
    std::array<FieldValue, 5> fields = {text(row.theory), text(row.constructs), text(row.method), text(row.sample),
                                        text(row.context)};
    return ArticleForOverlap(row.id, matrix_text::citation_of(row.citation, row.authors, row.year, row.title, row.id),
                             row.title, row.authors, row.year, std::move(fields));
}

QString _preferred_display(const QString& a, const QString& b)
{
    return text_util::char_length(a) >= text_util::char_length(b) ? a : b;
}

QString _base_axis_label(const ArticleForOverlap& article)
{
    const QString authors = article.authors().trimmed();
    const QString year = article.year().trimmed();
    if (!authors.isEmpty()) {
        const QString before_comma = authors.section(u',', 0, 0).trimmed();
        const QString name = before_comma.isEmpty() ? authors : before_comma.split(matrix_text::ws_re()).last();
        return _clip(year.isEmpty() ? name : name + u' ' + year, 34);
    }
    if (!article.title().trimmed().isEmpty()) return _clip(article.title(), 34);
    if (!article.citation().trimmed().isEmpty()) return _clip(article.citation(), 34);
    return QStringLiteral("Article %1").arg(article.id());
}

QStringList _build_unique_axis_labels(const QList<ArticleForOverlap>& articles)
{
    QStringList out;
    QHash<QString, int> seen;
    for (const ArticleForOverlap& article : articles) {
        const QString base = _base_axis_label(article);
        const int k = ++seen[base];
        out << (k == 1 ? base : base + QStringLiteral(" (") + QString::number(k) + u')');
    }
    return out;
}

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

QString _display_label_for_field(const QString& field_name, const QString& raw_label)
{
    if (field_name == u"research_gap" || field_name == u"key_findings") return _clip(_clean_phrase(raw_label), 60);
    return matrix_text::display_label_for_field(field_name, raw_label);
}

}  // namespace overlap_grid
