/*
 * Searches the stored text of PDFs as the user types and lists the matching pages, while a
 * background indexer extends that store. A change of the query restarts a short timer; the search
 * then runs on a worker thread, and its hits are joined with article data on the interface thread
 * and painted with their matches highlighted. One search runs at a time, and text changed
 * meanwhile is searched afterwards. The feature object starts indexing after the main window first
 * appears and passes progress to the dialog and the main status line. When indexing ends, the
 * dialog recounts and repeats its search.
 */
#include "ui/search_pdfs_dialog.h"

#include "modules/event_wait.h"
#include "modules/logging.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEvent>
#include <QtCore/QFutureWatcher>
#include <QtCore/QLocale>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace search_pdfs_dialog {

// Joins the hits with article data through a hash, keeping the order of the hits. Each page hit
// gives a row, so three hits in two known articles make three rows. The hash points into
// `articles`, which must stay unchanged during the call; the rows hold copies.
QList<ResultRow> _rows_for(const QList<page_text_store::Hit>& hits, const QList<JournalReview>& articles)
{
    QHash<qint64, const JournalReview*> by_id;
    by_id.reserve(articles.size());
    for (const JournalReview& a : articles) by_id.insert(a.id, &a);
    QList<ResultRow> out;
    out.reserve(hits.size());
    for (const page_text_store::Hit& hit : hits) {
        const JournalReview* article = by_id.value(hit.article_id);
        if (!article) continue;  // deleted since the library was read
        out.append({hit, article->title, article->authors, article->year});
    }
    return out;
}

// Formats the English way whatever the system locale, so 12345 reads "12,345".
QString _count_text(qint64 n)
{
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return english.toString(n);
}

QString _indexing_text(qint64 done, qint64 total)
{
    return QStringLiteral("Indexing PDFs: %1 of %2").arg(_count_text(done), _count_text(total));
}

// The searchable count is shown even at zero, the others only when above zero: 1200 with text, 3
// without and nothing else gives "1,200 PDFs searchable · 3 no text".
QString _index_status(const page_text_store::Counts& counts)
{
    QStringList parts;
    parts << QStringLiteral("%1 PDFs searchable").arg(_count_text(counts.with_text));
    if (counts.no_text > 0) parts << QStringLiteral("%1 no text").arg(_count_text(counts.no_text));
    if (counts.unreadable > 0) parts << QStringLiteral("%1 unreadable").arg(_count_text(counts.unreadable));
    if (counts.pending > 0) parts << QStringLiteral("%1 not indexed yet").arg(_count_text(counts.pending));
    return parts.join(QStringLiteral(" · "));
}

}  // namespace search_pdfs_dialog

using search_pdfs_dialog::ResultRow;

