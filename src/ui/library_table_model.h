#pragma once
// The library table's model and its icon delegate. The table is a QTableView over a model of the
// visible list rather than a QTableWidget: a filter keystroke on a large library refills it
// without creating an item per cell. Rows, cells, icons, tool tips, selection, clicks and copy
// behave as a table of items would.
#include "modules/records.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>

namespace main_window {

// Removes every "(...)" on a line together with the whitespace before it, then trims.
QString strip_parentheses(const QString& text);
// The icon from that file in the assets folder, else the theme's "document" icon.
QIcon safe_icon(const QString& filename);

// Draws a cell's icon in the middle of the cell.
class CenterIconDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Draws a text cell exactly as the style does (wrapped at word boundaries, the lines that fit,
// the last one elided with "…" when more follows) with fewer text layouts than the style
// makes: a header click repaints every cell in view. The laid-out lines of the cells drawn
// lately are kept, so a cell shown again (the other sort order, scrolling back, a repaint) is
// only drawn. Selected and current cells are left to the style.
class TextCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~TextCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // What decides how a cell's text is laid out; where the cell is and the pen are not in it.
    struct LayoutKey {
        QString text;
        QFont font;
        QSize cell;
        int margin = 0;
        int options = 0;  // wrapping, direction, alignment, eliding, the selection's extent
        friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
    };
    struct CellLines;

private:
    // Two generations: a cell is looked up in both and kept in the newer; when the newer is
    // full it becomes the older and the older is dropped.
    mutable QHash<LayoutKey, std::shared_ptr<const CellLines>> recent_;
    mutable QHash<LayoutKey, std::shared_ptr<const CellLines>> older_;
};

size_t qHash(const TextCellDelegate::LayoutKey& key, size_t seed = 0);

// The article records, newest first, and the rows of the table as positions in that list. One
// list of records means a flag changed through any row is changed everywhere.
struct LibraryLists {
    QList<JournalReview> all;
    QList<qsizetype> visible;
};

// The table's model: one row per visible article, six columns.
class LibraryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Title = 0, Authors, Year, Journal, Flag, Pdf, ColumnCount };

    explicit LibraryTableModel(const LibraryLists* lists, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Takes the visible list as it now is. Rows are removed from or added at the end and the
    // rest are refreshed in place, so selection and current row stay on their row numbers, as
    // they would when a table of items is given a new row count and new items.
    void refill();
    // The flag cell of one row changed.
    void flag_changed(int row);
    // Items to check by record id (the evidence of their PDFs): a title whose record has any
    // shows a warning icon and says how many in its tool tip. Not owned; null shows none.
    void set_check_counts(const QHash<qint64, int>* counts) { check_counts_ = counts; }
    // The counts changed: the title cells are drawn again.
    void checks_changed();

    static bool has_pdf(const JournalReview& article);

private:
    const JournalReview* record(int row) const;

    const LibraryLists* lists_;
    const QHash<qint64, int>* check_counts_ = nullptr;
    int rows_ = 0;
    QIcon green_flag_;
    QIcon white_flag_;
    QIcon pdf_active_;
    QIcon pdf_grey_;
    QIcon check_icon_;
};

}  // namespace main_window
