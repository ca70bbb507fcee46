/*
 * Shows the visible articles as a matrix that compares one chosen field across them, with a side
 * panel for the selected article and a CSV export. The table model keeps the delivered rows in
 * place and sorts a separate list of positions, so a view row must be translated before it reaches
 * an article. Two table views share that model and one selection: the narrow one shows the first
 * two columns, the wide one the compared field. Changing the field or the sort runs through the
 * dialog, which must keep its selected field and the model's focus key equal and then refresh the
 * panel, because a model reset drops the selection silently.
 */
#include "ui/components_matrix_dialog.h"

#include "modules/file_writer.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QSignalBlocker>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace cmd = components_matrix;

// ---- ComponentsMatrixTableModel ---------------------------------------------------------------

const QList<QPair<QString, QString>>& ComponentsMatrixTableModel::sort_modes()
{
    // Each pair is key first, label second. The order here is the order in the sort box, and the
    // first entry is what load_rows falls back to when a key is not found. The list is built on
    // the first call and handed out by reference.
    static const QList<QPair<QString, QString>> modes = {
        {SORT_TITLE_AZ, QStringLiteral("Title A to Z")},
        {SORT_AUTHOR_AZ, QStringLiteral("Author A to Z")},
        {SORT_YEAR_ASC, QStringLiteral("Year ascending")},
        {SORT_YEAR_DESC, QStringLiteral("Year descending")},
        {SORT_FIELD_PRESENT, QStringLiteral("Selected field present first")},
        {SORT_FIELD_LONGEST, QStringLiteral("Selected field longest first")},
    };
    return modes;
}

ComponentsMatrixTableModel::ComponentsMatrixTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Takes over the rows and rebuilds everything derived from them. The sort runs inside the reset,
// so the views never read an order that does not match the rows.
void ComponentsMatrixTableModel::set_rows(QList<ComponentsRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    const size_t n = size_t(rows_.size());
    display_.resize(n);
    sort_texts_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Starts as the identity and is then permuted. Three rows give {0, 1, 2}; if sorting turns
        // that into {2, 0, 1}, view row 0 shows rows_[2].
        display_[i] = int(i);
        // Indexed like rows_, not like the display order, so these texts stay valid when only the
        // order changes and apply_sort need not prepare them again.
        sort_texts_[i] = cmd::sort_texts(rows_[qsizetype(i)]);
    }
    sort_display();
    endResetModel();
}

// Uses a full reset, so the views lose their selection and current row. A caller that wants an
// article to stay selected has to note its id first and look it up again afterwards, as
// on_compare_changed does.
void ComponentsMatrixTableModel::apply_sort(const QString& sort_key)
{
    beginResetModel();
    sort_key_ = sort_key;
    sort_display();
    endResetModel();
}

// The focus key is an input too, because two of the sort modes depend on the selected field. A
// change of focus key under one of those modes needs another apply_sort.
void ComponentsMatrixTableModel::sort_display()
{
    cmd::sort_order(display_, rows_, sort_texts_, sort_key_, focus_key_);
}

// The one translation from a view row to an article. Returns null outside the range, including the
// -1 that selected_row gives for no selection. The pointer leads into rows_ and must not be kept
// across set_rows.
const ComponentsRow* ComponentsMatrixTableModel::display_row(int row) const
{
    if (row < 0 || size_t(row) >= display_.size()) return nullptr;
    return &rows_[display_[size_t(row)]];
}

// Returns the uncut text, unlike data(), which shortens it and puts placeholders in empty cells. A
// bad column gives two empty strings; a bad row still gives the header, with an empty text.
QPair<QString, QString> ComponentsMatrixTableModel::get_cell_full_text(int row, int column) const
{
    if (column < 0 || column >= cmd::COLUMNS.size()) return {};
    const ComponentsRow* r = display_row(row);
    const QString header = cmd::COLUMNS[column].header;
    if (!r) return {header, QString()};
    return {header, r->value(cmd::COLUMNS[column].key).trimmed()};
}

// Accepts -1 and gives nullopt for it, so callers can pass selected_row() straight in and test
// only the result.
std::optional<qint64> ComponentsMatrixTableModel::get_row_id(int row) const
{
    const ComponentsRow* r = display_row(row);
    return r ? std::optional<qint64>(r->id) : std::nullopt;
}

