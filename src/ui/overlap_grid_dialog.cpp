/*
 * Compares source articles pair by pair and shows how many extracted values they share, as a
 * square heat-coloured table with a second dialog listing the evidence behind one cell. A build
 * reads the visible articles, runs the grid builder over the ticked fields and gives the result to
 * the table model, from which the summary chips, column widths and empty messages are then worked
 * out. The model holds the full result plus a list of the sources that pass the threshold, so a
 * new threshold filters again without a new build. Row r and column r + 1 stand for the same
 * source, as column 0 carries the labels.
 */
#include "ui/overlap_grid_dialog.h"

#include "modules/logging.h"
#include "widgets/dialogs.h"

#include <QtGui/QAction>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using matrix_view_parts::SummaryChip;
using overlap_grid::FIELD_LABELS;
using overlap_grid::FieldValues;
using overlap_grid::OverlapCell;
using overlap_grid::OverlapGridResult;
using overlap_grid::OverlapPairDetail;

namespace {

const QString DASH = QStringLiteral("—");

// A field with no entry in the label table falls back to its own key, so it still gets a heading.
QString label_of(const QString& field)
{
    return FIELD_LABELS.value(field, field);
}

// Linear search by field key. The pointer leads into the caller's container, so that container
// must outlive its use; null means the field has no entry, which callers treat like an empty list.
const QStringList* values_for(const FieldValues& values, const QString& field)
{
    for (const auto& [key, list] : values)
        if (key == field) return &list;
    return nullptr;
}

}  // namespace

// ---- OverlapGridTableModel --------------------------------------------------------------------

OverlapGridTableModel::OverlapGridTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Fonts, brushes and alignments are prepared once here because a view asks data() for them for
    // every cell it paints. The fonts are derived from the application font as it is at this
    // moment.
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold_font_ = bold;
    QFont italic = QApplication::font();
    italic.setItalic(true);
    italic_font_ = italic;
    label_background_ = QBrush(QColor(249, 247, 243));
    same_background_ = QBrush(QColor(239, 239, 239));
    same_text_ = QColor(105, 105, 105);
    heat_text_ = QColor(78, 51, 8);
    centred_ = int(Qt::AlignCenter);
    left_ = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Four strengths of one orange, from faint to strong. data() picks the index from the shared
    // count.
    const int alphas[4] = {34, 62, 90, 115};
    for (int i = 0; i < 4; ++i) heat_[i] = QBrush(QColor(240, 130, 4, alphas[i]));
    same_ = QStringLiteral("Same");
}

// Replaces the whole result; nullopt empties the table. The visible list has to be recomputed
// before endResetModel(), since attached views ask for the new row and column counts as soon as
// the reset ends.
void OverlapGridTableModel::set_result(std::optional<OverlapGridResult> result)
{
    beginResetModel();
    result_ = std::move(result);
    count_texts_.clear();
    if (result_) {
        const int peak = result_->highest_overlap();
        // The texts are indexed by the count itself: a peak of 7 needs the eight entries "0" to
        // "7", hence the + 1.
        count_texts_.reserve(peak + 1);
        for (int n = 0; n <= peak; ++n) count_texts_ << QString::number(n);
    }
    recompute_visible();
    endResetModel();
}

// Values below 1 are raised to 1, so a pair that shares nothing cannot pass. The threshold is kept
// even without a result and then applies to the next one set.
void OverlapGridTableModel::set_min_occurrences(int value)
{
    beginResetModel();
    min_ = std::max(1, value);
    recompute_visible();
    endResetModel();
}

// Call this between beginResetModel() and endResetModel(), because it changes the table's
// dimensions. The entries are source indexes into the current result, so they must be renewed or
// cleared whenever the result changes.
void OverlapGridTableModel::recompute_visible()
{
    visible_ = result_ ? overlap_grid::visible_sources(*result_, min_) : QList<int>{};
}

// A valid parent gets 0 because table cells have no children.
int OverlapGridTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !result_ ? 0 : int(visible_.size());
}

// One more column than rows, for the labels: five visible sources give five rows and six columns.
int OverlapGridTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !result_ ? 0 : int(visible_.size()) + 1;
}

