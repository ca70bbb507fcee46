/*
 * Prepares sort keys for the library table and holds the state of its view. rebuild() hands the
 * records and the previous rows to a worker, which fills new rows; key() or the next rebuild()
 * collects them through finish(). Until then rows_ is empty and the results live in build_.
 * finish() moves these members without a lock, so a table must be used by one thread at a time.
 * LibraryView is separate and keeps only the flagged-only choice and the last sort.
 */
#include "modules/library_view.h"

#include "modules/text_util.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QHash>

namespace library_view {

namespace {

// The folded text as UTF-8. ASCII text, most of a library, is folded and converted in one pass.
QByteArray folded_utf8(const QString& text)
{
    const qsizetype n = text.size();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    QByteArray out(n, Qt::Uninitialized);
    char* o = out.data();
    char16_t seen = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        seen |= c;
        // The 16-bit subtraction wraps below A, so one comparison finds A to Z: A gives 0 and
        // becomes a, [ gives 26 and stays.
        o[i] = char(c + (char16_t(c - u'A') < 26 ? u'a' - u'A' : 0));
    }
    // One unit of 0x80 or more leaves a high bit in seen; the bytes built above are then dropped
    // and the text is folded again in full.
    if (seen < 0x80) return out;
    return text_util::casefold(text).toUtf8();
}

}  // namespace

bool sorts_by(int column)
{
    return column == TITLE_COLUMN || column == AUTHORS_COLUMN || column == YEAR_COLUMN;
}

QByteArray sort_key(int column, const JournalReview& article)
{
    switch (column) {
        case TITLE_COLUMN:
            return folded_utf8(article.title);
        case AUTHORS_COLUMN:
            return folded_utf8(article.authors);
        case YEAR_COLUMN:
            return article.year.toUtf8();
        default:
            return {};
    }
}

struct SortKeyTable::Build {
    QList<JournalReview> records;  // keeps the fields read by the worker alive
    std::vector<Row> before;
    std::vector<Row> rows;
    QFuture<void> done;
};

SortKeyTable::SortKeyTable() = default;

SortKeyTable::~SortKeyTable()
{
    // The worker writes through a plain pointer into the Build, so it must end before that is
    // destroyed.
    finish();
}

void SortKeyTable::rebuild(const QList<JournalReview>& records)
{
    finish();
    auto build = std::make_unique<Build>();
    build->records = records;
    build->before = std::move(rows_);
    rows_.clear();
    Build* b = build.get();
    build->done = QtConcurrent::run([b] {
        QHash<qint64, size_t> was;
        was.reserve(qsizetype(b->before.size()));
        for (size_t i = 0; i < b->before.size(); ++i) was.insert(b->before[i].source.id, i);
        b->rows.resize(size_t(b->records.size()));
        for (qsizetype i = 0; i < b->records.size(); ++i) {
            const JournalReview& record = b->records.at(i);  // at(): never detaches
            Row& row = b->rows[size_t(i)];
            // The order of the fields must match the column constants, as the loop below uses one
            // index for both.
            row.source = {record.id, {record.title, record.authors, record.year}};
            const auto it = was.constFind(record.id);
            Row* then = it == was.cend() ? nullptr : &b->before[*it];
            for (int c = 0; c < 3; ++c) {
                if (then && then->source.fields[size_t(c)] == row.source.fields[size_t(c)])
                    row.keys[size_t(c)] = std::move(then->keys[size_t(c)]);
                else
                    row.keys[size_t(c)] = sort_key(c, record);
            }
        }
        b->records.clear();
        b->before.clear();
    });
    build_ = std::move(build);
}

void SortKeyTable::clear()
{
    finish();
    rows_.clear();
}

void SortKeyTable::finish() const
{
    if (!build_) return;
    build_->done.waitForFinished();
    rows_ = std::move(build_->rows);
    build_.reset();
}

// The reference holds until the next rebuild() or clear(); a position or column out of range gives
// an empty key.
const QByteArray& SortKeyTable::key(int column, qsizetype at) const
{
    finish();
    static const QByteArray none;
    if (column < 0 || column > 2 || at < 0 || at >= qsizetype(rows_.size())) return none;
    return rows_[size_t(at)].keys[size_t(column)];
}

bool LibraryView::sort_by(int column)
{
    if (!sorts_by(column)) return false;
    // The first click on the year column sorts ascending, as the initial -1 matches no column; a
    // second one flips it.
    if (column == sort_column_)
        sort_order_ = sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        sort_order_ = Qt::AscendingOrder;
    sort_column_ = column;
    return true;
}

void LibraryView::restore(const QString& view_state, bool any_flagged)
{
    flagged_only_ = view_state == u"flagged_only" && any_flagged;
}

QStringList LibraryView::session_lines(const QString& filter_text) const
{
    return {flagged_only_ ? QStringLiteral("flagged_only") : QStringLiteral("all"), filter_text.trimmed()};
}

LibraryView::AfterUnflag LibraryView::flag_removed(bool any_flagged_left)
{
    if (!flagged_only_) return AfterUnflag::Unchanged;
    if (any_flagged_left) return AfterUnflag::ShowFlagged;
    // The mode is already off when the caller receives the answer, so only the rows remain to be
    // shown anew.
    flagged_only_ = false;
    return AfterUnflag::LastFlagRemoved;
}

}  // namespace library_view
