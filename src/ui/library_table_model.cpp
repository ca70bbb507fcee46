#include "ui/library_table_model.h"

#include "config.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QtMath>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <limits>
#include <vector>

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

struct TextCellDelegate::CellLines {
    struct Piece {
        int line = -1;                        // a line of `whole`, or -1: `elided` instead
        std::unique_ptr<QTextLayout> elided;  // a line cut short to end in "…"
        QPointF at;                           // where it is drawn, from the cell's top left
    };
    std::unique_ptr<QTextLayout> whole;
    std::vector<Piece> pieces;
};

TextCellDelegate::~TextCellDelegate() = default;

size_t qHash(const TextCellDelegate::LayoutKey& key, size_t seed)
{
    return qHashMulti(seed, key.text, key.font, key.cell.width(), key.cell.height(), key.margin, key.options);
}

namespace {

// The lines of a cell's text as the style would draw them: `placed` is the text's box where the
// style places it beside an icon or check box, else empty.
std::shared_ptr<const TextCellDelegate::CellLines> lay_out_cell(const QStyleOptionViewItem& opt, const QString& text,
                                                                const QRect& placed, int margin)
{
    const bool wrap = opt.features & QStyleOptionViewItem::WrapText;
    QTextOption text_option;
    text_option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    text_option.setTextDirection(opt.direction);
    text_option.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    const auto lay_out = [&](QTextLayout& layout, int width) {
        // The glyphs shaped to break the lines are kept for drawing them; otherwise the layout
        // drops them at the end and shapes the text a second time to draw it.
        layout.setCacheEnabled(true);
        layout.setTextOption(text_option);
        layout.beginLayout();
        qreal y = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
    };
    auto lines = std::make_shared<TextCellDelegate::CellLines>();
    const int full_width = wrap ? opt.rect.width() - 2 * margin : std::numeric_limits<int>::max() / 256;
    lines->whole = std::make_unique<QTextLayout>(text, opt.font);
    QTextLayout& layout = *lines->whole;
    lay_out(layout, full_width);
    QRect text_box = placed;
    if (placed.isNull()) {
        // The style's box: the whole cell where the view shows its selection across the cell,
        // else as wide as the widest line and as high as all lines, within the cell, aligned.
        text_box = opt.rect;
        if (!opt.showDecorationSelected) {
            qreal used = 0, total = 0;
            for (int i = 0; i < layout.lineCount(); ++i) {
                used = std::max(used, layout.lineAt(i).naturalTextWidth());
                total += layout.lineAt(i).height();
            }
            const QSize size(qCeil(used) + 2 * margin, qCeil(total));
            text_box = QStyle::alignedRect(opt.direction, opt.displayAlignment, size.boundedTo(opt.rect.size()), opt.rect);
        }
    }
    // The lines are drawn inside the box less the margins. They wrap at the same places in a
    // narrower box; only where a line's place depends on the box's width is the text laid out
    // again.
    const QRect box = text_box.adjusted(margin, 0, -margin, 0);
    const bool left_aligned = (text_option.alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignLeft;
    if (box.width() != full_width && !left_aligned) lay_out(layout, box.width());

    // The lines that fit, counted as the style counts them: stop once the next line, taken to be
    // as high as this one, would not fit; one more line stands for the rest of the text.
    int shown = 0;
    qreal shown_height = 0;
    while (shown < layout.lineCount()) {
        shown_height += layout.lineAt(shown).height();
        ++shown;
        if (shown_height + layout.lineAt(shown - 1).height() > box.height()) break;
    }
    const int counted = std::min(layout.lineCount(), shown + 1);
    const int vertical = opt.displayAlignment & Qt::AlignVertical_Mask;
    const qreal top = QStyle::alignedRect(Qt::LayoutDirectionAuto, Qt::Alignment(vertical),
                                          QSizeF(box.width(), shown_height).toSize(), box)
                          .top();
    // Places are kept from the cell's corner; both are whole pixels, so a cell drawn elsewhere
    // lands on the same pixels within it.
    const QPointF corner = opt.rect.topLeft();
    const QFontMetricsF metrics(opt.font);
    qreal height = 0;
    for (int i = 0; i < counted; ++i) {
        const QTextLine line = layout.lineAt(i);
        height += line.height();
        if (height + top <= box.top()) continue;  // above the box
        const bool too_wide = line.naturalTextWidth() > box.width();
        bool elide_last = false;
        if (!too_wide && i + 1 < counted) {
            // Elided when less than half of the next line would show.
            const int next_half = int(height + layout.lineAt(i + 1).height() / 2);
            elide_last = next_half + top > box.height() + box.top();
        }
        TextCellDelegate::CellLines::Piece piece;
        if (too_wide || elide_last) {
            QString part = text.mid(line.textStart(), line.textLength());
            if (elide_last) {
                if (part.endsWith(QChar::LineSeparator)) part.chop(1);
                part += QChar(0x2026);
            }
            piece.elided = std::make_unique<QTextLayout>(metrics.elidedText(part, opt.textElideMode, box.width()), opt.font);
            lay_out(*piece.elided, box.width());
            piece.at = QPointF(box.x(), top + line.y()) - corner;
        } else {
            piece.line = i;
            piece.at = QPointF(box.x(), top) - corner;
        }
        lines->pieces.push_back(std::move(piece));
        if (height + top >= box.bottom()) break;
    }
    return lines;
}

// Cells laid out per generation of the cache: a few screens of the table's text columns.
constexpr qsizetype CELLS_KEPT = 256;

}  // namespace

void TextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A selected or current cell draws its highlight and focus frame around its text: the
    // style draws it whole, text included (one row at most).
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    const bool plain = !(opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator));
    // A cell with an icon or a check box: the style places the text (a text layout of its own).
    const QRect placed = plain ? QRect() : style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);  // the cell's background
    if (text.isEmpty()) return;

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    std::shared_ptr<const CellLines> lines;
    if (plain) {
        const LayoutKey key{text, opt.font, opt.rect.size(), margin,
                            int(bool(opt.features & QStyleOptionViewItem::WrapText)) | int(opt.direction) << 1 |
                                int(opt.showDecorationSelected) << 3 | int(opt.textElideMode) << 4 |
                                int(opt.displayAlignment) << 8};
        if (const auto kept = recent_.constFind(key); kept != recent_.cend()) {
            lines = *kept;
        } else {
            const auto old = older_.constFind(key);
            lines = old != older_.cend() ? *old : lay_out_cell(opt, text, placed, margin);
            if (recent_.size() >= CELLS_KEPT) {
                older_.swap(recent_);
                recent_.clear();
            }
            recent_.insert(key, lines);
        }
    } else {
        lines = lay_out_cell(opt, text, placed, margin);
    }

    QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    painter->setPen(opt.palette.color(group, QPalette::Text));
    painter->setFont(opt.font);
    const QPointF corner = opt.rect.topLeft();
    for (const CellLines::Piece& piece : lines->pieces) {
        if (piece.elided)
            piece.elided->draw(painter, corner + piece.at);
        else
            lines->whole->lineAt(piece.line).draw(painter, corner + piece.at);
    }
    painter->restore();
}