// Takes a source index of the result, not a table row, and needs a result to be set. Both texts go
// into one arg() call, so a "%2" inside an article's label is not mistaken for the second
// placeholder.
QString OverlapGridTableModel::source_tooltip(int source) const
{
    return QStringLiteral("Source article\nLabel: %1\n\n%2")
        .arg(result_->article_display_labels().value(source), result_->article_tooltips().value(source));
}

// Both arguments are source indexes, already mapped through the visible list. The text has three
// forms: same source, below the threshold with the count still given, or the count followed by a
// preview of the shared values.
QString OverlapGridTableModel::cell_tooltip(int a, int b) const
{
    const OverlapCell& cell = result_->cell(a, b);
    const QString ta = source_tooltip(a);
    if (a == b || cell.is_same_source()) return ta + QStringLiteral("\n\nSame source.");
    const QString tb = source_tooltip(b);
    const int n = cell.shared_count();
    if (n < min_)
        return QStringLiteral("%1\n\n%2\n\nShared extracted values: %3\nBelow the current occurrences threshold of %4+.")
            .arg(ta, tb, QString::number(n), QString::number(min_));
    QString out = QStringLiteral("%1\n\n%2\n\nShared extracted values: %3").arg(ta, tb, QString::number(n));
    // Without pair detail the tooltip still gives the count. The field values are held in a local
    // because values_for() returns a pointer into them.
    if (cell.pair_detail()) {
        const FieldValues shared = cell.pair_detail()->shared_by_field();
        for (const QString& field : result_->included_fields()) {
            const QStringList* values = values_for(shared, field);
            if (!values || values->isEmpty()) continue;
            // At most four values are previewed per field: seven shared values show the first four
            // and then "(+3 more)".
            QString preview = values->mid(0, 4).join(QStringLiteral(", "));
            if (values->size() > 4) preview += QStringLiteral(" … (+%1 more)").arg(values->size() - 4);
            out += QStringLiteral("\n\n%1: %2").arg(label_of(field), preview);
        }
    }
    return out + QStringLiteral("\n\nDouble click to inspect shared evidence.");
}

QVariant OverlapGridTableModel::data(const QModelIndex& index, int role) const
{
    if (!result_ || !index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    // The row and column tests differ on purpose: with five visible sources the rows run from 0 to
    // 4, but the columns from 0 to 5 because of the label column.
    if (row >= visible_.size() || column > visible_.size()) return {};
    const int a = visible_[row];
    if (column == 0) {
        switch (role) {
            case Qt::DisplayRole:
                return result_->article_display_labels().value(a);
            case Qt::ToolTipRole:
                return source_tooltip(a);
            case Qt::TextAlignmentRole:
                return left_;
            case Qt::BackgroundRole:
                return label_background_;
            case Qt::FontRole:
                return bold_font_;
            default:
                return {};
        }
    }
    // Column 0 is the label, so column 1 is the first visible source.
    const int b = visible_[column - 1];
    const OverlapCell& cell = result_->cell(a, b);
    // Two different articles may also be marked as the same source; such a cell is shown like the
    // diagonal.
    const bool same = a == b || cell.is_same_source();
    const int n = cell.shared_count();
    // Same-source cells are exempt from the threshold. Other cells can fail it although both of
    // their sources are visible, and are then left blank and uncoloured.
    const bool passes = same || n >= min_;
    switch (role) {
        case Qt::DisplayRole:
            if (same) return same_;
            if (!passes) return QString();
            // A count past the prepared texts is formatted on the spot instead of being read
            // beyond the end of the list.
            return n < count_texts_.size() ? count_texts_[n] : QString::number(n);
        case Qt::TextAlignmentRole:
            return centred_;
        case Qt::BackgroundRole:
            if (same) return same_background_;
            if (!passes || n <= 0) return {};
            // Counts of 1 and 2 take step 0, 3 to 5 step 1, 6 to 9 step 2, and 10 or more step 3.
            // A count of 7 fails the first test, passes the second and gets heat_[2], with alpha
            // 90.
            return heat_[n >= 10 ? 3 : n >= 6 ? 2 : n >= 3 ? 1 : 0];
        case Qt::ForegroundRole:
            if (same) return same_text_;
            return passes && n > 0 ? heat_text_ : QVariant();
        case Qt::FontRole:
            if (same) return italic_font_;
            // Bold starts at 3, the same count at which the second heat step begins.
            return passes && n >= 3 ? bold_font_ : QVariant();
        case Qt::ToolTipRole:
            return cell_tooltip(a, b);
        default:
            return {};
    }
}

// Rows map straight to the visible list, while columns are shifted by one for the "Source" column;
// that is why the vertical bound uses >= and the horizontal one >.
QVariant OverlapGridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!result_ || section < 0) return {};
    if (role == Qt::TextAlignmentRole) return left_;
    if (orientation == Qt::Vertical) {
        if (section >= visible_.size()) return {};
        if (role == Qt::DisplayRole) return result_->article_display_labels().value(visible_[section]);
        if (role == Qt::ToolTipRole) return source_tooltip(visible_[section]);
        return {};
    }
    if (section > visible_.size()) return {};
    if (section == 0) {
        if (role == Qt::DisplayRole) return QStringLiteral("Source");
        if (role == Qt::ToolTipRole) return QStringLiteral("Source axis");
        return {};
    }
    const int source = visible_[section - 1];
    if (role == Qt::DisplayRole) return result_->article_display_labels().value(source);
    if (role == Qt::ToolTipRole) return source_tooltip(source);
    return {};
}