namespace {

// A tool tip is rich text when it looks like markup; the text of a PDF or a record must show
// as the characters it is.
QString plain_tool_tip(const QString& text)
{
    // An empty cell returns an empty string, not an empty paragraph, so that no blank tip appears.
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// An empty error means the search ran, even when it found nothing. When error is set, hits is
// empty.
struct SearchOutcome {
    QList<page_text_store::Hit> hits;
    QString error;  // one line for the user
};

// Runs on the worker thread and turns exceptions into text, so that reading the future's result
// does not throw them in the interface. A query error is shown in its own words; other errors go
// to the log and the user gets a general line.
SearchOutcome run_search(const QString& query)
{
    SearchOutcome out;
    try {
        out.hits = page_text_store::search(query, search_pdfs_dialog::RESULT_LIMIT);
    } catch (const page_text_store::QueryError& e) {
        out.error = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Searching the PDFs failed"), e);
        out.error = QStringLiteral("The search could not be run; the log says why.");
    }
    return out;
}

}  // namespace

// ---- SearchResultsModel ----------------------------------------------------------------------

void SearchResultsModel::set_rows(QList<ResultRow> rows)
{
    // A reset clears the view's selection and current row without a selection signal, so the
    // caller has to select a row and update the buttons itself.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children: a valid parent is a cell, and a cell has no rows below it.
    return parent.isValid() ? 0 : int(rows_.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const ResultRow& row = rows_[index.row()];
    // One lookup serves both the display and the tool tip, so the tip shows in full what a narrow
    // column cuts off.
    auto text = [&row](int column) -> QString {
        switch (column) {
            case Title:
                return row.title;
            case Authors:
                return row.authors;
            case Year:
                return row.year;
            case Page:
                return QString::number(row.hit.page);
            case Snippet:
                return row.hit.snippet;
            default:
                return {};
        }
    };
    switch (role) {
        case Qt::DisplayRole:
            return text(index.column());
        case Qt::ToolTipRole:
            return index.column() == Page ? QVariant() : QVariant(plain_tool_tip(text(index.column())));
        case Qt::TextAlignmentRole:
            if (index.column() == Page || index.column() == Year) return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Looked up by section number, so the order must follow the column numbers used in data().
    // value() gives an empty string for a number out of range.
    static const QStringList headers = {QStringLiteral("Title"), QStringLiteral("Authors"), QStringLiteral("Year"),
                                        QStringLiteral("Page"), QStringLiteral("Text")};
    return headers.value(section);
}

// ---- SnippetDelegate -------------------------------------------------------------------------

SnippetDelegate::SnippetDelegate(const SearchResultsModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

// Paints in two steps: the style draws the cell without its text, including background and
// selection, then a text layout draws the snippet with highlighted matches. The ordinary item text
// cannot carry formats for parts of a string.
void SnippetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Taken after initStyleOption() has filled it in and before it is cleared, or the style would
    // draw the text a second time under the layout.
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (index.row() >= model_->rows().size()) return;
    // The view's row is used directly as a position in the model's list, so no sorting or
    // filtering proxy may stand between the table and this model.
    const QList<page_text_store::Span>& spans = model_->rows()[index.row()].hit.spans;

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -2, 0);
    QTextLayout layout(text, opt.font);
    QTextOption text_option;
    text_option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(text_option);
    QList<QTextLayout::FormatRange> formats;
    // Spans are offsets into the snippet, the same string this column displays. The fixed black
    // text stays readable on the light fill even in a selected row, where the rest uses the
    // highlight colour.
    for (const page_text_store::Span& span : spans) {
        QTextLayout::FormatRange range;
        range.start = int(span.start);
        range.length = int(span.length);
        range.format.setFontWeight(QFont::Bold);
        range.format.setBackground(QColor(0xFF, 0xE5, 0x8A));
        range.format.setForeground(QColor(Qt::black));
        formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    // With wrapping off, one line takes the whole text, so cursorToX() can measure any position in
    // it.
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // The view uses the same painter for other cells; without save and restore, the pen and the
    // clip set here would carry over to them.
    painter->save();
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal y = area.top() + (area.height() - line.height()) / 2.0;
    QRect text_area = area;
    // When the first match would fall beyond the cell, the text moves left so that it shows,
    // behind an ellipsis that says the start is hidden.
    qreal offset = 0;
    if (!spans.isEmpty()) {
        const qreal end = line.cursorToX(int(spans.first().start + spans.first().length));
        if (end > area.width()) {
            const QString ellipsis = QStringLiteral("…");
            const int ellipsis_width = opt.fontMetrics.horizontalAdvance(ellipsis);
            painter->drawText(QRectF(area.left(), y, ellipsis_width, line.height()), ellipsis);
            text_area.setLeft(area.left() + ellipsis_width);
            // Puts the match a quarter of the way into the space after the ellipsis. With a cell
            // 400 wide, an ellipsis of 12 and a match starting at 900, the space is 388 and the
            // offset 900 - 97 - 12 = 791, so the match appears at 109, which is 12 + 97.
            offset = line.cursorToX(int(spans.first().start)) - text_area.width() / 4.0 - ellipsis_width;
        }
    }
    // Stops the shifted text from running over the ellipsis or into the neighbouring cells.
    painter->setClipRect(text_area);
    layout.draw(painter, QPointF(area.left() - offset, y));
    painter->restore();
}

// ---- SearchPdfsDialog ------------------------------------------------------------------------

SearchPdfsDialog::SearchPdfsDialog(WindowContext& context, QWidget* parent)
    : QDialog(parent, Qt::Window), context_(context), pool_(std::make_unique<QThreadPool>())
{
    setWindowTitle(QStringLiteral("Search PDFs"));
    // A pool of its own with one thread keeps searches out of the global pool and lets the
    // destructor wait for this dialog's work alone.
    pool_->setMaxThreadCount(1);

    auto* layout = new QVBoxLayout(this);
    query_field = new QLineEdit(this);
    query_field->setPlaceholderText(QStringLiteral("Words, \"a phrase\", prefix*, AND, OR, NOT"));
    query_field->setClearButtonEnabled(true);
    layout->addWidget(query_field);

    message_label = new QLabel(this);
    // Messages can repeat what the user typed, so they are shown as plain text and not read as
    // markup.
    message_label->setTextFormat(Qt::PlainText);
    message_label->setStyleSheet(QStringLiteral("color: #b00020;"));
    message_label->hide();
    layout->addWidget(message_label);

    model_ = new SearchResultsModel(this);
    results = new QTableView(this);
    results->setModel(model_);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->setSelectionMode(QAbstractItemView::SingleSelection);
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setAlternatingRowColors(true);
    results->setWordWrap(false);
    results->setTextElideMode(Qt::ElideRight);
    results->verticalHeader()->hide();
    // The view does not take ownership of a column delegate; giving it the table as parent gets it
    // deleted with the table.
    results->setItemDelegateForColumn(SearchResultsModel::Snippet, new SnippetDelegate(model_, results));
    results->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = results->horizontalHeader();
    header->setSectionResizeMode(SearchResultsModel::Title, QHeaderView::Interactive);
    header->setSectionResizeMode(SearchResultsModel::Authors, QHeaderView::Interactive);
    header->setSectionResizeMode(SearchResultsModel::Year, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(SearchResultsModel::Page, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(SearchResultsModel::Snippet, QHeaderView::Stretch);
    layout->addWidget(results, 1);

    auto* bottom = new QHBoxLayout;
    status_label = new QLabel(this);
    status_label->setTextFormat(Qt::PlainText);
    bottom->addWidget(status_label, 1);
    details_button_ = new QPushButton(QStringLiteral("Open Details"), this);
    pdf_button_ = new QPushButton(QStringLiteral("Open PDF"), this);
    library_button_ = new QPushButton(QStringLiteral("Show in library"), this);
    library_button_->setToolTip(QStringLiteral("Show only the articles whose PDFs match in the library table"));
    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* b : {details_button_, pdf_button_, library_button_, close_button}) {
        // Otherwise Enter in the query field could press a button as well as start the search.
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(search_pdfs_dialog::DEBOUNCE_MS);
    connect(debounce_, &QTimer::timeout, this, [this] {
        timer_pending_ = false;
        _start_search();
    });
    connect(query_field, &QLineEdit::textChanged, this, [this] {
        // Starting a running timer begins its interval again, so a burst of typing leads to one
        // search after the last change.
        timer_pending_ = true;
        debounce_->start();
    });
    connect(query_field, &QLineEdit::returnPressed, this, &SearchPdfsDialog::search_now);
    connect(results, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { open_details(); });
    connect(results->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { _update_buttons(); });
    connect(results, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click below the last row opens no menu. Both entries act on the current row through
        // _current_id(), not on the position clicked.
        if (!results->indexAt(at).isValid()) return;
        QMenu menu(this);
        connect(menu.addAction(QStringLiteral("Open Details")), &QAction::triggered, this, &SearchPdfsDialog::open_details);
        connect(menu.addAction(QStringLiteral("Open PDF")), &QAction::triggered, this, &SearchPdfsDialog::open_pdf);
        // For a scroll area such as the table the position is in viewport coordinates, so it is
        // mapped from the viewport and not from the table itself.
        menu.exec(results->viewport()->mapToGlobal(at));
    });
    connect(details_button_, &QPushButton::clicked, this, &SearchPdfsDialog::open_details);
    connect(pdf_button_, &QPushButton::clicked, this, &SearchPdfsDialog::open_pdf);
    connect(library_button_, &QPushButton::clicked, this, &SearchPdfsDialog::show_in_library);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    _update_buttons();
    _update_status();
}

// Blocks until a running search ends. No events are processed during the wait, so the search's
// finished handler cannot run on a dialog that is half destroyed.
SearchPdfsDialog::~SearchPdfsDialog()
{
    // A search in flight only reads the store; its result has nowhere to go any more.
    pool_->waitForDone();
}

void SearchPdfsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first showing sets size and place; later ones keep what the user chose.
    if (placed_) return;
    placed_ = true;
    // 1000 by 640 where it fits, centred over the library window, never beyond the screen.
    QWidget* owner = parentWidget();
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    QSize size(1000, 640);
    // At most nine tenths of the available area each way: a screen with 1024 by 700 available
    // gives 922 by 630.
    if (screen) size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);
    const QRect around = owner ? owner->frameGeometry() : (screen ? screen->availableGeometry() : QRect());
    if (around.isValid()) move(around.center() - QPoint(width() / 2, height() / 2));
    overlay_helper::keep_inside_available(this, owner);
    // Title and authors take what they need of the width; the text has the rest.
    const int table_width = results->viewport()->width();
    // Shares in whole-number arithmetic: a viewport 950 wide gives 247 for titles and 133 for
    // authors. Both columns stay adjustable by the user.
    results->horizontalHeader()->resizeSection(SearchResultsModel::Title, table_width * 26 / 100);
    results->horizontalHeader()->resizeSection(SearchResultsModel::Authors, table_width * 14 / 100);
    refresh_counts();
    query_field->setFocus();
}

void SearchPdfsDialog::search_now()
{
    // Enter does not wait for the timer. Stopping it prevents a second search for the same text a
    // moment later.
    debounce_->stop();
    timer_pending_ = false;
    _start_search();
}

void SearchPdfsDialog::_start_search()
{
    if (running_) {
        rerun_ = true;  // the latest text runs once this one is in
        return;
    }
    const QString query = query_field->text().trimmed();
    // Clears the message of the last action, which would otherwise hide the search's own text in
    // the status line.
    notice_.clear();
    // An empty field resets the table, the message and the remembered query at once, without a
    // trip to the worker.
    if (query.isEmpty()) {
        model_->set_rows({});
        shown_query_.clear();
        result_text_.clear();
        message_label->hide();
        _update_buttons();
        _update_status();
        return;
    }
    running_ = true;
    result_text_ = QStringLiteral("Searching…");
    _update_status();
    auto* watcher = new QFutureWatcher<SearchOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, query] {
        // The watcher is still sending its signal here, so it must not be deleted directly.
        watcher->deleteLater();
        // Must be reset before the possible restart below, since _start_search() merely sets
        // rerun_ while a search is running.
        running_ = false;
        const SearchOutcome outcome = watcher->result();
        _search_finished(query, outcome.hits, outcome.error);
        if (rerun_) {
            rerun_ = false;
            // If "ca" was running and the field now says "cat", "cat" is searched next. If the
            // user went back to "ca", the results just shown are already right and nothing more
            // runs.
            if (query_field->text().trimmed() != query) _start_search();
        }
    });
    // The finished handler is connected before the future is set, so even a very quick search is
    // noticed. The worker gets its own copy of the query and touches no widget.
    watcher->setFuture(QtConcurrent::run(pool_.get(), [query] { return run_search(query); }));
}