// Returns a copy, so the result stays usable even if the model is reset while the caller still
// holds it.
std::optional<ComponentsRow> ComponentsMatrixTableModel::get_row(int row) const
{
    const ComponentsRow* r = display_row(row);
    return r ? std::optional<ComponentsRow>(*r) : std::nullopt;
}

// Copies the articles in the order on screen, so an export follows the current sort.
QList<ComponentsRow> ComponentsMatrixTableModel::get_filtered_rows() const
{
    QList<ComponentsRow> out;
    out.reserve(qsizetype(display_.size()));
    for (int i : display_) out << rows_[i];
    return out;
}

int ComponentsMatrixTableModel::count_populated_in_filtered(const QString& key) const
{
    // The display rows are the delivered rows in another order: there is no filtering.
    return cmd::count_populated(rows_, key);
}

int ComponentsMatrixTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children. The same holds for
    // columnCount.
    return parent.isValid() ? 0 : int(display_.size());
}

int ComponentsMatrixTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(cmd::COLUMNS.size());
}

QVariant ComponentsMatrixTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= cmd::COLUMNS.size()) return {};
    const ComponentsRow* r = display_row(index.row());
    if (!r) return {};
    const int column = index.column();
    const QString& key = cmd::COLUMNS[column].key;
    // Columns 0 and 1 identify the article and the rest hold extracted content. The constructor
    // splits the two views at the same place with c > 1, so both have to change together.
    const bool content = column >= 2;
    const bool focused = key == focus_key_;
    switch (role) {
        case Qt::DisplayRole: {
            const QString v = r->value(key);  // rows hold stripped texts
            // Only content columns get the placeholder; an empty cell in the first two columns
            // stays blank. The text exists only for display, so a double-click or an export does
            // not pick it up.
            if (content && v.isEmpty()) return QStringLiteral("No content");
            return cmd::elide(v, content ? cmd::CONTENT_TEXT_LIMIT : cmd::FROZEN_TEXT_LIMIT);
        }
        case Qt::ToolTipRole: {
            const QString v = r->value(key);
            if (content && v.isEmpty()) return QStringLiteral("No extracted content for this field.");
            // A tooltip of a whole book chapter would stall the window; the full text is one double
            // click away.
            return cmd::elide(v, matrix_view_parts::TOOLTIP_TEXT_LIMIT);
        }
        case Qt::TextAlignmentRole:
            return int(Qt::AlignLeft | Qt::AlignTop);
        case Qt::ForegroundRole:
            if (content && r->value(key).isEmpty()) return QColor(QStringLiteral("#8A8A8A"));
            return {};
        case Qt::BackgroundRole: {
            if (!content) return {};
            const bool missing = r->value(key).isEmpty();
            // The focused column is tested first, so its empty cells get the paler tint #FFF9EE
            // and its filled ones #FFF4DE. Empty cells of other content columns turn #FAFAFA, and
            // a filled one returns nothing, which lets the view's alternating row colour show
            // through.
            if (focused) return QColor(missing ? QStringLiteral("#FFF9EE") : QStringLiteral("#FFF4DE"));
            if (missing) return QColor(QStringLiteral("#FAFAFA"));
            return {};
        }
        default:
            return {};
    }
}

QVariant ComponentsMatrixTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= cmd::COLUMNS.size()) return {};
    const cmd::Column& c = cmd::COLUMNS[section];
    switch (role) {
        case Qt::DisplayRole:
            return c.header;
        case Qt::ToolTipRole:
            return c.tooltip;
        case Qt::FontRole:
            // Marks the compared column's header with bold type here and the same tint as its
            // filled cells below. The key is read at paint time, so the headers need a repaint
            // after the focus key changes.
            if (c.key == focus_key_) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::BackgroundRole:
            if (c.key == focus_key_) return QColor(QStringLiteral("#FFF4DE"));
            return {};
        default:
            return {};
    }
}

Qt::ItemFlags ComponentsMatrixTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- CellTextDialog ---------------------------------------------------------------------------

