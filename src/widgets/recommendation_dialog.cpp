/*
 * Finds articles in the user's library that match a typed passage and shows them ranked in a
 * table. The menu action set up by install makes sure the model is there, then opens the input
 * dialog; accepting it hands the text to a run that ranks the articles on a worker behind a
 * cancellable busy box and opens the result dialog. Cancel travels to the worker through a shared
 * atomic flag. The menu action and the accept callback hold the window context by reference, so it
 * must outlive them.
 */
#include "widgets/recommendation_dialog.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/model_download_dialog.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

namespace recommendation_dialog {

// Removes each parenthesised part together with the blanks before it: "Smith J (Dept A), Lee K
// (Dept B)" becomes "Smith J, Lee K". The lazy match ends at the first closing parenthesis, so the
// names between two groups survive. An opening parenthesis that is never closed stays in the text.
QString strip_parentheses(const QString& text)
{
    if (text.isEmpty()) return QStringLiteral("");
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    return QString(text).remove(parenthesised).trimmed();
}

// Builds tab-separated text that a spreadsheet can take. Unselected cells leave no placeholder:
// with columns 0 and 3 selected in a row, their texts end up next to each other with one tab
// between them.
QString _selection_text(const QTableWidget* table)
{
    QModelIndexList selected = table->selectionModel() ? table->selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty()) return QString();
    if (selected.size() == 1) return selected.first().data().toString();
    std::map<int, std::map<int, QString>> rows;
    // Selected indexes come in no promised order. The nested maps sort them by row and then by
    // column, so cells picked as (2,0), (0,3), (0,1) come out as row 0 with columns 1 and 3, then
    // row 2.
    for (const QModelIndex& index : selected) rows[index.row()][index.column()] = index.data().toString();
    QStringList lines;
    for (const auto& [row, cells] : rows) {
        QStringList texts;
        for (const auto& [column, text] : cells) texts << text;
        lines << texts.join(u'\t');
    }
    return lines.join(u'\n');
}

}  // namespace recommendation_dialog

// ---- input dialog --------------------------------------------------------------------------

RecommendationInputDialog::RecommendationInputDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Article Recommendation"));
    resize(420, 600);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Enter a sentence or short paragraph to match against your articles:"), this);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: #0275d8;"));
    layout->addWidget(label);
    text_edit = new QPlainTextEdit(this);
    text_edit->setPlaceholderText(QStringLiteral("Type your sentence or paragraph here\u2026"));
    layout->addWidget(text_edit, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Return typed in the text box starts a new line there, so a passage may have several
    // paragraphs; the default button answers Return when the focus is elsewhere.
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Trimming makes a passage of nothing but blanks come back empty, which the run treats as nothing
// to search for.
QString RecommendationInputDialog::get_text() const
{
    return text_edit->toPlainText().trimmed();
}

// ---- result dialog -------------------------------------------------------------------------

namespace {

const QString HEADER_STYLE = QStringLiteral(
    "QHeaderView::section { background-color: #ADD8E6; color: black; font-weight: bold; padding: 4px 6px;"
    " border: 1px solid #C0C0C0; }");

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines.
QString plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The caller passes the returned item to the table, which takes ownership of it. Leaving out the
// editable flag keeps the cell read-only while it can still be selected and copied.
QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment, bool tip = false)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (tip) item->setToolTip(plain_tip(text));
    return item;
}

}  // namespace

