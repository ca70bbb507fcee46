#pragma once
// What the library table shows, apart from the records themselves: all articles or the flagged
// ones, the filter text, and the last header sort. The window asks this class what to do and
// keeps no second copy of these rules.
#include "modules/records.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/Qt>

#include <array>
#include <memory>
#include <vector>

namespace library_view {

// Columns of the table that sort on a header click.
inline constexpr int TITLE_COLUMN = 0;
inline constexpr int AUTHORS_COLUMN = 1;
inline constexpr int YEAR_COLUMN = 2;
bool sorts_by(int column);
// The key a column sorts by: the title or the raw authors case-folded, the year as stored.
// UTF-8, so comparing bytes compares code points.
QByteArray sort_key(int column, const JournalReview& article);

// The sort keys of every sortable column for a list of records, folded on a worker thread as
// soon as the list is loaded, so a header click only sorts. A record whose id and field are the
// same as when the keys were last folded keeps its key.
class SortKeyTable {
public:
    SortKeyTable();
    ~SortKeyTable();
    SortKeyTable(const SortKeyTable&) = delete;
    SortKeyTable& operator=(const SortKeyTable&) = delete;

    // Starts on the keys of `records` (a shallow copy is kept while the fold runs).
    void rebuild(const QList<JournalReview>& records);
    void clear();
    // The key of the record at that position (waits for the fold).
    const QByteArray& key(int column, qsizetype at) const;

    // What a key was folded from.
    struct Source {
        qint64 id = 0;
        std::array<QString, 3> fields;
    };
    struct Row {
        Source source;
        std::array<QByteArray, 3> keys;
    };

private:
    void finish() const;

    struct Build;
    mutable std::unique_ptr<Build> build_;
    mutable std::vector<Row> rows_;
};

class LibraryView {
public:
    bool flagged_only() const { return flagged_only_; }
    void set_flagged_only(bool on) { flagged_only_ = on; }

    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }
    // A header click. False, and nothing changes, for a column that does not sort; otherwise the
    // order flips when it is the column of the last sort and starts ascending on another.
    bool sort_by(int column);

    // At start-up: the saved view state ("flagged_only" or anything else) comes back only while
    // some article is flagged.
    void restore(const QString& view_state, bool any_flagged);
    // The two lines saved at close: the view state, then the filter text trimmed.
    QStringList session_lines(const QString& filter_text) const;

    // What follows the removal of one review flag.
    enum class AfterUnflag {
        Unchanged,        // not in the flagged-only view: the row stays, with its new icon
        ShowFlagged,      // the flagged articles that match the filter, again
        LastFlagRemoved,  // no flag is left: back to all articles ("No flagged articles remain.")
    };
    AfterUnflag flag_removed(bool any_flagged_left);

private:
    bool flagged_only_ = false;
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace library_view