Qt::ItemFlags OverlapGridTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Gives the evidence just for cells that display a count: the label column, the diagonal,
// same-source pairs, empty pairs and pairs below the threshold all yield nullopt. The detail is
// returned by value, so the caller's copy survives a later model reset.
std::optional<OverlapPairDetail> OverlapGridTableModel::pair_detail_at(int row, int column) const
{
    if (!result_ || column < 1 || row < 0 || row >= visible_.size() || column > visible_.size()) return std::nullopt;
    const int a = visible_[row];
    const int b = visible_[column - 1];
    if (a == b) return std::nullopt;
    const OverlapCell& cell = result_->cell(a, b);
    if (cell.is_same_source() || cell.shared_count() <= 0 || cell.shared_count() < min_) return std::nullopt;
    return cell.pair_detail();
}

// ---- OverlapPairDetailDialog ------------------------------------------------------------------

QString OverlapPairDetailDialog::render_detail(const OverlapPairDetail& detail, const QStringList& included_fields)
{
    // Builds one section. Fields follow the order of included_fields rather than that of the
    // values, and fields without values are left out; if none remain, the "none" text takes their
    // place. Headings, labels and values are escaped so that a "<" in article text appears as a
    // character and is not read as markup.
    auto section = [&included_fields](const QString& heading, const FieldValues& values, const QString& none) {
        QString html = QStringLiteral("<h3 style=\"color:#F08204; font-size:14px; font-weight:700;\">%1</h3>")
                           .arg(heading.toHtmlEscaped());
        bool any = false;
        for (const QString& field : included_fields) {
            const QStringList* list = values_for(values, field);
            if (!list || list->isEmpty()) continue;
            any = true;
            html += QStringLiteral("<p style=\"color:#2d261f;\"><b>%1</b></p><ul>").arg(label_of(field).toHtmlEscaped());
            for (const QString& v : *list) html += QStringLiteral("<li>%1</li>").arg(v.toHtmlEscaped());
            html += QStringLiteral("</ul>");
        }
        if (!any) html += QStringLiteral("<p style=\"color:#6b6259;\">%1</p>").arg(none.toHtmlEscaped());
        return html;
    };
    return QStringLiteral("<div style=\"color:#2d261f; font-size:12px;\">") +
           section(QStringLiteral("Shared values"), detail.shared_by_field(),
                   QStringLiteral("No shared extracted values across the selected fields.")) +
           section(QStringLiteral("Only in source A"), detail.only_a_by_field(), QStringLiteral("None")) +
           section(QStringLiteral("Only in source B"), detail.only_b_by_field(), QStringLiteral("None")) +
           QStringLiteral("</div>");
}