void SearchPdfsDialog::_search_finished(const QString& query, const QList<page_text_store::Hit>& hits,
                                        const QString& error)
{
    if (!error.isEmpty()) {
        // The results of the last query that ran stay in view; the line says what is wrong.
        message_label->setText(error);
        message_label->show();
        result_text_ = shown_query_.isEmpty() ? QString() : QStringLiteral("Results for the previous search.");
        _update_status();
        return;
    }
    message_label->hide();
    // Articles are read now, not when the search began, so rows match the library as it stands
    // when the hits arrive.
    QList<ResultRow> rows = search_pdfs_dialog::_rows_for(hits, context_.all_articles());
    // Counts each article once, however many of its pages match: five rows from two articles read
    // "5 pages in 2 articles".
    QSet<qint64> articles;
    for (const ResultRow& row : rows) articles.insert(row.hit.article_id);
    // Read before the move below, which leaves `rows` without dependable contents.
    const qsizetype shown = rows.size();
    model_->set_rows(std::move(rows));
    shown_query_ = query;
    // The counts describe the rows shown, but the limit is tested on the hits: rows can be fewer
    // when an article has been deleted, though the search still reached its limit.
    if (shown == 0)
        result_text_ = QStringLiteral("No page matches.");
    else
        result_text_ = QStringLiteral("%1 %2 in %3 %4%5")
                           .arg(search_pdfs_dialog::_count_text(shown), shown == 1 ? QStringLiteral("page") : QStringLiteral("pages"),
                                search_pdfs_dialog::_count_text(articles.size()),
                                articles.size() == 1 ? QStringLiteral("article") : QStringLiteral("articles"),
                                hits.size() >= search_pdfs_dialog::RESULT_LIMIT ? QStringLiteral(" (the best shown)")
                                                                                : QString());
    // Selecting the first row lets the open buttons work straight away, without a click in the
    // table.
    if (shown > 0) results->selectRow(0);
    _update_buttons();
    _update_status();
}

