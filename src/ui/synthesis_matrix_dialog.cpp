/*
 * Builds and shows a table that crosses two article fields, with the number of shared articles in
 * each cell, and lets the user open the articles behind a cell. build_matrix reads the articles,
 * keeps the unfiltered result in base_ and hands over to apply_occurrence_filter, which derives
 * the shown result from base_ and gives it to the table model. The model's view column 0 holds the
 * row labels, so matrix column c sits in view column c + 1 throughout. Double clicking a cell
 * collects its article ids, joins them with the details kept in meta_ by the last build, and opens
 * the article list.
 */
#include "ui/synthesis_matrix_dialog.h"

#include "modules/logging.h"
#include "widgets/dialogs.h"

#include <QtGui/QColor>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using matrix_view_parts::SummaryChip;
using synthesis_matrix::FIELD_LABELS;
using synthesis_matrix::MatrixCell;
using synthesis_matrix::SynthesisMatrixResult;

namespace {

const QString NO_RESULT_SUMMARY = QStringLiteral(
    "Choose two different fields and click Build matrix to inspect structured intersections across the current article set.");
const QString DASH = QStringLiteral("—");

// Falls back to the field key itself when FIELD_LABELS has no entry, so the text is the raw key
// rather than blank.
QString label_of(const QString& field)
{
    return FIELD_LABELS.value(field, field);
}

}  // namespace

// ---- SynthesisMatrixTableModel ----------------------------------------------------------------

SynthesisMatrixTableModel::SynthesisMatrixTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The fonts, brushes and alignments are made once here because a view calls data() for many
    // roles of each visible cell whenever it paints.
    label_background_ = QBrush(QColor(249, 247, 243));
    QFont bold = QApplication::font();
    bold.setBold(true);
    label_font_ = bold;
    bold_font_ = bold;
    heat_text_ = QColor(78, 51, 8);
    centred_ = int(Qt::AlignCenter);
    left_ = int(Qt::AlignLeft | Qt::AlignVCenter);
    // One orange at four opacities, faintest first; data() picks the index from the cell's count.
    const int alphas[4] = {30, 55, 82, 105};
    for (int i = 0; i < 4; ++i) heat_[i] = QBrush(QColor(240, 130, 4, alphas[i]));
}

// Takes the result by value and rebuilds everything derived from it: the cell lookup, the count
// texts and the axis names. Passing nullopt leaves a model with no rows and no columns.
void SynthesisMatrixTableModel::set_result(std::optional<SynthesisMatrixResult> result)
{
    // The result and its lookups change only between the begin and end calls, so attached views
    // drop their old indexes and never read a half-built state.
    beginResetModel();
    result_ = std::move(result);
    // The old pointers lead into the previous result, so they have to go whenever result_ is
    // replaced, also when the new one is empty.
    cells_.clear();
    count_texts_.clear();
    if (result_) {
        const int rows = int(result_->rows().size());
        const int cols = int(result_->cols().size());
        // A flat row-by-row grid that starts as all null, where null means no entry for that
        // pairing. With 4 columns, row 2 and column 1 land at 2 * 4 + 1 = 9.
        cells_.assign(size_t(rows) * size_t(cols), nullptr);
        int peak = 0;
        for (const auto& e : result_->grid().entries()) {
            // An entry outside the label lists is skipped; its computed position could lie past
            // the end of cells_ or fall on another row's cell.
            if (e.row < 0 || e.row >= rows || e.col < 0 || e.col >= cols) continue;
            // Stores the address of the cell inside result_, not a copy, so result_ must not be
            // altered without rebuilding cells_.
            cells_[size_t(e.row) * size_t(cols) + size_t(e.col)] = &e.cell;
            peak = std::max(peak, e.cell.count());
        }
        // The texts are indexed by the count itself, with an empty one at 0. A peak of 3 gives
        // four entries: blank, 1, 2 and 3.
        count_texts_.reserve(peak + 1);
        count_texts_ << QString();
        for (int n = 1; n <= peak; ++n) count_texts_ << QString::number(n);
        row_name_ = label_of(result_->row_field());
        col_name_ = label_of(result_->col_field());
        // The lower-case names are for the middle of tooltip sentences, such as "Articles with
        // this ...".
        row_lower_ = row_name_.toLower();
        col_lower_ = col_name_.toLower();
    }
    endResetModel();
}

int SynthesisMatrixTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of flat models.
    if (parent.isValid() || !result_) return 0;
    return int(result_->rows().size());
}

int SynthesisMatrixTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !result_) return 0;
    // One more than the matrix has, for the row labels in column 0. Without a result the count is
    // 0, not 1.
    return int(result_->cols().size()) + 1;
}

// Takes matrix coordinates, where column 0 is the first value column, unlike cell_article_ids,
// which takes view columns. Positions outside the matrix and pairings without an entry both give
// 0.
int SynthesisMatrixTableModel::count_at(int row, int col) const
{
    if (!result_ || row < 0 || col < 0) return 0;
    const int cols = int(result_->cols().size());
    if (row >= int(result_->rows().size()) || col >= cols) return 0;
    const MatrixCell* c = cells_[size_t(row) * size_t(cols) + size_t(col)];
    return c ? c->count() : 0;
}

// Reads result_ without a check, so callers must have made sure that a result is set; data() and
// headerData() return early when there is none.
QString SynthesisMatrixTableModel::row_tooltip(int row) const
{
    // Both values go in through one arg call, so a "%1" or "%2" inside an article's own text is
    // not taken for a placeholder.
    return QStringLiteral("%1: %2").arg(row_name_, matrix_view_parts::clip_text(result_->row_tooltips().value(row)));
}

QString SynthesisMatrixTableModel::col_tooltip(int col) const
{
    return QStringLiteral("%1: %2").arg(col_name_, matrix_view_parts::clip_text(result_->col_tooltips().value(col)));
}

// Takes the view column, as a clicked index reports it. View column 3 reads matrix column 2, while
// column 0, the label column, gives an empty list.
QList<qint64> SynthesisMatrixTableModel::cell_article_ids(int row, int column) const
{
    if (!result_ || column < 1) return {};
    const int cols = int(result_->cols().size());
    if (row < 0 || row >= int(result_->rows().size()) || column - 1 >= cols) return {};
    const MatrixCell* c = cells_[size_t(row) * size_t(cols) + size_t(column - 1)];
    return c ? c->article_ids() : QList<qint64>{};
}

QVariant SynthesisMatrixTableModel::data(const QModelIndex& index, int role) const
{
    if (!result_ || !index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    // The column may equal the number of matrix columns because the label column shifts them by
    // one: with 5 matrix columns, view columns 0 to 5 are valid.
    if (row >= int(result_->rows().size()) || column > int(result_->cols().size())) return {};
    if (column == 0) {
        switch (role) {
            case Qt::DisplayRole:
                return result_->row_display_labels().value(row);
            case Qt::ToolTipRole:
                return QStringLiteral("%1\nArticles with this %2: %3")
                    .arg(row_tooltip(row), row_lower_, QString::number(result_->row_counts().value(row)));
            case Qt::TextAlignmentRole:
                return left_;
            case Qt::BackgroundRole:
                return label_background_;
            case Qt::FontRole:
                return label_font_;
            default:
                return {};
        }
    }
    // From here on the code works in matrix columns, which is what count_at and col_tooltip
    // expect.
    const int col = column - 1;
    const int n = count_at(row, col);
    switch (role) {
        case Qt::DisplayRole:
            // An empty cell gets the blank text at index 0 rather than a "0", so that populated
            // cells stand out.
            return n > 0 ? count_texts_.value(n) : count_texts_.value(0);
        case Qt::TextAlignmentRole:
            return centred_;
        case Qt::BackgroundRole:
            if (n <= 0) return {};
            // Four shades by count: 1 is the faintest, then 2 to 3, then 4 to 5, and 6 or more the
            // strongest. A count of 5 fails the first test, passes n >= 4 and takes heat_[2].
            return heat_[n >= 6 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0];
        case Qt::ForegroundRole:
            return n > 0 ? heat_text_ : QVariant();
        case Qt::FontRole:
            // Bold starts at 3, inside the second shade, so counts of 2 and 3 share a background
            // but differ in weight.
            return n >= 3 ? bold_font_ : QVariant();
        case Qt::ToolTipRole: {
            // Both axis texts are shown even for an empty cell, since the table may elide the
            // labels.
            const QString axes = row_tooltip(row) + u'\n' + col_tooltip(col);
            if (n == 0) return axes + QStringLiteral("\n\nNo intersecting articles for this pairing.");
            // The appended text is formatted by itself before being joined to axes, so percent
            // signs in the labels are left alone.
            return axes + QStringLiteral(
                              "\n\nContributing articles: %1\nArticles with this %2: %3\nArticles with this %4: %5"
                              "\n\nDouble click to open the contributing articles.")
                              .arg(QString::number(n), row_lower_, QString::number(result_->row_counts().value(row)),
                                   col_lower_, QString::number(result_->col_counts().value(col)));
        }
        default:
            return {};
    }
}

QVariant SynthesisMatrixTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!result_ || section < 0) return {};
    // Answered before the section is checked against the matrix size, as the alignment is the same
    // for both headers.
    if (role == Qt::TextAlignmentRole) return left_;
    if (orientation == Qt::Vertical) {
        if (section >= int(result_->rows().size())) return {};
        if (role == Qt::DisplayRole) return result_->row_display_labels().value(section);
        if (role == Qt::ToolTipRole)
            return QStringLiteral("%1\nArticles with this %2: %3")
                .arg(row_tooltip(section), row_lower_, QString::number(result_->row_counts().value(section)));
        return {};
    }
    // Section numbers count the label column, so the last valid one equals the number of matrix
    // columns.
    if (section > int(result_->cols().size())) return {};
    // The header above the row labels names the row field; the other headers carry the column
    // values.
    if (section == 0) {
        if (role == Qt::DisplayRole) return row_name_;
        if (role == Qt::ToolTipRole) return QStringLiteral("Row axis: %1").arg(row_name_);
        return {};
    }
    const int col = section - 1;
    if (role == Qt::DisplayRole) return result_->col_display_labels().value(col);
    if (role == Qt::ToolTipRole)
        return QStringLiteral("%1\nArticles with this %2: %3")
            .arg(col_tooltip(col), col_lower_, QString::number(result_->col_counts().value(col)));
    return {};
}