RecommendationDialog::RecommendationDialog(const QList<recommendation_engine::Recommendation>& recommendations,
                                           QWidget* parent, OpenPdf open_pdf)
    : QDialog(parent), recommendations_(recommendations), open_pdf_(std::move(open_pdf))
{
    // Falls back to opening the PDF stored with the record. From here on open_pdf_ can be called,
    // so _open_row does so without a check; a caller can pass its own function to replace the
    // opening.
    if (!open_pdf_) open_pdf_ = [](qint64 id) { return db_handler::open_pdf_from_record(id); };
    setWindowTitle(QStringLiteral("Recommended Articles"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);

    // Without results there is just a label, and the return skips the table, its actions and the
    // sizing. _run_recommendations_from_dialog reports an empty result itself and does not come
    // here with one.
    if (recommendations_.isEmpty()) {
        outer->addWidget(new QLabel(QStringLiteral("No matching articles found."), this));
        setMinimumSize(420, 220);
        return;
    }

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("recPanel"));
    // The selector names this one frame. A plain QFrame rule would also reach children derived
    // from QFrame, such as the table.
    panel->setStyleSheet(QStringLiteral("QFrame#recPanel { background: #ffffff; border-radius: 10px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 120));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(12, 12, 12, 12);
    panel_layout->setSpacing(10);

    const int rows = static_cast<int>(recommendations_.size());
    table_ = new QTableWidget(rows, 4, panel);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Author"), QStringLiteral("Year"), QStringLiteral("Title"), QStringLiteral("Score")});
    table_->horizontalHeaderItem(3)->setToolTip(QStringLiteral(
        "Relevance score indicating how well this article matches your query. Scale 0\u20131; higher is better."));
    table_->horizontalHeader()->setStyleSheet(HEADER_STYLE);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
    palette.setColor(QPalette::AlternateBase, QColor(QStringLiteral("#F2F2F2")));
    table_->setPalette(palette);
    table_->setWordWrap(true);
    // Long text is wrapped and not shortened with dots, but the row height is fixed; the tool tips
    // on the author and title cells hold the whole text.
    table_->setTextElideMode(Qt::ElideNone);
    table_->setSelectionBehavior(QAbstractItemView::SelectItems);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);

    for (int row = 0; row < rows; ++row) {
        const recommendation_engine::Recommendation& rec = recommendations_.at(row);
        const JournalReview& a = rec.article;
        // Blank, or only a parenthesised part (an affiliation): no author to show.
        const QString stripped = recommendation_dialog::strip_parentheses(a.authors).trimmed();
        // An author field of "(Dept A)" is empty once stripped and becomes "Unknown author". The
        // placeholders live in the cells alone; the stored recommendation keeps its original
        // values.
        const QString author = stripped.isEmpty() ? QStringLiteral("Unknown author") : stripped;
        const QString year = a.year.trimmed().isEmpty() ? QStringLiteral("n.d.") : a.year;
        const QString title = a.title.trimmed().isEmpty() ? QStringLiteral("Untitled") : a.title;
        table_->setItem(row, 0, cell(author, Qt::AlignLeft | Qt::AlignVCenter, true));
        table_->setItem(row, 1, cell(year, Qt::AlignCenter));
        QTableWidgetItem* title_item = cell(title, Qt::AlignLeft | Qt::AlignVCenter, true);
        QFont italic = title_item->font();
        italic.setItalic(true);
        title_item->setFont(italic);
        table_->setItem(row, 2, title_item);
        // Two decimals are for display, so 0.876 shows as 0.88. Copying takes the cell's text and
        // so yields the rounded value too.
        QTableWidgetItem* score_item = cell(QString::number(rec.score, 'f', 2), Qt::AlignCenter);
        QFont bold = score_item->font();
        bold.setBold(true);
        score_item->setFont(bold);
        table_->setItem(row, 3, score_item);
        table_->setRowHeight(row, recommendation_dialog::ROW_HEIGHT);
    }

    // Year and score take the width of their contents and the title takes what remains. The author
    // column can be dragged by the user and gets its starting width later, in _size_author_column.
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(recommendation_dialog::ROW_HEIGHT);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table is made exactly as high as its header and rows, with frame and a little slack,
    // because its scroll bars are off. Three results give three row heights; the count is capped
    // at TOP_N, the same limit the ranking is asked for.
    const int height = header->sizeHint().height() +
                       recommendation_dialog::ROW_HEIGHT * std::min(recommendation_dialog::TOP_N, rows) +
                       2 * table_->frameWidth() + 6;
    table_->setMinimumHeight(height);
    table_->setMaximumHeight(height);
    panel_layout->addWidget(table_);

    auto* copy = new QAction(QStringLiteral("Copy"), table_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut acts while the focus is in the table. It takes precedence over the view's
    // built-in copy, which would put just the current cell on the clipboard and not the whole
    // selection.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table_->addAction(copy);
    connect(copy, &QAction::triggered, this, &RecommendationDialog::_copy_selection);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { _open_row(row); });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* completed = new QPushButton(QStringLiteral("Completed"), panel);
    auto* close = new QPushButton(QStringLiteral("Close"), panel);
    buttons->addWidget(completed);
    buttons->addWidget(close);
    panel_layout->addLayout(buttons);
    // The two buttons differ in the result code alone; the run in this file sets no callback for
    // it, so either one simply ends the dialog.
    connect(completed, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Comes after all widgets are in the layout, since the size is worked out from their size
    // hints.
    _size_and_place();
    // The viewport has its final width only after the dialog has been laid out, so the column is
    // sized from the event loop. Giving the dialog as context drops the call if it is destroyed
    // first.
    QTimer::singleShot(0, this, [this]() { _size_author_column(); });
}

// The author column gets a third of the table but at least 260 pixels: a viewport of 1000 gives
// 330, while one of 700 would give 231 and so gets 260.
void RecommendationDialog::_size_author_column()
{
    if (!table_) return;
    table_->setColumnWidth(0, std::max(260, table_->viewport()->width() * 33 / 100));
}

// Sizes the dialog from a visible owner, else from the primary screen, and centres it there. The
// width is 75 percent of the base, at least 1100, but the screen wins over that minimum: an owner
// 1600 wide gives 1200, one 1200 wide gives 1100, and on a screen with 1024 available pixels the
// result is 984.
void RecommendationDialog::_size_and_place()
{
    adjustSize();
    QWidget* owner = parentWidget();
    const bool owner_visible = owner && owner->isVisible();
    QScreen* screen = owner_visible && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // With no screen to measure, the width is fixed, the height stays as adjustSize left it, and
    // the position is not touched.
    if (!screen) {
        resize(1100, height());
        return;
    }
    const QRect available = screen->availableGeometry();
    const int base = owner_visible ? owner->width() : available.width();
    const int width = std::min(std::max(base * 75 / 100, 1100), available.width() - 40);
    const int height = std::min(sizeHint().height(), available.height() - 80);
    resize(width, height);
    QRect frame = frameGeometry();
    frame.moveCenter(owner_visible ? owner->frameGeometry().center() : available.center());
    move(frame.topLeft());
}

// The row number is used directly as index into the recommendations. That holds because the table
// was filled in list order and is never sorted; turning on sorting would open the wrong article. A
// false result from the opener is shown as a missing PDF.
void RecommendationDialog::_open_row(int row)
{
    if (row < 0 || row >= recommendations_.size()) return;
    if (!open_pdf_(recommendations_.at(row).article.id))
        dialogs::information(this, QStringLiteral("No PDF Attached"),
                             QStringLiteral("This article does not have a PDF attached."));
}

void RecommendationDialog::_copy_selection()
{
    const QString text = recommendation_dialog::_selection_text(table_);
    // With nothing selected the clipboard keeps what it had.
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
}

// ---- the run -------------------------------------------------------------------------------

namespace recommendation_dialog {

namespace {

const QString BAR_STYLE = QStringLiteral(
    "QProgressBar { border: none; background: transparent; max-height: 2px; min-height: 2px; }"
    "QProgressBar::chunk { background-color: #F39C12; width: 1px; }");

}  // namespace

// An empty optional means the run is over and needs no further message: the user cancelled, or was
// already told about missing articles or an error. An empty list means the ranking ran and found
// nothing, which the caller has to report.
std::optional<QList<recommendation_engine::Recommendation>> _rank_with_progress(QWidget* window, const QString& query,
                                                                                const QList<JournalReview>& articles)
{
    QProgressDialog progress(window);
    // Cancel stops the ranking before its next batch; the window is the user's again at once.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The GUI thread sets the flag while the worker reads it, hence the atomic. The lambdas share
    // ownership, so it stays valid for as long as one of them exists.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [stop]() { stop->store(true); });
    // Equal limits turn the bar into a moving busy indicator, as no progress figure is passed on
    // from the ranking.
    progress.setRange(0, 0);
    progress.setWindowTitle(QStringLiteral("Recommended Citations"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoClose(true);
    progress.setMinimumDuration(0);
    auto* bar = new QProgressBar(&progress);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setRange(0, 0);
    bar->setStyleSheet(BAR_STYLE);
    progress.setBar(bar);
    auto* label = new QLabel(&progress);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // The label is installed before the text is set, because setLabelText writes to whichever
    // label the box has at that moment.
    progress.setLabel(label);
    progress.setLabelText(QStringLiteral("Searching your library\u2026"));
    progress.resize(420, 140);
    if (window && window->isVisible()) {
        QRect frame = progress.frameGeometry();
        frame.moveCenter(window->frameGeometry().center());
        progress.move(frame.topLeft());
    }
    progress.show();
    // Lets the box appear before the work begins.
    QCoreApplication::processEvents();

    if (articles.isEmpty()) {
        // The box is application-modal, so it is closed before a message opens; the error path
        // below keeps the same order.
        progress.close();
        dialogs::information(window, QStringLiteral("No articles"),
                             QStringLiteral("There are no articles loaded to search against."));
        return std::nullopt;
    }

    try {
        // Input reaches only the busy box (it is application-modal), so its Cancel works.
        QList<recommendation_engine::Recommendation> found = event_wait::run_on_one_worker(
            [&query, &articles, stop]() {
                // The first lambda ignores progress reports and the second is how the ranking
                // learns of a cancel. Query and articles are borrowed by reference and have to
                // live until the call returns.
                return recommendation_engine::recommend_articles(query, articles, TOP_N, [](int, int) {},
                                                                 [stop]() { return stop->load(); });
            },
            event_wait::POLL_MS, true);
        // Read before closing: the box's close counts as a cancel too.
        const bool cancelled = stop->load();
        progress.close();
        // A cancel can arrive after the ranking last looked at the flag. The list is then
        // complete, but it is dropped all the same, so a cancelled search never opens a result
        // dialog.
        if (cancelled) return std::nullopt;
        return found;
    } catch (const recommendation_engine::RankingCancelled&) {
        // A cancel is an ordinary outcome: it is logged as information and shows no error box.
        // This handler stands before the general one because the first match is taken.
        logging::info(QStringLiteral("Recommendation cancelled."));
        progress.close();
        return std::nullopt;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error generating recommendations"), e);
        progress.close();
        dialogs::critical(window, QStringLiteral("Recommendation error"),
                          QStringLiteral("Could not generate recommendations:\n") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void _run_recommendations_from_dialog(WindowContext& context, RecommendationInputDialog* dialog)
{
    // The text is copied out first and the dialog is not used after that. The ranking runs the
    // event loop, from which the helper may delete a finished dialog.
    const QString query = dialog->get_text();
    if (query.isEmpty()) return;
    QWidget* window = context.parent_widget();
    // A copy that shares the records' embedding slots, so what this run encodes is kept.
    const QList<JournalReview> articles = context.all_articles();
    const auto found = _rank_with_progress(window, query, articles);
    if (!found) return;
    if (found->isEmpty()) {
        dialogs::information(window, QStringLiteral("No recommendations found"),
                             QStringLiteral("No similar articles could be recommended for that text."));
        return;
    }
    // The remaining options keep their defaults, so the helper deletes the result dialog when it
    // has finished. It has to be on the heap: on macOS show_dialog returns at once, with the
    // dialog still open.
    overlay_helper::DialogOptions options;
    options.overlay_mode = context.overlay_mode();
    overlay_helper::show_dialog(window, new RecommendationDialog(*found, window), options);
}

void show_recommendations_dialog(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    // Without the model the user is offered its download first, before typing a passage.
    if (!model_download_dialog::ensure_model(window)) return;
    overlay_helper::DialogOptions options;
    options.overlay_mode = context.overlay_mode();
    // On macOS this runs after show_recommendations_dialog has returned, so it captures the
    // context and no local variable. The cast holds because these options are used for the input
    // dialog alone.
    options.on_accepted = [&context](QDialog* dialog) {
        _run_recommendations_from_dialog(context, static_cast<RecommendationInputDialog*>(dialog));
    };
    overlay_helper::show_dialog(window, new RecommendationInputDialog(window), options);
}

// Meant to run once for a context, as each call adds another menu action.
void install(WindowContext& context)
{
    QAction* action =
        context.add_top_level_action(QStringLiteral("Recommend Citation(s)"), context.tools_menu()->menuAction());
    // The window is the receiver, so the connection ends when the window is destroyed and the
    // captured context is not reached through it afterwards.
    QObject::connect(action, &QAction::triggered, context.parent_widget(),
                     [&context]() { show_recommendations_dialog(context); });
}

}  // namespace recommendation_dialog