// Zero stands for "no row"; callers treat only ids above zero as real. The row check covers a
// current index that no longer fits the list.
qint64 SearchPdfsDialog::_current_id() const
{
    const QModelIndex current = results->selectionModel()->currentIndex();
    if (!current.isValid() || current.row() >= model_->rows().size()) return 0;
    return model_->rows()[current.row()].hit.article_id;
}

void SearchPdfsDialog::open_details()
{
    const qint64 id = _current_id();
    if (id > 0) context_.open_article_details(id);
}

void SearchPdfsDialog::open_pdf()
{
    const qint64 id = _current_id();
    if (id <= 0) return;
    // An id above zero proves that the current index is valid and within the rows, so they can be
    // read here without another check.
    const QString title = model_->rows()[results->selectionModel()->currentIndex().row()].title;
    notice_ = context_.open_pdf(id) ? QStringLiteral("Opened PDF for '%1'.").arg(title)
                                    : QStringLiteral("The PDF for '%1' could not be opened.").arg(title);
    _update_status();
}

void SearchPdfsDialog::show_in_library()
{
    // Uses the text in the field at this moment, which may be newer than the results in the table.
    // The lookup asks for whole articles and takes no page limit, and it runs on the interface
    // thread.
    const QString query = query_field->text().trimmed();
    if (query.isEmpty()) return;
    QList<qint64> ids;
    try {
        // Lives until the end of the try block, so it is destroyed before a handler shows its
        // message.
        const event_wait::WaitCursor wait;
        ids = page_text_store::matching_articles(query);
    } catch (const page_text_store::QueryError& e) {
        message_label->setText(QString::fromUtf8(e.what()));
        message_label->show();
        return;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Searching the PDFs failed"), e);
        message_label->setText(QStringLiteral("The search could not be run; the log says why."));
        message_label->show();
        return;
    }
    // Both messages report the number this call returns, not the number of ids found.
    const qsizetype shown = context_.show_only_articles(QSet<qint64>(ids.cbegin(), ids.cend()));
    context_.set_status(QStringLiteral("Showing %1 articles whose PDFs match \"%2\".")
                            .arg(search_pdfs_dialog::_count_text(shown), query));
    notice_ = QStringLiteral("The library shows the %1 matching articles.").arg(search_pdfs_dialog::_count_text(shown));
    _update_status();
}

