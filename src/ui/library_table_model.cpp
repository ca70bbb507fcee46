#include "ui/library_table_model.h"

#include "config.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>

namespace main_window {

namespace {

const QString TITLE_PREFIX = QStringLiteral("Title: ");

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines, the way a plain tool tip shows it.
QString plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

QString strip_parentheses(const QString& text)
{
    if (text.isNull()) return QStringLiteral("");
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    if (!text.contains(u'(')) return text.trimmed();
    return QString(text).remove(parenthesised).trimmed();
}

QIcon safe_icon(const QString& filename)
{
    const QString path = QDir(config::ASSETS_FOLDER()).filePath(filename);
    if (QFileInfo::exists(path)) return QIcon(path);
    return QIcon::fromTheme(QStringLiteral("document"));
}

void CenterIconDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
}

void CenterIconDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style lays a text-less cell out as icon-then-text and so pins the icon to one side;
    // the cell is drawn without it and the icon then put in the middle.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QIcon icon = opt.icon;
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (icon.isNull()) return;
    const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled)   ? QIcon::Disabled
                             : (opt.state & QStyle::State_Selected) ? QIcon::Selected
                                                                    : QIcon::Normal;
    const QRect box = QStyle::alignedRect(opt.direction, opt.decorationAlignment, opt.decorationSize, opt.rect);
    icon.paint(painter, box, opt.decorationAlignment, mode, QIcon::Off);
}

LibraryTableModel::LibraryTableModel(const LibraryLists* lists, QObject* parent)
    : QAbstractTableModel(parent),
      lists_(lists),
      green_flag_(safe_icon(QStringLiteral("green_flag.png"))),
      white_flag_(safe_icon(QStringLiteral("white_flag.png"))),
      pdf_active_(safe_icon(QStringLiteral("pdf_active.png"))),
      pdf_grey_(safe_icon(QStringLiteral("pdf_grey.png")))
{
}

bool LibraryTableModel::has_pdf(const JournalReview& article)
{
    return !article.pdf_path.isEmpty() || !article.pdf_data.isEmpty();
}

const JournalReview* LibraryTableModel::record(int row) const
{
    if (row < 0 || row >= rows_ || row >= lists_->visible.size()) return nullptr;
    const qsizetype at = lists_->visible[row];
    if (at < 0 || at >= lists_->all.size()) return nullptr;
    return &lists_->all[at];
}

int LibraryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int LibraryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const
{
    const JournalReview* r = record(index.row());
    if (!r) return {};
    const auto text_cell = [role](const QString& prefix, const QString& value) -> QVariant {
        if (role == Qt::DisplayRole) return value.isNull() ? QStringLiteral("") : value;
        if (role == Qt::ToolTipRole) return plain_tip(prefix + value);
        return {};
    };
    switch (index.column()) {
        case Title:
            return text_cell(TITLE_PREFIX, r->title);
        case Authors:
            if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
            return text_cell(QStringLiteral("Authors: "), strip_parentheses(r->authors));
        case Year:
            return text_cell(QStringLiteral("Year: "), r->year);
        case Journal:
            return text_cell(QStringLiteral("Journal: "), r->journal);
        case Flag:
            if (role == Qt::DecorationRole) return r->flagged ? green_flag_ : white_flag_;
            if (role == Qt::ToolTipRole)
                return r->flagged ? QStringLiteral("Remove review flag") : QStringLiteral("Flag for review");
            return {};
        case Pdf:
            if (role == Qt::DecorationRole) return has_pdf(*r) ? pdf_active_ : pdf_grey_;
            if (role == Qt::ToolTipRole)
                return has_pdf(*r) ? QStringLiteral("PDF attached - click to open") : QStringLiteral("No PDF attached");
            return {};
        default:
            return {};
    }
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        static const QStringList labels = {QStringLiteral("Title"),   QStringLiteral("Authors"), QStringLiteral("Year"),
                                           QStringLiteral("Journal"), QStringLiteral("Flag"),    QStringLiteral("PDF")};
        return labels.value(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags LibraryTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The flag and PDF cells react to clicks but are never part of a selected row.
    if (index.column() == Flag || index.column() == Pdf) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void LibraryTableModel::refill()
{
    const int wanted = int(lists_->visible.size());
    if (wanted < rows_) {
        beginRemoveRows(QModelIndex(), wanted, rows_ - 1);
        rows_ = wanted;
        endRemoveRows();
    } else if (wanted > rows_) {
        beginInsertRows(QModelIndex(), rows_, wanted - 1);
        rows_ = wanted;
        endInsertRows();
    }
    if (rows_ > 0) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, ColumnCount - 1));
}

void LibraryTableModel::flag_changed(int row)
{
    if (row < 0 || row >= rows_) return;
    const QModelIndex cell = index(row, Flag);
    Q_EMIT dataChanged(cell, cell, {Qt::DecorationRole, Qt::ToolTipRole});
}

}  // namespace main_window
