#include "modules/library_view.h"

#include "modules/text_util.h"

namespace library_view {

bool sorts_by(int column)
{
    return column == TITLE_COLUMN || column == AUTHORS_COLUMN || column == YEAR_COLUMN;
}

QByteArray sort_key(int column, const JournalReview& article)
{
    switch (column) {
        case TITLE_COLUMN:
            return text_util::casefold(article.title).toUtf8();
        case AUTHORS_COLUMN:
            return text_util::casefold(article.authors).toUtf8();
        case YEAR_COLUMN:
            return article.year.toUtf8();
        default:
            return {};
    }
}

bool LibraryView::sort_by(int column)
{
    if (!sorts_by(column)) return false;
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
    flagged_only_ = false;
    return AfterUnflag::LastFlagRemoved;
}

}  // namespace library_view