void SearchPdfsDialog::set_indexing(qint64 done, qint64 total, bool running)
{
    const bool was = indexing_;
    indexing_ = running;
    indexing_done_ = done;
    indexing_total_ = total;
    // Acts only on the change from running to stopped; a repeated "stopped" just updates the line.
    // refresh_counts() writes the status itself, which is why this branch returns early.
    if (was && !running) {
        refresh_counts();
        // Pages indexed meanwhile may match too.
        if (!shown_query_.isEmpty()) search_now();
        return;
    }
    _update_status();
}

void SearchPdfsDialog::refresh_counts()
{
    try {
        counts_ = page_text_store::status_counts();
        counts_known_ = true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Could not count the indexed PDFs"), e);
        // The old numbers stay in counts_, but this flag keeps them out of the status line until a
        // later count succeeds.
        counts_known_ = false;
    }
    _update_status();
}

// Builds the line from at most one message about an action or the search, followed by the state of
// the index, for example "12 pages in 3 articles  ·  Indexing PDFs: 40 of 200". An action's notice
// takes the place of the search text.
void SearchPdfsDialog::_update_status()
{
    QStringList parts;
    if (!notice_.isEmpty())
        parts << notice_;
    else if (!result_text_.isEmpty())
        parts << result_text_;
    if (indexing_) {
        parts << search_pdfs_dialog::_indexing_text(indexing_done_, indexing_total_);
        if (counts_known_ && counts_.no_text > 0)
            parts << QStringLiteral("%1 no text").arg(search_pdfs_dialog::_count_text(counts_.no_text));
    } else if (counts_known_) {
        parts << search_pdfs_dialog::_index_status(counts_);
    }
    status_label->setText(parts.join(QStringLiteral("  ·  ")));
}