Qt::ItemFlags SynthesisMatrixTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- CellArticlesTableModel / CellArticlesDialog ----------------------------------------------

CellArticlesTableModel::CellArticlesTableModel(QList<CellArticleRow> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows))
{
}

// Gives nullopt for a row outside the list, which both open actions treat as nothing to do.
std::optional<qint64> CellArticlesTableModel::article_id_at(int row) const
{
    if (row < 0 || row >= rows_.size()) return std::nullopt;
    return rows_[row].id;
}

int CellArticlesTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int CellArticlesTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant CellArticlesTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || index.column() > 2) return {};
    const CellArticleRow& r = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the full cell text because the table does not wrap and cuts long
        // titles with an ellipsis.
        case Qt::ToolTipRole:
            return index.column() == 0 ? r.title : index.column() == 1 ? r.authors : r.year;
        case Qt::TextAlignmentRole:
            return index.column() == 2 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant CellArticlesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2) return {};
    static const QStringList headers = {QStringLiteral("Title"), QStringLiteral("Author(s)"), QStringLiteral("Year")};
    return headers[section];
}

// The rows and both callbacks are moved in, so the dialog works on its own list and does not look
// at the matrix again. The model and widgets are children of the dialog and are deleted with it.
CellArticlesDialog::CellArticlesDialog(QList<CellArticleRow> articles, const QString& intersection_title, QWidget* parent,
                                       matrix_view_parts::OpenArticleCallback open_article_callback,
                                       matrix_view_parts::OpenPdfCallback open_pdf_callback)
    : QDialog(parent), open_article_(std::move(open_article_callback)), open_pdf_(std::move(open_pdf_callback))
{
    setWindowTitle(QStringLiteral("Articles in this matrix intersection"));
    setModal(true);
    resize(860, 420);

    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(intersection_title, this);
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    layout->addWidget(heading_);

    model_ = new CellArticlesTableModel(std::move(articles), this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    QHeaderView* h = table_->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // A stretching last section would split the spare width between "Title" and "Year" and cut
    // the titles; the title column alone takes it.
    h->setStretchLastSection(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &CellArticlesDialog::show_context_menu);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Finds the row under the pointer, selects it so the user sees what the menu applies to, and runs
// the chosen action. A click below the last row opens no menu.
void CellArticlesDialog::show_context_menu(const QPoint& pos)
{
    const QModelIndex index = table_->indexAt(pos);
    if (!index.isValid()) return;
    const int row = index.row();
    table_->selectRow(row);
    QMenu menu(this);
    QAction* details = menu.addAction(QStringLiteral("Open article details"));
    QAction* pdf = menu.addAction(QStringLiteral("Open PDF"));
    // The position is in viewport coordinates, the same ones indexAt takes, so it is mapped
    // through the viewport; mapping through the table would ignore the header's height. Dismissing
    // the menu returns null, which matches neither action.
    QAction* chosen = menu.exec(table_->viewport()->mapToGlobal(pos));
    if (chosen == details)
        open_article_at(row);
    else if (chosen == pdf)
        open_pdf_at(row);
}

void CellArticlesDialog::open_article_at(int row)
{
    const auto id = model_->article_id_at(row);
    if (id) matrix_view_parts::call_open_article(open_article_, *id);
}

void CellArticlesDialog::open_pdf_at(int row)
{
    const auto id = model_->article_id_at(row);
    if (!id) return;
    // A false result is the one failure reported here; a row without an id returns silently above.
    if (!matrix_view_parts::call_open_pdf(open_pdf_, *id))
        dialogs::information(this, QStringLiteral("Open PDF"),
                             QStringLiteral("The PDF for this article could not be opened."));
}

// ---- SynthesisMatrixDialog --------------------------------------------------------------------

SynthesisMatrixDialog::SynthesisMatrixDialog(const matrix_view_parts::ViewArguments& arguments)
    : QDialog(arguments.parent),
      store_(arguments.db_handler),
      get_visible_(arguments.get_visible_articles),
      open_article_(arguments.open_article_callback),
      open_pdf_(arguments.open_pdf_callback)
{
    setWindowTitle(QStringLiteral("Cross article synthesis matrix"));
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(900, 560);
    // The dialog deletes itself when closed, so it must be created with new, and a pointer to it
    // must not be used after closing.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(1060, 680);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    auto add_label = [&](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        controls->addWidget(l);
    };
    row_box_ = new QComboBox(this);
    col_box_ = new QComboBox(this);
    for (QComboBox* box : {row_box_, col_box_}) {
        box->setMinimumWidth(170);
        // The box shows the label but carries the field key as item data; build_matrix reads the
        // key, so label wording can change freely.
        for (const QString& key : synthesis_matrix::MATRIX_FIELDS) box->addItem(label_of(key), key);
    }
    // findData gives -1 for a key that is not in the list, which leaves the box without a
    // selection; build_matrix then asks for both fields.
    row_box_->setCurrentIndex(row_box_->findData(QStringLiteral("theory")));
    col_box_->setCurrentIndex(col_box_->findData(QStringLiteral("method")));
    occurrence_box_ = new QComboBox(this);
    occurrence_box_->setMinimumWidth(90);
    // The item data is the minimum count that threshold() reads, so "All" is stored as 1 and a new
    // step needs only a new item.
    occurrence_box_->addItem(QStringLiteral("All"), 1);
    occurrence_box_->addItem(QStringLiteral("2+"), 2);
    occurrence_box_->addItem(QStringLiteral("3+"), 3);
    occurrence_box_->addItem(QStringLiteral("5+"), 5);
    find_field_ = new QLineEdit(this);
    find_field_->setPlaceholderText(QStringLiteral("Find row or column"));
    find_field_->setClearButtonEnabled(true);
    build_button_ = new QPushButton(QStringLiteral("Build matrix"), this);
    // Pressing Enter in a dialog clicks an auto-default button, so without this Enter in the find
    // field would also rebuild the matrix.
    build_button_->setAutoDefault(false);

    add_label(QStringLiteral("Rows"));
    controls->addWidget(row_box_);
    add_label(QStringLiteral("Columns"));
    controls->addWidget(col_box_);
    add_label(QStringLiteral("Occurrences"));
    controls->addWidget(occurrence_box_);
    add_label(QStringLiteral("Find"));
    controls->addWidget(find_field_);
    controls->addStretch(1);
    controls->addWidget(build_button_);
    layout->addLayout(controls);

    layout->addWidget(matrix_view_parts::make_purpose_label(
        QStringLiteral("Purpose: Compare visible articles by intersections between the selected row and column fields."),
        this));
    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    summary_->setStyleSheet(QStringLiteral("color: #5f564c; font-size: 11px;"));
    layout->addWidget(summary_);

    auto* chip_row = new QHBoxLayout;
    chip_row->setSpacing(8);
    // update_summary fills the chips by position, 0 to 4, so this order and the one there must
    // change together.
    for (const char* title : {"Rows", "Columns", "Populated cells", "Articles represented", "Peak cell"}) {
        auto* chip = new SummaryChip(QString::fromUtf8(title), 140, QString(), this);
        chips_ << chip;
        chip_row->addWidget(chip);
    }
    chip_row->addStretch(1);
    layout->addLayout(chip_row);

    auto* hint = new QLabel(
        QStringLiteral("Double click a populated cell to open contributing articles. Blank cells indicate no intersection."),
        this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6b6259; font-size: 11px;"));
    layout->addWidget(hint);

    model_ = new SynthesisMatrixTableModel(this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectItems);
    // The model supplies the row labels as column 0, so the vertical header would show them twice.
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(30);
    table_->setAlternatingRowColors(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setCornerButtonEnabled(false);
    table_->setShowGrid(true);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setStyleSheet(matrix_view_parts::heat_table_style());
    connect(table_, &QAbstractItemView::doubleClicked, this, &SynthesisMatrixDialog::open_cell);

    area_ = new matrix_view_parts::TableArea(table_, this);
    layout->addWidget(area_, 1);

    connect(build_button_, &QPushButton::clicked, this, &SynthesisMatrixDialog::build_matrix);
    // Filters the kept result again without reading the articles. Before the first successful
    // build, or after a failed one, base_ is empty and the change only matters for the next build.
    connect(occurrence_box_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (base_) apply_occurrence_filter();
    });
    connect(find_field_, &QLineEdit::returnPressed, this, &SynthesisMatrixDialog::find);

    // Runs last because it writes to the summary label, the chips and the table area, which all
    // have to exist by now.
    update_summary(nullptr, 1);
    area_->show_empty(QStringLiteral("Build a synthesis matrix"),
                      QStringLiteral("Choose two different fields, then click Build matrix to explore how extracted fields "
                                     "intersect across the visible article set."));
}

// Falls back to 1, meaning no filtering, when the box has no usable number, and never returns less
// than 1.
int SynthesisMatrixDialog::threshold() const
{
    bool ok = false;
    const int m = occurrence_box_->currentData().toInt(&ok);
    return ok ? std::max(1, m) : 1;
}

// A null result puts the standing prompt in the summary and a dash in each chip. Otherwise the
// figures come from the result passed in, and m is used only for the wording about the filter.
void SynthesisMatrixDialog::update_summary(const SynthesisMatrixResult* result, int m)
{
    if (!result) {
        summary_->setText(NO_RESULT_SUMMARY);
        for (SummaryChip* chip : chips_) chip->set_value(DASH);
        return;
    }
    const QString r = label_of(result->row_field());
    const QString c = label_of(result->col_field());
    QString peak = QStringLiteral("No populated intersections.");
    // The peak sentence needs a strongest cell with a count above 0; otherwise the summary says
    // that no intersections are populated.
    if (const auto& s = result->strongest_cell(); s && s->count > 0)
        peak = QStringLiteral("Peak intersection: %1 × %2 (%3).")
                   .arg(result->row_display_labels().value(s->row), result->col_display_labels().value(s->col),
                        QString::number(s->count));
    // A threshold of 1 hides nothing, so the filter is mentioned from 2 upwards.
    const QString filter = m > 1 ? QStringLiteral(" Showing %1+ occurrences only.").arg(m) : QString();
    summary_->setText(QStringLiteral("%1 × %2 matrix ready. %3%4").arg(r, c, peak, filter));
    chips_[0]->set_value(QString::number(result->rows().size()));
    chips_[1]->set_value(QString::number(result->cols().size()));
    chips_[2]->set_value(QString::number(result->populated_cell_count()));
    chips_[3]->set_value(QString::number(result->represented_article_count()));
    chips_[4]->set_value(result->strongest_cell() ? QString::number(result->strongest_cell()->count) : QStringLiteral("0"));
}

// Drops base_ as well as the shown result; otherwise a later change of the occurrence box would
// bring the previous matrix back over the error text.
void SynthesisMatrixDialog::fail(const QString& title, const QString& text)
{
    base_.reset();
    model_->set_result(std::nullopt);
    update_summary(nullptr, 1);
    area_->show_empty(title, text);
}

// Checks the two fields, loads the visible articles, builds the full result and shows it filtered.
// The two field checks return before any state changes, so an earlier matrix stays on screen; an
// empty article set or an exception clears it through fail().
void SynthesisMatrixDialog::build_matrix()
{
    const QString row_field = row_box_->currentData().toString();
    const QString col_field = col_box_->currentData().toString();
    if (row_field.isEmpty() || col_field.isEmpty()) {
        dialogs::warning(this, QStringLiteral("Cannot build matrix"),
                         QStringLiteral("Please select both a row field and a column field."));
        return;
    }
    if (row_field == col_field) {
        dialogs::information(this, QStringLiteral("Cannot build matrix"),
                             QStringLiteral("Row and column axes must be different."));
        return;
    }
    // Held in an optional so that each failure path can end the busy state before its message box
    // opens. On success it ends when the method returns.
    std::optional<matrix_view_parts::BusyState> busy;
    busy.emplace(QList<QWidget*>{build_button_, row_box_, col_box_, occurrence_box_, find_field_});
    try {
        matrix_sources::SynthesisArticles fetched = matrix_sources::synthesis_articles(store_, get_visible_);
        if (fetched.articles.isEmpty()) {
            busy.reset();
            dialogs::information(this, QStringLiteral("No articles"),
                                 QStringLiteral("There are no articles available to build a synthesis matrix."));
            fail(QStringLiteral("No articles available"),
                 QStringLiteral(
                     "There are no articles available in the current set, so the synthesis matrix could not be built."));
            return;
        }
        // Replaced only once the articles have been read. open_cell looks up titles, authors and
        // years here by article id.
        meta_.clear();
        for (const matrix_sources::ArticleMeta& m : std::as_const(fetched.meta))
            meta_.insert(m.id, CellArticleRow{m.id, m.title, m.authors, m.year});
        // The article list is moved into the builder, so it must not be read after this line; the
        // empty check above has to come first.
        synthesis_matrix::SynthesisMatrixBuilder builder(std::move(fetched.articles), QStringLiteral("Unspecified"), 250);
        // base_ keeps the unfiltered result, so that each later threshold starts from the full
        // data.
        base_.emplace(builder.build(row_field, col_field));
        apply_occurrence_filter();
    } catch (const matrix_feeds::ProjectionUnavailableError& e) {
        // Handlers are tried in order, and this one stands ahead of the general one to give a
        // missing projection its own wording and a warning instead of an error box.
        logging::error_with_trace(QStringLiteral("Synthesis matrix projection unavailable"), e);
        busy.reset();
        fail(QStringLiteral("Matrix unavailable"),
             QStringLiteral(
                 "The synthesis matrix could not be built because the required data projection is not available."));
        dialogs::warning(this, QStringLiteral("Synthesis matrix"), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Synthesis matrix build failed"), e);
        busy.reset();
        fail(QStringLiteral("Matrix build error"),
             QStringLiteral(
                 "An unexpected error interrupted the matrix build. Please try again after reviewing the selected fields."));
        dialogs::critical(
            this, QStringLiteral("Synthesis matrix error"),
            QStringLiteral("An unexpected error occurred while building the matrix:\n%1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        // Something that is not a std::exception carries no message to show, hence the fixed
        // "unknown error" below.
        logging::error_with_trace(QStringLiteral("Synthesis matrix build failed"));
        busy.reset();
        fail(QStringLiteral("Matrix build error"),
             QStringLiteral(
                 "An unexpected error interrupted the matrix build. Please try again after reviewing the selected fields."));
        dialogs::critical(this, QStringLiteral("Synthesis matrix error"),
                          QStringLiteral("An unexpected error occurred while building the matrix:\n%1")
                              .arg(QStringLiteral("unknown error")));
    }
}

// Derives the shown result from base_ at the current threshold and updates the model, the summary
// and the table area together. Going from "5+" back to "All" restores the hidden cells, because
// base_ itself is never filtered.
void SynthesisMatrixDialog::apply_occurrence_filter()
{
    if (!base_) {
        model_->set_result(std::nullopt);
        update_summary(nullptr, 1);
        area_->show_empty(
            QStringLiteral("Build a synthesis matrix"),
            QStringLiteral("Choose two different fields, then click Build matrix to explore how extracted fields "
                           "intersect across the visible article set."));
        return;
    }
    const int m = threshold();
    SynthesisMatrixResult filtered = synthesis_matrix::filter_result_by_minimum_count(*base_, m);
    // The model gets its own copy, as the summary and the checks below still read filtered.
    model_->set_result(filtered);
    update_summary(&filtered, m);
    if (filtered.rows().isEmpty() || filtered.cols().isEmpty() || filtered.populated_cell_count() == 0) {
        // At threshold 1 the fields themselves have nothing in common; above it the filter may be
        // the cause, so the text names the threshold.
        if (m <= 1)
            area_->show_empty(
                QStringLiteral("No populated intersections found"),
                QStringLiteral(
                    "The selected fields did not produce any populated intersections for the current article set."));
        else
            area_->show_empty(
                QStringLiteral("No intersections meet the occurrence filter"),
                QStringLiteral("No intersections met the current occurrence threshold of %1+ for the selected fields.")
                    .arg(m));
        return;
    }
    area_->show_table();
    QHeaderView* h = table_->horizontalHeader();
    // Wide label column, equal value columns. The loop starts at 1 and columnCount includes the
    // label column, so 3 matrix columns give sections 1 to 3 and a total of 280 + 3 * 140 = 700
    // pixels.
    h->resizeSection(0, 280);
    for (int c = 1; c < model_->columnCount(); ++c) h->resizeSection(c, 140);
    matrix_view_parts::fit_row_heights(table_);
    table_->clearSelection();
}

// Takes view coordinates. The old selection is cleared before the new current cell is set, since
// the reverse order would remove the new highlight. Focus then moves to the table so the arrow
// keys continue from that cell.
void SynthesisMatrixDialog::select_cell(int row, int column)
{
    const QModelIndex index = model_->index(row, column);
    table_->clearSelection();
    table_->setCurrentIndex(index);
    table_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    table_->setFocus();
}

void SynthesisMatrixDialog::find()
{
    const QString text = find_field_->text().trimmed();
    // Searches the result the table is showing, not base_, so the position found fits the rows and
    // columns on screen.
    const auto& result = model_->result();
    if (text.isEmpty() || !result) return;
    if (const auto found = synthesis_matrix::find_label(*result, text)) {
        select_cell(found->row, found->column);
        return;
    }
    dialogs::information(this, QStringLiteral("Find"),
                         QStringLiteral("No matching row or column label was found in the current matrix."));
}

// Ignores the label column and cells without articles, then lists the cell's articles in a modal
// dialog, in the order of the cell's ids.
void SynthesisMatrixDialog::open_cell(const QModelIndex& index)
{
    if (!index.isValid() || index.column() < 1) return;
    const auto& result = model_->result();
    if (!result) return;
    const QList<qint64> ids = model_->cell_article_ids(index.row(), index.column());
    if (ids.isEmpty()) return;
    QList<CellArticleRow> rows;
    rows.reserve(ids.size());
    // An id without stored details still gets a row, with blank texts, so the list length matches
    // the cell's ids and the article can still be opened.
    for (qint64 id : ids) rows << meta_.value(id, CellArticleRow{id, {}, {}, {}});
    // Must be put together before rows is moved into the dialog, because it reads the number of
    // rows. The column is reduced by 1 to get from the view to the matrix.
    const QString heading =
        QStringLiteral("%1: %2\n%3: %4\n\nContributing articles: %5")
            .arg(label_of(result->row_field()), matrix_view_parts::clip_text(result->row_tooltips().value(index.row())),
                 label_of(result->col_field()), matrix_view_parts::clip_text(result->col_tooltips().value(index.column() - 1)),
                 QString::number(rows.size()));
    // The callback given by the caller comes first; the store's own is used when there is none.
    matrix_view_parts::OpenPdfCallback pdf = open_pdf_ ? open_pdf_ : store_.open_pdf_from_record;
    CellArticlesDialog dialog(std::move(rows), heading, this, open_article_, pdf);
    dialog.exec();
}