// The detail and callbacks are taken by value and moved into members, so the dialog does not
// depend on the grid's result while it is open.
OverlapPairDetailDialog::OverlapPairDetailDialog(OverlapPairDetail pair_detail, const QString& source_a_label,
                                                 const QString& source_b_label, QStringList included_fields, QWidget* parent,
                                                 matrix_view_parts::OpenArticleCallback open_article_callback,
                                                 matrix_view_parts::OpenPdfCallback open_pdf_callback)
    : QDialog(parent),
      detail_(std::move(pair_detail)),
      open_article_(std::move(open_article_callback)),
      open_pdf_(std::move(open_pdf_callback))
{
    setWindowTitle(QStringLiteral("Shared Evidence Between Sources"));
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(900, 560);
    resize(980, 640);

    auto* layout = new QVBoxLayout(this);
    // The source labels carry article text, so they are set as plain text; otherwise QLabel could
    // detect markup in them and render it.
    for (const QString& text :
         {QStringLiteral("Source A: ") + source_a_label, QStringLiteral("Source B: ") + source_b_label}) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* count = new QLabel(QStringLiteral("Shared extracted values: %1").arg(detail_.shared_count()), this);
    count->setTextFormat(Qt::PlainText);
    count->setStyleSheet(QStringLiteral("color: #6b6259; font-size: 11px;"));
    layout->addWidget(count);

    view_ = new QTextBrowser(this);
    view_->setReadOnly(true);
    // A click on a link must not make the browser load it and replace the evidence.
    view_->setOpenLinks(false);
    html_ = render_detail(detail_, included_fields);
    view_->setHtml(html_);
    layout->addWidget(view_, 1);

    auto* buttons = new QHBoxLayout;
    // Auto-default is switched off because push buttons in a QDialog have it on by default, and
    // Enter could then trigger one of these actions. A button whose callback is absent stays
    // visible but disabled.
    auto add = [&](const QString& text, bool enabled, auto action) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        b->setEnabled(enabled);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    };
    // The ids are copied into locals so that each button's lambda captures its own value and stays
    // valid after the constructor returns.
    const qint64 a = detail_.article_a_id();
    const qint64 b = detail_.article_b_id();
    add(QStringLiteral("Open source A details"), bool(open_article_), [this, a]() { open_details(a); });
    add(QStringLiteral("Open source A PDF"), bool(open_pdf_), [this, a]() { open_pdf(a); });
    buttons->addSpacing(12);
    add(QStringLiteral("Open source B details"), bool(open_article_), [this, b]() { open_details(b); });
    add(QStringLiteral("Open source B PDF"), bool(open_pdf_), [this, b]() { open_pdf(b); });
    buttons->addStretch(1);
    add(QStringLiteral("Close"), true, [this]() { close(); });
    layout->addLayout(buttons);
}

void OverlapPairDetailDialog::open_details(qint64 id)
{
    matrix_view_parts::call_open_article(open_article_, id);
}

// A false result from the callback helper is reported to the user here, with this dialog as the
// parent of the message.
void OverlapPairDetailDialog::open_pdf(qint64 id)
{
    if (!matrix_view_parts::call_open_pdf(open_pdf_, id))
        dialogs::information(this, QStringLiteral("Open PDF"),
                             QStringLiteral("The PDF for this source could not be opened."));
}

// ---- OverlapGridDialog ------------------------------------------------------------------------