// The open buttons need a current row, while the library button needs a query that ran and gave
// rows. Call this after changing the rows, since a reset sends no selection signal.
void SearchPdfsDialog::_update_buttons()
{
    const bool row = _current_id() > 0;
    details_button_->setEnabled(row);
    pdf_button_->setEnabled(row);
    library_button_->setEnabled(!shown_query_.isEmpty() && model_->rowCount() > 0);
}

// ---- SearchPdfsFeature -----------------------------------------------------------------------

SearchPdfsFeature::SearchPdfsFeature(WindowContext& context) : QObject(context.parent_widget()), context_(context)
{
    setObjectName(QStringLiteral("search_pdfs"));
    action_ = context.add_top_level_action(QStringLiteral("Search PDFs"), context.tools_menu()->menuAction());
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    // The shortcut works while no menu is open.
    context.parent_widget()->addAction(action_);
    connect(action_, &QAction::triggered, this, &SearchPdfsFeature::open_window);
    connect(&indexer_, &page_text_store::BackgroundIndexer::progress, this, &SearchPdfsFeature::_on_progress);
    connect(&indexer_, &page_text_store::BackgroundIndexer::finished, this, &SearchPdfsFeature::_on_finished);
    context.parent_widget()->installEventFilter(this);
}

SearchPdfsFeature::~SearchPdfsFeature()
{
    // Stops the indexer while the other members still exist, because its signals lead to handlers
    // that use them.
    indexer_.stop();
}

bool SearchPdfsFeature::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts to the window's first Show event only, so hiding and showing it again does not start
    // another run. The event is passed on and not consumed.
    if (!shown_once_ && watched == context_.parent_widget() && event->type() == QEvent::Show) {
        shown_once_ = true;
        QTimer::singleShot(search_pdfs_dialog::INDEXING_DELAY_MS, this, &SearchPdfsFeature::start_indexing);
    }
    return QObject::eventFilter(watched, event);
}

void SearchPdfsFeature::start_indexing()
{
    // A second start during a run would make the indexer's own progress text the line to restore
    // at the end.
    if (indexer_.running()) return;
    _status_begin();
    indexer_.start();
}

void SearchPdfsFeature::_status_begin()
{
    status_before_ = context_.status_text();
    status_written_.clear();
    // An invalid timer means nothing has been written in this run, so the first progress report is
    // not held back.
    since_written_.invalidate();
}

void SearchPdfsFeature::open_window()
{
    // While a window exists, the action brings it to the front and does not open another. The
    // window is destroyed on closing, so dialog_ has to be null by the next call for a new one to
    // be made.
    if (!dialog_) {
        dialog_ = new SearchPdfsDialog(context_, context_.parent_widget());
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // A window opened in mid-run gets the latest known progress at once and need not wait for the
    // next report.
    if (indexer_.running()) dialog_->set_indexing(last_done_, last_total_, true);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void SearchPdfsFeature::_on_progress(qint64 done, qint64 total)
{
    last_done_ = done;
    last_total_ = total;
    if (dialog_) dialog_->set_indexing(done, total, true);
    // At most twice a second, and only over a line that indexing wrote or found.
    if (done < total && since_written_.isValid() && since_written_.elapsed() < 500) return;
    const QString now = context_.status_text();
    // Another message in the line is left alone. Indexing writes again only once the line holds
    // the earlier text or its own last text.
    if (now != status_before_ && now != status_written_) return;
    status_written_ = search_pdfs_dialog::_indexing_text(done, total);
    context_.set_status(status_written_);
    since_written_.restart();
}

void SearchPdfsFeature::_on_finished(bool)
{
    if (dialog_) dialog_->set_indexing(0, 0, false);
    // The earlier text returns only if the line still shows what indexing wrote, so a newer
    // message from elsewhere survives.
    if (!status_written_.isEmpty() && context_.status_text() == status_written_) context_.set_status(status_before_);
    status_written_.clear();
}

namespace search_pdfs_dialog {

// The new object has the main window's widget as its Qt parent, which deletes it; callers must not
// keep the pointer beyond that.
SearchPdfsFeature* install(WindowContext& context)
{
    return new SearchPdfsFeature(context);
}

}  // namespace search_pdfs_dialog