CellTextDialog::CellTextDialog(const QString& header, const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(header);
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(header, this);
    // Plain text keeps a header or title that contains angle brackets from being read as rich
    // text, which a QLabel would otherwise detect by itself.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setPlainText(text);
    layout->addWidget(view_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setAutoDefault(false);
    // The text is captured by value, because the constructor's reference parameter is gone by the
    // time the button is clicked. The clipboard gets the whole text, whatever is selected in the
    // view.
    connect(copy, &QPushButton::clicked, this, [text]() { QGuiApplication::clipboard()->setText(text); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// ---- ComponentsMatrixDialog -------------------------------------------------------------------

namespace {

// Gives both views the same behaviour and row height. They must stay alike, since they stand side
// by side and are meant to look like one table; only the minimum column width differs.
void configure_view(QTableView* view, int min_section)
{
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed height keeps the rows of the two views level and spares measuring wrapped texts. If
    // one view sized its rows by content, the same article would sit at different heights left and
    // right.
    view->verticalHeader()->setDefaultSectionSize(88);
    view->setAlternatingRowColors(true);
    view->setWordWrap(true);
    view->setTextElideMode(Qt::ElideRight);
    view->setCornerButtonEnabled(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setMinimumSectionSize(min_section);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setStyleSheet(
        QStringLiteral("QTableView { background: #ffffff; alternate-background-color: #F6F6F6;"
                       " gridline-color: #D9D9D9; }"
                       "QTableView::item { padding: 6px; }"));
}

// For labels that may show article data, which must appear literally and not be interpreted as
// markup.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

// Builds the widgets, connects them, sets the starting field and only then loads the rows. As the
// loading happens here, a message about missing articles or a failed read is raised before this
// window is shown.
ComponentsMatrixDialog::ComponentsMatrixDialog(const matrix_view_parts::ViewArguments& arguments)
    : QDialog(arguments.parent),
      store_(arguments.db_handler),
      get_visible_(arguments.get_visible_articles),
      open_article_(arguments.open_article_callback),
      open_pdf_(arguments.open_pdf_callback)
{
    setWindowTitle(QStringLiteral("Components Matrix"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1500, 860);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(matrix_view_parts::make_purpose_label(
        QStringLiteral("Purpose: Compare one selected field across the visible articles."), this));
    layout->addSpacing(6);

    auto* controls = new QHBoxLayout;
    controls->addWidget(plain_label(QStringLiteral("Compare field:"), this));
    compare_box_ = new QComboBox(this);
    // These pairs hold the label first and the key second, the reverse of sort_modes() below. In
    // both boxes the key goes into the item data, which is what the handlers read back.
    for (const auto& [label, key] : cmd::DETAIL_FIELDS) compare_box_->addItem(label, key);
    controls->addWidget(compare_box_);
    controls->addSpacing(8);
    controls->addWidget(plain_label(QStringLiteral("Sort:"), this));
    sort_box_ = new QComboBox(this);
    for (const auto& [key, label] : ComponentsMatrixTableModel::sort_modes()) sort_box_->addItem(label, key);
    controls->addWidget(sort_box_);
    controls->addStretch(1);
    export_button_ = new QPushButton(QStringLiteral("Export CSV"), this);
    // Push buttons in a QDialog are auto-default, so without this Enter could start an export
    // while the user is in one of the boxes.
    export_button_->setAutoDefault(false);
    controls->addWidget(export_button_);
    layout->addLayout(controls);
    layout->addSpacing(12);

    auto* content = new QHBoxLayout;
    content->setSpacing(8);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(0);
    model_ = new ComponentsMatrixTableModel(this);
    fixed_view_ = new QTableView(this);
    main_view_ = new QTableView(this);
    configure_view(fixed_view_, 120);
    configure_view(main_view_, 180);
    fixed_view_->setModel(model_);
    main_view_->setModel(model_);
    // Has to follow both setModel calls: setModel gives a view a new selection model, and a shared
    // one must belong to the same model. From here on a row selected in either view is selected in
    // both.
    main_view_->setSelectionModel(fixed_view_->selectionModel());
    fixed_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but still works, and its value is tied to the other view's bar below. The
    // user sees only the main view's scroll bar.
    fixed_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed_view_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    main_view_->horizontalHeader()->setStretchLastSection(true);
    // The one column shown here always fills the view, so its texts wrap at the width the user
    // sees instead of running under the panel beside it.
    main_view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int c = 0; c < cmd::COLUMNS.size(); ++c) {
        fixed_view_->setColumnWidth(c, cmd::COLUMNS[c].width);
        main_view_->setColumnWidth(c, cmd::COLUMNS[c].width);
        // Leaves columns 0 and 1 visible on the left. The main view starts with all its columns
        // and is cut down to the compared one by show_field_columns.
        fixed_view_->setColumnHidden(c, c > 1);
    }
    pair->addWidget(fixed_view_);
    pair->addWidget(main_view_, 1);
    content->addLayout(pair, 1);

    auto* panel = new QFrame(this);
    // The style sheet selects by this name. A rule for QFrame alone would also draw the border
    // around the labels inside, since QLabel is a QFrame.
    panel->setObjectName(QStringLiteral("detailPanel"));
    panel->setFixedWidth(400);
    panel->setStyleSheet(
        QStringLiteral("QFrame#detailPanel { background: #ffffff; border: 1px solid #D9D9D9; border-radius: 4px; }"));
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(10, 10, 10, 10);
    pl->setSpacing(6);
    detail_title_ = plain_label(QString(), panel);
    detail_title_->setWordWrap(true);
    // The fixed heights of these labels keep the text box below in place when a selection brings a
    // longer or shorter title.
    detail_title_->setFixedHeight(44);
    detail_title_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    detail_author_year_ = plain_label(QString(), panel);
    detail_author_year_->setWordWrap(true);
    detail_author_year_->setFixedHeight(34);
    detail_field_ = plain_label(QString(), panel);
    detail_field_->setFixedHeight(22);
    detail_status_ = plain_label(QString(), panel);
    detail_status_->setFixedHeight(22);
    detail_text_ = new QPlainTextEdit(panel);
    detail_text_->setReadOnly(true);
    detail_text_->setPlaceholderText(QStringLiteral("Select an article row to inspect the chosen field."));
    auto* details_button = new QPushButton(QStringLiteral("Article Details"), panel);
    auto* pdf_button = new QPushButton(QStringLiteral("Open PDF"), panel);
    details_button->setAutoDefault(false);
    pdf_button->setAutoDefault(false);
    pl->addWidget(detail_title_);
    pl->addWidget(detail_author_year_);
    pl->addWidget(detail_field_);
    pl->addWidget(detail_status_);
    pl->addWidget(detail_text_, 1);
    auto* panel_buttons = new QHBoxLayout;
    panel_buttons->addWidget(details_button);
    panel_buttons->addWidget(pdf_button);
    pl->addLayout(panel_buttons);
    content->addWidget(panel);
    layout->addLayout(content, 1);

    auto* bottom = new QHBoxLayout;
    status_ = plain_label(QStringLiteral("0 articles"), this);
    status_->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    bottom->addWidget(status_);
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // The two views scroll as one.
    connect(fixed_view_->verticalScrollBar(), &QScrollBar::valueChanged, main_view_->verticalScrollBar(),
            &QScrollBar::setValue);
    // The pair of connections does not run in circles: setValue emits valueChanged only when the
    // value really changes, so the echo stops after one step.
    connect(main_view_->verticalScrollBar(), &QScrollBar::valueChanged, fixed_view_->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(fixed_view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int, int, int) { sync_fixed_width(); });
    // Covers clicks and keyboard moves in both views, as they share this selection model. It does
    // not fire on a model reset, so code that resets the model refreshes the panel itself.
    connect(fixed_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { fill_detail_panel(); });
    for (QTableView* view : {fixed_view_, main_view_}) {
        connect(view, &QAbstractItemView::doubleClicked, this, &ComponentsMatrixDialog::open_cell_text);
        // The view is captured because the position is relative to the view that was clicked.
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { show_context_menu(view, pos); });
    }
    connect(compare_box_, &QComboBox::currentIndexChanged, this, [this](int) { on_compare_changed(); });
    connect(sort_box_, &QComboBox::currentIndexChanged, this, [this](int) { on_sort_changed(); });
    connect(export_button_, &QPushButton::clicked, this, &ComponentsMatrixDialog::export_csv);
    connect(details_button, &QPushButton::clicked, this, &ComponentsMatrixDialog::open_selected_details);
    connect(pdf_button, &QPushButton::clicked, this, &ComponentsMatrixDialog::open_selected_pdf);

    {
        // The box is already connected, so without the blocker this would run on_compare_changed
        // before any rows are loaded.
        const QSignalBlocker block(compare_box_);
        compare_box_->setCurrentIndex(compare_box_->findData(selected_field_));
    }
    // Set before load_rows, because sorting by the selected field reads the focus key.
    model_->set_focus_key(selected_field_);
    show_field_columns();
    clear_detail_panel();
    load_rows();
    sync_fixed_width();
}

// The width at which the two left columns fit exactly, with neither a gap nor a cut. Columns of
// 300 and 160 pixels with a frame of 1 and the vertical header hidden give 300 + 160 + 2 + 0 =
// 462.
int ComponentsMatrixDialog::fixed_view_target_width() const
{
    const int frame = fixed_view_->frameWidth();
    const int header = fixed_view_->verticalHeader()->isVisible() ? fixed_view_->verticalHeader()->width() : 0;
    return fixed_view_->columnWidth(0) + fixed_view_->columnWidth(1) + 2 * frame + header;
}

void ComponentsMatrixDialog::sync_fixed_width()
{
    fixed_view_->setFixedWidth(fixed_view_target_width());
}

void ComponentsMatrixDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    sync_fixed_width();
}

void ComponentsMatrixDialog::show_field_columns()
{
    // An unknown key gives -1, which matches no column, so the main view would then show none.
    const int focus = cmd::COLUMN_INDEX_BY_KEY.value(selected_field_, -1);
    for (int c = 0; c < cmd::COLUMNS.size(); ++c) main_view_->setColumnHidden(c, c != focus);
    sync_fixed_width();
}

// Fetches the visible articles, builds their rows and brings model, boxes and panel into step.
// With no articles or a failed read it empties the model first and then tells the user, so no
// earlier rows stay behind the message.
void ComponentsMatrixDialog::load_rows()
{
    const matrix_feeds::VisibleArticles visible = matrix_feeds::fetch_visible(get_visible_);
    if (matrix_feeds::is_empty(visible)) {
        model_->set_rows({});
        update_status();
        clear_detail_panel();
        status_->setText(QStringLiteral("0 articles"));
        dialogs::information(this, QStringLiteral("Components Matrix"),
                             QStringLiteral("No articles are currently visible to build a Components Matrix from."));
        return;
    }
    QList<ComponentsRow> rows;
    try {
        rows = cmd::rows_for(store_, visible);
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Could not load Components Matrix data"), e);
        model_->set_rows({});
        status_->setText(QStringLiteral("0 articles"));
        clear_detail_panel();
        dialogs::warning(this, QStringLiteral("Components Matrix"),
                         QStringLiteral("Could not load Components Matrix data.\n\n%1").arg(QString::fromUtf8(e.what())));
        return;
    } catch (...) {
        logging::error_with_trace(QStringLiteral("Could not load Components Matrix data"));
        model_->set_rows({});
        status_->setText(QStringLiteral("0 articles"));
        clear_detail_panel();
        dialogs::warning(
            this, QStringLiteral("Components Matrix"),
            QStringLiteral("Could not load Components Matrix data.\n\n%1").arg(QStringLiteral("unknown error")));
        return;
    }

    model_->set_rows(std::move(rows));
    QString sort_key = sort_box_->currentData().toString();
    if (sort_key.isEmpty()) sort_key = ComponentsMatrixTableModel::SORT_TITLE_AZ;
    // set_rows has sorted by the key the model held before; this applies the one chosen in the
    // box.
    model_->apply_sort(sort_key);
    {
        // Blocked because the order is already applied, and a signal would send on_sort_changed
        // through the same reset again. findData gives -1 for an unknown key, which max turns into
        // the first entry.
        const QSignalBlocker block(sort_box_);
        sort_box_->setCurrentIndex(std::max(0, sort_box_->findData(sort_key)));
    }
    {
        const QSignalBlocker block(compare_box_);
        compare_box_->setCurrentIndex(compare_box_->findData(selected_field_));
    }
    show_field_columns();
    model_->set_focus_key(selected_field_);
    update_status();
    if (model_->rowCount() > 0)
        select_row(0);
    else
        clear_detail_panel();
}

void ComponentsMatrixDialog::update_status()
{
    status_->setText(QStringLiteral("%1 articles • Comparing %2")
                         .arg(model_->get_all_rows().size())
                         .arg(cmd::field_label(selected_field_)));
}

// Unlike a change of field, a new sort does not follow the selected article: the selection goes to
// the top row of the new order.
void ComponentsMatrixDialog::on_sort_changed()
{
    QString key = sort_box_->currentData().toString();
    if (key.isEmpty()) key = ComponentsMatrixTableModel::SORT_TITLE_AZ;
    model_->apply_sort(key);
    update_status();
    if (model_->rowCount() > 0)
        select_row(0);
    else
        clear_detail_panel();
    fill_detail_panel();
}

// Switches the compared field while keeping the same article selected. Only the two sort modes
// that depend on the field need a new order; under the others the rows stay put, and so does the
// selection.
void ComponentsMatrixDialog::on_compare_changed()
{
    const QString key = compare_box_->currentData().toString();
    if (key.isEmpty()) return;
    const int keep = selected_row();
    // Read before the sort, since the row number means another article afterwards. An article at
    // row 4 may move to row 1, and only its id finds it there. Without a selection this is nullopt
    // and nothing is reselected.
    const std::optional<qint64> keep_id = model_->get_row_id(keep);
    selected_field_ = key;
    model_->set_focus_key(key);
    if (model_->sort_key() == ComponentsMatrixTableModel::SORT_FIELD_PRESENT ||
        model_->sort_key() == ComponentsMatrixTableModel::SORT_FIELD_LONGEST) {
        model_->apply_sort(model_->sort_key());
        // The reset cleared the selection; keep the same article selected where it moved to.
        if (keep_id)
            for (int r = 0; r < model_->rowCount(); ++r)
                if (model_->get_row_id(r) == keep_id) {
                    select_row(r);
                    break;
                }
    }
    show_field_columns();
    // Cells and headers take their tint and bold type from the focus key, so they are repainted
    // even when no reset has happened.
    fixed_view_->horizontalHeader()->viewport()->update();
    main_view_->horizontalHeader()->viewport()->update();
    fixed_view_->viewport()->update();
    main_view_->viewport()->update();
    update_status();
    fill_detail_panel();
}

int ComponentsMatrixDialog::selected_row() const
{
    // Reading the left view is enough, as the selection is shared. selectedRows counts rows
    // selected in full, which the SelectRows behaviour set in configure_view provides.
    const QModelIndexList rows = fixed_view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ComponentsMatrixDialog::select_row(int row)
{
    if (row < 0 || row >= model_->rowCount()) return;
    fixed_view_->selectRow(row);
    fixed_view_->setCurrentIndex(model_->index(row, 0));
    // Called directly as well, because selecting a row that is already selected emits no
    // selectionChanged.
    fill_detail_panel();
}

void ComponentsMatrixDialog::clear_detail_panel()
{
    detail_title_->setText(QStringLiteral("Select an article row"));
    detail_author_year_->setText(QStringLiteral("Author, Year: —"));
    detail_field_->setText(QStringLiteral("Selected field: —"));
    detail_status_->setText(QStringLiteral("Field status: —"));
    detail_text_->clear();
    // Must go together with clearing the text. Otherwise choosing the same article again would
    // look like a repeat in fill_detail_panel, and the box would stay empty.
    shown_detail_.clear();
    detail_text_->setPlaceholderText(QStringLiteral("Select an article row to inspect the chosen field."));
}

// Shows the selected article's value of the compared field, or resets the panel when no row is
// selected. It can safely run several times for one change, as the costly text layout is skipped
// for a repeat.
void ComponentsMatrixDialog::fill_detail_panel()
{
    const auto row = model_->get_row(selected_row());
    if (!row) {
        clear_detail_panel();
        return;
    }
    const QString label = cmd::field_label(selected_field_);
    detail_title_->setText(row->title.isEmpty() ? QStringLiteral("Untitled article") : row->title);
    detail_author_year_->setText(row->author_year.isEmpty() ? QStringLiteral("Author, Year: —")
                                                            : QStringLiteral("Author, Year: ") + row->author_year);
    detail_field_->setText(QStringLiteral("Selected field: ") + label);
    const QString text = row->value(selected_field_).trimmed();
    // Laying out a long text is the slow part of a selection; the same article and field are
    // not laid out twice in a row.
    const QString key = QString::number(row->id) + u'\n' + selected_field_;
    // The key joins id and field, so article 42 stays a repeat only while the field is the same.
    // It does not cover the text itself: code that loads new texts for the same ids has to clear
    // shown_detail_ too.
    const bool same = key == shown_detail_;
    shown_detail_ = key;
    if (!text.isEmpty()) {
        detail_status_->setText(QStringLiteral("Field status: Populated"));
        if (!same) detail_text_->setPlainText(text);
    } else {
        // An empty field also shows how common it is: with 7 of 12 articles filled the label ends
        // in 7/12.
        detail_status_->setText(QStringLiteral("Field status: No extracted content • Visible coverage %1/%2")
                                    .arg(model_->count_populated_in_filtered(selected_field_))
                                    .arg(model_->rowCount()));
        if (!same) detail_text_->setPlainText(QStringLiteral("No extracted content for this field."));
    }
    // Done for a repeat as well, so the panel returns to the beginning of the text even when it
    // was not laid out again.
    detail_text_->moveCursor(QTextCursor::Start);
    detail_text_->verticalScrollBar()->setValue(0);
}

void ComponentsMatrixDialog::open_cell_text(const QModelIndex& index)
{
    if (!index.isValid()) return;
    const auto [header, text] = model_->get_cell_full_text(index.row(), index.column());
    // Does nothing for an empty cell, even though the table shows "No content" there, because the
    // text comes from the article and not from data().
    if (text.trimmed().isEmpty()) return;
    CellTextDialog dialog(header, text, this);
    dialog.exec();
}

void ComponentsMatrixDialog::show_context_menu(QTableView* view, const QPoint& pos)
{
    // For a scroll area the position arrives in viewport coordinates, which is what indexAt
    // expects and why the menu below is placed through the viewport.
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) return;
    // Selects the row first, so the panel shows the article the menu will act on.
    select_row(index.row());
    const auto id = model_->get_row_id(index.row());
    if (!id) return;
    QMenu menu(this);
    QAction* details = menu.addAction(QStringLiteral("Open Article Details"));
    QAction* pdf = menu.addAction(QStringLiteral("Open Article PDF"));
    QAction* chosen = menu.exec(view->viewport()->mapToGlobal(pos));
    // Dismissing the menu gives a null action, which matches neither entry.
    if (chosen == details)
        open_details(*id);
    else if (chosen == pdf)
        open_pdf(*id);
}

void ComponentsMatrixDialog::open_selected_details()
{
    const auto id = model_->get_row_id(selected_row());
    if (!id) {
        dialogs::information(this, QStringLiteral("Article Details"), QStringLiteral("Select an article row first."));
        return;
    }
    open_details(*id);
}

void ComponentsMatrixDialog::open_selected_pdf()
{
    const auto id = model_->get_row_id(selected_row());
    if (!id) {
        dialogs::information(this, QStringLiteral("Open PDF"), QStringLiteral("Select an article row first."));
        return;
    }
    open_pdf(*id);
}

void ComponentsMatrixDialog::open_details(qint64 id)
{
    if (!open_article_) {
        dialogs::information(this, QStringLiteral("Open Article Details"),
                             QStringLiteral("Article Details is not available here."));
        return;
    }
    matrix_view_parts::call_open_article(open_article_, id);
}

void ComponentsMatrixDialog::open_pdf(qint64 id)
{
    if (!open_pdf_) {
        dialogs::information(this, QStringLiteral("Open Article PDF"),
                             QStringLiteral("Open PDF is not wired for Components Matrix yet."));
        return;
    }
    // Two cases end in a message: no callback at all, handled above, and a callback whose call
    // reports false, handled here.
    if (!matrix_view_parts::call_open_pdf(open_pdf_, id))
        dialogs::information(this, QStringLiteral("Open Article PDF"), QStringLiteral("No PDF available for this article."));
}

// Exports the articles in their displayed order together with the selected field. An empty path
// from the file dialog means the user cancelled, and the export ends without a message.
void ComponentsMatrixDialog::export_csv()
{
    const QList<ComponentsRow> rows = model_->get_filtered_rows();
    if (rows.isEmpty()) {
        dialogs::information(this, QStringLiteral("Export CSV"), QStringLiteral("Nothing to export."));
        return;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString path = dialogs::get_save_file_name(this, QStringLiteral("Export Components Matrix to CSV"),
                                                     QDir(folder).filePath(QStringLiteral("components_matrix.csv")),
                                                     QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty()) return;
    try {
        const QList<QStringList> records = cmd::csv_records(rows, selected_field_);
        QString error;
        // Written whole or not at all: a failure leaves any earlier export untouched.
        if (!file_writer::write_file_atomically(path, csv_writer::document(records), &error))
            throw std::runtime_error(error.toStdString());
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Components Matrix export to %s failed", path), e);
        dialogs::warning(this, QStringLiteral("Export CSV"),
                         QStringLiteral("Export failed.\n\n%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    dialogs::information(this, QStringLiteral("Export CSV"), QStringLiteral("Export complete."));
}