OverlapGridDialog::OverlapGridDialog(const matrix_view_parts::ViewArguments& arguments)
    : QDialog(arguments.parent),
      store_(arguments.db_handler),
      get_visible_(arguments.get_visible_articles),
      open_article_(arguments.open_article_callback),
      open_pdf_(arguments.open_pdf_callback)
{
    setWindowTitle(QStringLiteral("Overlap Grid"));
    setModal(true);
    setMinimumSize(980, 620);
    // The dialog deletes itself when closed, so it must be created with new, and callers must not
    // use their pointer after that.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1160, 720);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    build_button_ = new QPushButton(QStringLiteral("Build overlap"), this);
    build_button_->setDefault(true);
    controls->addWidget(build_button_);
    controls->addSpacing(10);
    auto* fields_label = new QLabel(QStringLiteral("Included fields"), this);
    controls->addWidget(fields_label);
    fields_button_ = new QToolButton(this);
    fields_button_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(fields_button_);
    // The key travels as the action's data and the label is for display only, so selected_fields()
    // does not depend on the wording. All fields start ticked.
    for (const QString& key : overlap_grid::OVERLAP_FIELDS) {
        QAction* a = menu->addAction(label_of(key));
        a->setCheckable(true);
        a->setChecked(true);
        a->setData(key);
        // Ticking a field changes just the button text; the grid keeps its old fields until the
        // next build.
        connect(a, &QAction::toggled, this, [this](bool) { update_fields_button(); });
        field_actions_ << a;
    }
    fields_button_->setMenu(menu);
    controls->addWidget(fields_button_);
    controls->addSpacing(10);
    controls->addWidget(new QLabel(QStringLiteral("Occurrences"), this));
    occurrences_box_ = new QComboBox(this);
    // The item data holds the minimum count that threshold() reads, so "All" means at least one
    // shared value.
    occurrences_box_->addItem(QStringLiteral("All"), 1);
    occurrences_box_->addItem(QStringLiteral("2+"), 2);
    occurrences_box_->addItem(QStringLiteral("3+"), 3);
    occurrences_box_->addItem(QStringLiteral("5+"), 5);
    controls->addWidget(occurrences_box_);
    controls->addStretch(1);
    layout->addLayout(controls);
    // The actions were ticked before their signal was connected, so the initial count has to be
    // written here.
    update_fields_button();

    layout->addWidget(matrix_view_parts::make_purpose_label(
        QStringLiteral("Purpose: Compare visible source articles by shared extracted values across selected fields."),
        this));

    auto* chip_row = new QHBoxLayout;
    chip_row->setSpacing(10);
    // The order matters: update_summary() fills these chips by position.
    const QList<QPair<QString, QString>> chips = {
        {QStringLiteral("Sources compared"),
         QStringLiteral("Number of visible source articles included in the overlap grid.")},
        {QStringLiteral("Compared pairs"), QStringLiteral("Number of unique source to source comparisons assessed.")},
        {QStringLiteral("Overlapping pairs"),
         QStringLiteral("Number of source pairs meeting the current occurrences threshold.")},
        {QStringLiteral("Highest overlap"),
         QStringLiteral(
             "Highest number of shared extracted values found in any compared pair under the current threshold view.")},
        {QStringLiteral("Average overlap"),
         QStringLiteral("Average shared extracted value count across source pairs meeting the current threshold.")},
    };
    for (const auto& [title, tip] : chips) {
        auto* chip = new SummaryChip(title, 150, tip, this);
        chips_ << chip;
        chip_row->addWidget(chip);
    }
    chip_row->addStretch(1);
    layout->addLayout(chip_row);

    auto* hint = new QLabel(QStringLiteral("Double click a populated cell to inspect shared evidence."), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(QStringLiteral("color: #6b6259; font-size: 11px;"));
    layout->addWidget(hint);

    model_ = new OverlapGridTableModel(this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectItems);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setCornerButtonEnabled(false);
    // The labels are already in column 0, so the vertical header would show them twice.
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setStyleSheet(matrix_view_parts::heat_table_style() +
                          QStringLiteral("QTableView { alternate-background-color: #fcfaf7; }"));
    connect(table_, &QAbstractItemView::doubleClicked, this, &OverlapGridDialog::open_pair);

    area_ = new matrix_view_parts::TableArea(table_, this);
    layout->addWidget(area_, 1);

    connect(build_button_, &QPushButton::clicked, this, &OverlapGridDialog::build_overlap);
    // Connected after the items were added, because the first addItem() changes the current index
    // and would have called the handler before the model existed.
    connect(occurrences_box_, &QComboBox::currentIndexChanged, this, [this](int) { occurrences_changed(); });

    update_summary();
    area_->show_empty(
        QStringLiteral("Build an Overlap Grid"),
        QStringLiteral("Choose the fields to compare, then click Build overlap to inspect source to source overlap "
                       "across the visible article set."));
}

// Returns the keys in menu order, which is the order passed to the builder.
QStringList OverlapGridDialog::selected_fields() const
{
    QStringList out;
    for (QAction* a : field_actions_)
        if (a->isChecked()) out << a->data().toString();
    return out;
}

void OverlapGridDialog::update_fields_button()
{
    fields_button_->setText(QStringLiteral("%1 selected").arg(selected_fields().size()));
}

// Falls back to 1 when the box has no current item or its data is not a number, so callers can
// rely on a value of at least 1.
int OverlapGridDialog::threshold() const
{
    bool ok = false;
    const int m = occurrences_box_->currentData().toInt(&ok);
    return ok ? std::max(1, m) : 1;
}

// Drops the articles and the result together. The model is emptied before update_summary(), which
// reads it and then shows dashes. The chosen threshold is left alone.
void OverlapGridDialog::reset_state(const QString& title, const QString& text)
{
    articles_.clear();
    model_->set_result(std::nullopt);
    update_summary();
    area_->show_empty(title, text);
}

// Combines the box's threshold with the model's visible count, so the model must have received the
// new threshold first or the chips would disagree.
void OverlapGridDialog::update_summary()
{
    const auto& result = model_->result();
    if (!result) {
        for (SummaryChip* chip : chips_) chip->set_value(DASH);
        return;
    }
    const overlap_grid::ThresholdSummary s = overlap_grid::threshold_summary(*result, threshold());
    const qint64 v = model_->visible_source_count();
    chips_[0]->set_value(QString::number(v));
    // Each unordered pair is counted once: five visible sources give 5 * 4 / 2 = 10. Sources
    // hidden by the threshold are not included.
    chips_[1]->set_value(QString::number(v * (v - 1) / 2));
    chips_[2]->set_value(QString::number(s.pairs));
    chips_[3]->set_value(QString::number(s.highest));
    chips_[4]->set_value(QString::number(s.average, 'f', 1));
}

// Up to six sources share the table's width evenly. Beyond that the columns get fixed widths and
// the table scrolls: ten sources need 260 + 10 * 135 = 1610 pixels.
void OverlapGridDialog::size_columns()
{
    QHeaderView* h = table_->horizontalHeader();
    const int columns = model_->columnCount();
    if (model_->visible_source_count() <= 6) {
        h->setSectionResizeMode(QHeaderView::Stretch);
        return;
    }
    // The mode has to change before the widths are set, because in Stretch mode the header works
    // out the sizes itself.
    h->setSectionResizeMode(QHeaderView::Interactive);
    if (columns > 0) h->resizeSection(0, 260);
    for (int c = 1; c < columns; ++c) h->resizeSection(c, 135);
}

void OverlapGridDialog::build_overlap()
{
    const QStringList fields = selected_fields();
    if (fields.isEmpty()) {
        dialogs::warning(this, QStringLiteral("Cannot build overlap"),
                         QStringLiteral("Please select at least one field for the overlap comparison."));
        return;
    }
    // Kept in an optional so it can be ended before a message box opens; on the other paths it
    // ends with the scope, also when the function returns early.
    std::optional<matrix_view_parts::BusyState> busy;
    busy.emplace(QList<QWidget*>{build_button_, fields_button_, occurrences_box_});
    const QString build_error = QStringLiteral(
        "An unexpected error interrupted the overlap build. Please try again after reviewing the selected fields.");
    try {
        QList<overlap_grid::ArticleForOverlap> articles = matrix_sources::overlap_articles(store_, get_visible_);
        if (articles.isEmpty()) {
            reset_state(QStringLiteral("No articles available"),
                        QStringLiteral(
                            "There are no articles available in the current set, so the overlap grid could not be built."));
            busy.reset();
            dialogs::information(this, QStringLiteral("Overlap Grid"),
                                 QStringLiteral("There are no articles available to build the overlap grid."));
            return;
        }
        // The map is filled before the list is moved into the builder below. open_pair() later
        // checks the ids of a pair against it.
        articles_.clear();
        for (const overlap_grid::ArticleForOverlap& article : articles) articles_.insert(article.id(), article);
        // A single article has no partner to compare with. Any earlier result is dropped, so the
        // table cannot show pairs from an older set.
        if (articles.size() < 2) {
            model_->set_result(std::nullopt);
            update_summary();
            area_->show_empty(QStringLiteral("Not enough sources"),
                              QStringLiteral("At least two visible source articles are needed to build the overlap grid."));
            busy.reset();
            dialogs::information(this, QStringLiteral("Overlap Grid"),
                                 QStringLiteral("At least two source articles are required to build the overlap grid."));
            return;
        }
        overlap_grid::OverlapGridBuilder builder(std::move(articles));
        OverlapGridResult result = builder.build(fields);
        model_->set_result(std::move(result));
        // The box may have been changed since the model last got a threshold, so it is passed on
        // before the summary and the visible count are read.
        model_->set_min_occurrences(threshold());
        update_summary();
        if (model_->visible_source_count() == 0) {
            // The result stays in the model, so choosing a lower threshold can bring the table
            // back without another build.
            area_->show_empty(
                QStringLiteral("No overlaps at this threshold"),
                QStringLiteral("No source pairs meet the current occurrences threshold of %1+.").arg(threshold()));
            return;
        }
        area_->show_table();
        size_columns();
        matrix_view_parts::fit_row_heights(table_);
        table_->clearSelection();
    } catch (const matrix_feeds::ProjectionUnavailableError& e) {
        // This error has its own handler ahead of the general one, so the user learns that the
        // projection is missing. As in the other handlers, the grid is cleared and the controls
        // are released before the message box blocks.
        logging::error_with_trace(QStringLiteral("Overlap grid projection unavailable"), e);
        reset_state(
            QStringLiteral("Overlap unavailable"),
            QStringLiteral("The overlap grid could not be built because the required article projection is not available."));
        busy.reset();
        dialogs::warning(this, QStringLiteral("Overlap Grid"), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Overlap grid build failed"), e);
        reset_state(QStringLiteral("Overlap build error"), build_error);
        busy.reset();
        dialogs::critical(this, QStringLiteral("Overlap Grid error"),
                          QStringLiteral("An unexpected error occurred while building the overlap grid:\n%1")
                              .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        // Reached by exceptions not derived from std::exception; they offer no what(), so a fixed
        // text stands in for the reason.
        logging::error_with_trace(QStringLiteral("Overlap grid build failed"));
        reset_state(QStringLiteral("Overlap build error"), build_error);
        busy.reset();
        dialogs::critical(this, QStringLiteral("Overlap Grid error"),
                          QStringLiteral("An unexpected error occurred while building the overlap grid:\n%1")
                              .arg(QStringLiteral("unknown error")));
    }
}

// Filters the existing result again. Before the first build only the threshold is stored, and the
// opening message stays in place.
void OverlapGridDialog::occurrences_changed()
{
    const int m = threshold();
    model_->set_min_occurrences(m);
    if (!model_->result()) return;
    update_summary();
    size_columns();
    table_->viewport()->update();
    if (model_->visible_source_count() == 0) {
        area_->show_empty(QStringLiteral("No overlaps at this threshold"),
                          QStringLiteral("No source pairs meet the current occurrences threshold of %1+.").arg(m));
        return;
    }
    // Needed when the previous threshold had replaced the table with the empty message.
    area_->show_table();
    table_->clearSelection();
}

// Acts on cells with evidence only; a double click on a label, a blank cell or the diagonal does
// nothing.
void OverlapGridDialog::open_pair(const QModelIndex& index)
{
    if (!index.isValid() || index.column() < 1) return;
    const auto& result = model_->result();
    if (!result) return;
    const auto detail = model_->pair_detail_at(index.row(), index.column());
    if (!detail) return;
    if (!articles_.contains(detail->article_a_id()) || !articles_.contains(detail->article_b_id())) return;
    // The detail carries article ids while the tooltips are stored by source index, so each id is
    // first turned into its position in the result.
    const qsizetype a = result->article_ids().indexOf(detail->article_a_id());
    const qsizetype b = result->article_ids().indexOf(detail->article_b_id());
    // Without a PDF callback from the opener, the store's own function is used.
    matrix_view_parts::OpenPdfCallback pdf = open_pdf_ ? open_pdf_ : store_.open_pdf_from_record;
    OverlapPairDetailDialog dialog(*detail, result->article_tooltips().value(a), result->article_tooltips().value(b),
                                   result->included_fields(), this, open_article_, pdf);
    // exec() blocks until the dialog is closed, so it can live on the stack.
    dialog.exec();
}