LibraryTableModel::LibraryTableModel(const LibraryLists* lists, QObject* parent)
    : QAbstractTableModel(parent),
      lists_(lists),
      green_flag_(safe_icon(QStringLiteral("green_flag.png"))),
      white_flag_(safe_icon(QStringLiteral("white_flag.png"))),
      pdf_active_(safe_icon(QStringLiteral("pdf_active.png"))),
      pdf_grey_(safe_icon(QStringLiteral("pdf_grey.png"))),
      check_icon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning))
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
        case Title: {
            const int checks = check_counts_ ? check_counts_->value(r->id) : 0;
            if (checks <= 0) return text_cell(TITLE_PREFIX, r->title);
            if (role == Qt::DecorationRole) return check_icon_;
            if (role == Qt::ToolTipRole)
                return plain_tip(TITLE_PREFIX + r->title +
                                 (checks == 1 ? QStringLiteral("\n1 item to check in the details")
                                              : QStringLiteral("\n%1 items to check in the details").arg(checks)));
            return text_cell(TITLE_PREFIX, r->title);
        }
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

void LibraryTableModel::checks_changed()
{
    if (rows_ > 0) Q_EMIT dataChanged(index(0, Title), index(rows_ - 1, Title), {Qt::DecorationRole, Qt::ToolTipRole});
}

void LibraryTableModel::flag_changed(int row)
{
    if (row < 0 || row >= rows_) return;
    const QModelIndex cell = index(row, Flag);
    Q_EMIT dataChanged(cell, cell, {Qt::DecorationRole, Qt::ToolTipRole});
}

}  // namespace main_window
