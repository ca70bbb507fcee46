/*
 * Shows the stored notebooks in a sortable-by-date window with a preview, and lets the library
 * window and its article details open notes. The store is the single source of truth: the table
 * holds titles and times, and preview and actions look the notebook up again by the selected
 * title. A change goes to the store first, then the table is rebuilt, a row selected and the
 * preview redrawn. Signals of the table are blocked during a rebuild, so the refresh has to be
 * called by hand afterwards, and the status text set last. Editors are separate windows whose
 * parent decides how long they live.
 */
#include "ui/notes_manager.h"

#include "config.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "ui/notebook_selector_dialog.h"
#include "ui/notes_editor.h"
#include "widgets/dialogs.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QShortcut>
#include <QtGui/QWindow>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace notes_manager {

// Puts a zero-width space after every 16 UTF-16 units without whitespace, so that a word-wrapping
// label can break a long word. A word of 40 letters gets breaks after the 16th and the 32nd; one
// of 32 gets just the first, since nothing is added at the end. The result is for display: a
// lookup by title needs the text without these characters.
QString wrappable_title(const QString& title)
{
    constexpr int RUN = 16;
    QString out;
    out.reserve(title.size() + title.size() / RUN);
    int run = 0;
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        out += c;
        // The run can pass 16: when the 16th unit is a high surrogate the break waits for the
        // 17th, which is why the test below is not for equality.
        run = c.isSpace() ? 0 : run + 1;
        // Never between the halves of a surrogate pair.
        if (run >= RUN && !c.isHighSurrogate() && i + 1 < title.size()) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

QString _format_datetime(const std::optional<notes::NotebookTime>& time)
{
    // A missing time gives an empty cell or label. The C locale keeps the month names English
    // whatever the user's settings, as in "07 Mar 2024 09:05".
    if (!time) return {};
    return QLocale::c().toString(time->to_datetime(), QStringLiteral("dd MMM yyyy HH:mm"));
}

}  // namespace notes_manager

namespace {

// The names after # are the object names set in the constructor below; a name changed on one side
// alone drops the styling without an error. The sheet is set on the window, so it also reaches the
// widgets inside it.
const char* STYLE = R"(
QWidget#notesCard { background: #ffffff; border-radius: 10px; }
QWidget#notesFooter { background: #f0f0f0; border-top: 1px solid #bdbdbd;
                      border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }
QLabel#notesHeading { color: #2d2d2d; font-size: 13px; font-weight: 600; }
QFrame#previewCard { background: #fbfbfb; border: 1px solid #dddddd; border-radius: 10px; }
QLabel#previewTitle { color: #1f1f1f; font-size: 15px; font-weight: 600; }
QLabel#previewMeta { color: #666666; font-size: 11px; }
QFrame#previewCard QTextBrowser { background: #fbfbfb; border: none; }
QPushButton { background: #ffffff; border: 1px solid #dcdcdc; border-radius: 8px; padding: 4px 12px; }
QPushButton:hover { background: #f5f5f5; }
QPushButton:pressed { background: #eeeeee; }
QPushButton:disabled { color: #9b9b9b; }
QTableWidget { selection-background-color: #dbeef8; selection-color: #111111; }
QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }
QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }
QScrollBar::handle { background: #f29900; border-radius: 2px; min-height: 20px; min-width: 20px; }
QScrollBar::handle:hover { background: #ffab1a; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

QString quoted(const QString& title)
{
    return u'"' + title + u'"';
}

// The message is placed into the markup unescaped, so it has to be fixed text or valid HTML, not a
// title typed by the user.
QString message_html(const QString& message)
{
    return QStringLiteral("<p style='color:#777; font-style:italic;'>") + message + QStringLiteral("</p>");
}

// Spaces and line breaks count as well. The text "a b" followed by one emoji is five units long
// and gives four.
qsizetype character_count(const QString& text)
{
    // Characters, not UTF-16 units: a letter outside the BMP counts once.
    return std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isLowSurrogate(); });
}

}  // namespace

NotesManagerWindow::NotesManagerWindow(QWidget* parent) : QMainWindow(parent)
{
    // Closing destroys the window, so whoever opens it need not keep a pointer. It would also
    // destroy the editors that are its children, which closeEvent prevents by moving them first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Notes Manager"));
    setMinimumSize(920, 520);
    resize(1120, 640);
    setStyleSheet(QString::fromUtf8(STYLE));

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(8);

    auto* card = new QWidget(central);
    card->setObjectName(QStringLiteral("notesCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);

    auto* splitter = new QSplitter(Qt::Horizontal, card);
    card_layout->addWidget(splitter, 1);

    const auto heading = [](const QString& text, QWidget* parent) {
        auto* label = new QLabel(text, parent);
        label->setObjectName(QStringLiteral("notesHeading"));
        return label;
    };

    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(16, 16, 8, 12);
    left_layout->setSpacing(10);
    left_layout->addWidget(heading(QStringLiteral("Notebooks"), left));
    table_ = new QTableWidget(0, 3, left);
    table_->setHorizontalHeaderLabels({QStringLiteral("Title"), QStringLiteral("Created"), QStringLiteral("Modified")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table_->setAlternatingRowColors(true);
    // Whole rows, one at a time: selected_title depends on the selected cells belonging to a
    // single row.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The title cell is the key for every lookup. Editing it in place would change the key without
    // renaming the stored notebook.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    left_layout->addWidget(table_, 1);

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(8, 16, 16, 12);
    right_layout->setSpacing(10);
    right_layout->addWidget(heading(QStringLiteral("Preview"), right));
    auto* preview = new QFrame(right);
    preview->setObjectName(QStringLiteral("previewCard"));
    auto* preview_layout = new QVBoxLayout(preview);
    preview_layout->setContentsMargins(16, 16, 16, 16);
    preview_layout->setSpacing(10);
    preview_title_ = new QLabel(QStringLiteral("No notebook selected"), preview);
    preview_title_->setObjectName(QStringLiteral("previewTitle"));
    preview_title_->setWordWrap(true);
    // Titles are free text; as plain text a title containing tags appears as typed instead of
    // being rendered.
    preview_title_->setTextFormat(Qt::PlainText);
    // The preview takes the width the splitter gives it; a long title never widens it.
    preview_title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    preview_layout->addWidget(preview_title_);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(18);
    created_ = new QLabel(preview);
    modified_ = new QLabel(preview);
    for (QLabel* l : {created_, modified_}) {
        l->setObjectName(QStringLiteral("previewMeta"));
        l->setTextFormat(Qt::PlainText);
        meta->addWidget(l);
    }
    meta->addStretch(1);
    preview_layout->addLayout(meta);
    auto* divider = new QFrame(preview);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #dddddd; background: #dddddd; max-height: 1px; border: none;"));
    preview_layout->addWidget(divider);
    body_ = new QTextBrowser(preview);
    // The stored HTML is shown without reaching for anything it refers to.
    body_->setDocument(new OfflineDocument(body_));
    body_->setReadOnly(true);
    // A click on a link in the note must not navigate, as the browser would then replace the note
    // with the link's target.
    body_->setOpenLinks(false);
    body_->setOpenExternalLinks(false);
    preview_layout->addWidget(body_, 1);
    stats_ = new QLabel(preview);
    stats_->setObjectName(QStringLiteral("previewMeta"));
    stats_->setTextFormat(Qt::PlainText);
    preview_layout->addWidget(stats_);
    right_layout->addWidget(preview, 1);

    splitter->addWidget(left);
    splitter->addWidget(right);
    // The factors share out later changes of the window's width 5 to 4; the sizes below set the
    // starting widths.
    splitter->setStretchFactor(0, 5);
    splitter->setStretchFactor(1, 4);
    splitter->setSizes({620, 420});

    auto* footer = new QWidget(card);
    footer->setObjectName(QStringLiteral("notesFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 10, 16, 10);
    footer_layout->setSpacing(10);
    status_ = new QLabel(QStringLiteral("Select a notebook to preview it, or create a new one."), footer);
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(QStringLiteral("color: #666666; font-size: 11px; font-style: italic;"));
    footer_layout->addWidget(status_, 1, Qt::AlignVCenter);
    const auto add_button = [footer, footer_layout](const QString& text, int width) {
        auto* b = new QPushButton(text, footer);
        b->setMinimumSize(width, 34);
        b->setAutoDefault(false);
        footer_layout->addWidget(b);
        return b;
    };
    open_ = add_button(QStringLiteral("Open"), 92);
    QPushButton* create = add_button(QStringLiteral("Create Notebook"), 132);
    rename_ = add_button(QStringLiteral("Rename"), 92);
    delete_ = add_button(QStringLiteral("Delete"), 92);
    QPushButton* close = add_button(QStringLiteral("Close"), 92);
    card_layout->addWidget(footer);
    setCentralWidget(central);

    connect(open_, &QPushButton::clicked, this, &NotesManagerWindow::open_notebook);
    connect(create, &QPushButton::clicked, this, &NotesManagerWindow::create_notebook);
    connect(rename_, &QPushButton::clicked, this, &NotesManagerWindow::rename_notebook);
    connect(delete_, &QPushButton::clicked, this, &NotesManagerWindow::delete_notebook);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Covers selection by mouse and keyboard. Code that selects rows under a signal blocker does
    // not pass through here and calls _refresh_preview itself.
    connect(table_, &QTableWidget::itemSelectionChanged, this, &NotesManagerWindow::_refresh_preview);
    // open_notebook takes its title from the selection, so the clicked row is selected first.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        table_->selectRow(row);
        open_notebook();
    });
    const auto shortcut = [this](QKeySequence::StandardKey key, void (NotesManagerWindow::*slot)()) {
        auto* s = new QShortcut(QKeySequence(key), this);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::New, &NotesManagerWindow::create_notebook);
    shortcut(QKeySequence::Open, &NotesManagerWindow::open_notebook);
    shortcut(QKeySequence::Delete, &NotesManagerWindow::delete_notebook);
    // Made apart from the others because QWidget::close returns bool and so does not fit the slot
    // type the helper takes.
    auto* close_key = new QShortcut(QKeySequence(QKeySequence::Close), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);

    // Has to come last: it fills the table and writes to the preview labels, the buttons and the
    // status line, all of which must exist by now.
    _load_notebooks();
}

// Finds a button by its exact caption among all descendants and returns the first match, or null.
// Changing a caption therefore breaks callers that ask for the old one.
QPushButton* NotesManagerWindow::button(const QString& text) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Being alive is the only test: an entry whose editor was destroyed reads as null and is skipped,
// while a hidden editor is still returned. The result is a copy, so a caller may close or move
// editors while going through it.
QList<NotesEditor*> NotesManagerWindow::open_editors() const
{
    QList<NotesEditor*> out;
    for (const QPointer<NotesEditor>& e : editors_)
        if (e) out << e.data();
    return out;
}

// Picks the cell by its column, so the order in which the table reports the selected cells does
// not matter. The text is the stored title without added break characters, fit for a lookup. Empty
// means that no row is selected.
QString NotesManagerWindow::selected_title() const
{
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    for (QTableWidgetItem* item : items)
        if (item->column() == 0) return item->text();
    return {};
}

// Compares exactly, including case. Without a match the selection stays as it was and the result
// is false. Each row needs an item in column 0, which _load_notebooks provides before it calls
// this.
bool NotesManagerWindow::select_title(const QString& title)
{
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (table_->item(row, 0)->text() == title) {
            table_->selectRow(row);
            table_->scrollToItem(table_->item(row, 0), QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return false;
}

void NotesManagerWindow::_set_status(const QString& text, bool ok)
{
    status_->setText(text);
    status_->setStyleSheet(ok ? QStringLiteral("color: #2a7; font-weight: 600; font-size: 11px;")
                              : QStringLiteral("color: #c23; font-weight: 600; font-size: 11px;"));
}

// Covers the buttons that act on a selected notebook; Create and Close stay usable. The keyboard
// shortcuts are not switched off here, so the handlers check for an empty selection themselves.
void NotesManagerWindow::_set_actions_enabled(bool enabled)
{
    for (QPushButton* b : {open_, rename_, delete_}) b->setEnabled(enabled);
}

// Replaces the whole preview, including the tooltip, which would otherwise still show the full
// title of the notebook displayed before.
void NotesManagerWindow::_show_message(const QString& title, const QString& message)
{
    preview_title_->setText(title);
    preview_title_->setToolTip(QString());
    created_->clear();
    modified_->clear();
    stats_->clear();
    body_->setHtml(message_html(message));
}

// Rebuilds the table and keeps the selection by title, since row numbers change with the sort
// order. It ends by writing its own status text, so a caller with something to report sets its
// status afterwards.
void NotesManagerWindow::_load_notebooks()
{
    // Read before the table is cleared, because clearing removes the selection it comes from.
    const QString remembered = selected_title();
    {
        // Without the blocker, losing the selection would refresh the preview and query the store
        // while the table is half torn down.
        const QSignalBlocker quiet(table_);
        table_->clearContents();
        table_->setRowCount(0);
    }

    // Ids, titles and times in one query; content is read only for the preview.
    QList<notes::NotebookSummary> rows = notes::get_all_notebook_summaries();
    // Newest first, by modified time or, where that is missing, by created time. An empty optional
    // compares less than any value, so undated notebooks come last: with A modified on 5 May, B
    // only created on 7 May and C undated, the order is B, A, C. Equal times keep the order of the
    // query.
    std::stable_sort(rows.begin(), rows.end(), [](const notes::NotebookSummary& a, const notes::NotebookSummary& b) {
        const auto key = [](const notes::NotebookSummary& n) { return n.updated_at ? n.updated_at : n.created_at; };
        return key(a) > key(b);
    });

    {
        const QSignalBlocker quiet(table_);
        // Holds back repainting while the rows are filled; it has to be turned on again below, or
        // the table would stay frozen.
        table_->setUpdatesEnabled(false);
        table_->setRowCount(int(rows.size()));
        for (int row = 0; row < rows.size(); ++row) {
            const notes::NotebookSummary& n = rows.at(row);
            auto* title = new QTableWidgetItem(n.title);
            title->setData(Qt::UserRole, n.id);
            table_->setItem(row, 0, title);
            table_->setItem(row, 1, new QTableWidgetItem(notes_manager::_format_datetime(n.created_at)));
            table_->setItem(row, 2, new QTableWidgetItem(notes_manager::_format_datetime(n.updated_at)));
        }
        table_->setUpdatesEnabled(true);
    }

    // No row can be selected here, so the preview, buttons and status are set directly and the
    // normal ending is skipped.
    if (rows.isEmpty()) {
        table_->clearSelection();
        _show_message(QStringLiteral("No notebooks yet"),
                      QStringLiteral("Create your first notebook to start organising ideas, themes, article "
                                     "reflections, or working notes."));
        _set_actions_enabled(false);
        _set_status(QStringLiteral("No notebooks found yet."));
        return;
    }

    {
        const QSignalBlocker quiet(table_);
        // A remembered title that is gone, after a deletion or a rename for instance, falls back
        // to the first row, which is the most recent notebook.
        if (remembered.isEmpty() || !select_title(remembered)) table_->selectRow(0);
    }
    _refresh_preview();
    _set_status(QStringLiteral("Loaded %1 notebook(s).").arg(rows.size()));
}

namespace {

// Above this size the preview takes longer than the eye lets pass unremarked (about 100 ms).
constexpr qsizetype LARGE_PREVIEW_CHARS = 256 * 1024;

}  // namespace

// Reads the selected notebook afresh from the store each time, content included. A title that the
// store no longer has is treated like an empty selection, which also turns off the buttons that
// need one.
void NotesManagerWindow::_refresh_preview()
{
    const QString title = selected_title();
    const std::optional<notes::Notebook> notebook = title.isEmpty() ? std::nullopt : notes::get_notebook_by_title(title);
    if (!notebook) {
        _show_message(QStringLiteral("No notebook selected"), QStringLiteral("Select a notebook to preview its contents."));
        _set_actions_enabled(false);
        return;
    }
    _set_actions_enabled(true);
    preview_title_->setText(notes_manager::wrappable_title(notebook->title));
    // The tooltip carries the title without the break characters put into the label above.
    preview_title_->setToolTip(notebook->title);
    created_->setText(QStringLiteral("Created: ") + notes_manager::_format_datetime(notebook->created_at));
    modified_->setText(QStringLiteral("Modified: ") + notes_manager::_format_datetime(notebook->updated_at));
    const QString html = notebook->content.trimmed();
    // A notebook of megabytes takes a noticeable moment to show; the cursor says so.
    std::optional<event_wait::WaitCursor> cursor;
    // The cursor object is declared outside this condition so that it lasts to the end of the
    // function and covers the counting as well as the display. Exactly 262144 characters do not
    // trigger it; one more does.
    if (html.size() > LARGE_PREVIEW_CHARS) cursor.emplace();
    if (html.isEmpty())
        body_->setHtml(message_html(QStringLiteral("This notebook is empty.")));
    else
        body_->setHtml(html);
    // The figures come from the stored text, the same document the body shows.
    const QString plain = html.isEmpty() ? QString() : body_->document()->toPlainText().trimmed();
    // Compiled once and kept. With Unicode properties on, \s matches more than the ASCII spaces.
    // Together with SkipEmptyParts, an empty note counts 0 words instead of 1, and "one", two
    // spaces, "two", a line break and "three" give 3 words and 14 characters.
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype words = plain.split(spaces, Qt::SkipEmptyParts).size();
    stats_->setText(QStringLiteral("Words: %1    Characters: %2").arg(words).arg(character_count(plain)));
}

// Cancelling changes nothing, not even the status. Each failure sets the status and shows a
// dialog, then returns before the list is touched; success goes through _show_changed.
void NotesManagerWindow::create_notebook()
{
    bool ok = false;
    const QString answer = dialogs::get_text(this, QStringLiteral("Create Notebook"),
                                             QStringLiteral("Enter a notebook title:"), QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    // Trimmed before the checks, so a title of nothing but spaces counts as empty and the lookup
    // uses the same text that gets stored.
    const QString title = answer.trimmed();
    if (title.isEmpty()) {
        _set_status(QStringLiteral("Title cannot be empty."), false);
        dialogs::warning(this, QStringLiteral("Invalid Title"), notes::EMPTY_TITLE_MESSAGE);
        return;
    }
    try {
        if (notes::get_notebook_by_title(title)) {
            _set_status(QStringLiteral("Notebook ") + quoted(title) + QStringLiteral(" already exists."), false);
            dialogs::warning(this, QStringLiteral("Already Exists"), notes::already_exists_message(title));
            return;
        }
        // Starts with empty content, for which the preview shows its "empty" message. An
        // InvalidValueError carries text meant for the user and is shown as is; other exceptions
        // go to the log and the user sees a general message.
        notes::create_notebook(title, QString());
    } catch (const notes::InvalidValueError& e) {
        _set_status(QString::fromUtf8(e.what()), false);
        dialogs::warning(this, QStringLiteral("Create Notebook"), QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to create notebook."), e);
        _set_status(QStringLiteral("Failed to create notebook."), false);
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to create notebook."));
        return;
    }
    _show_changed(title, QStringLiteral("Created ") + quoted(title) + QStringLiteral("."));
}

// Shared ending of create and rename. The reload can only restore the title selected earlier, so
// after creating B while A was selected it returns to A; the second selection moves to B. The
// preview is then refreshed because signals were blocked, and the status comes last to replace the
// "Loaded" text.
void NotesManagerWindow::_show_changed(const QString& title, const QString& status)
{
    _load_notebooks();
    {
        const QSignalBlocker quiet(table_);
        select_title(title);
    }
    _refresh_preview();
    _set_status(status);
}

void NotesManagerWindow::rename_notebook()
{
    const QString current = selected_title();
    if (current.isEmpty()) {
        _set_status(QStringLiteral("Select a notebook to rename."), false);
        return;
    }
    bool ok = false;
    const QString answer =
        dialogs::get_text(this, QStringLiteral("Rename Notebook"), QStringLiteral("Enter the new notebook title:"),
                          QLineEdit::Normal, current, &ok);
    if (!ok) return;
    const QString title = answer.trimmed();
    if (title.isEmpty()) {
        _set_status(QStringLiteral("Title cannot be empty."), false);
        dialogs::warning(this, QStringLiteral("Invalid Title"), notes::EMPTY_TITLE_MESSAGE);
        return;
    }
    try {
        // The id is looked up after the dialog closes, as the notebook may have gone in the
        // meantime. A failed lookup and an empty result from the rename both end in the "not
        // found" branch.
        const std::optional<notes::Notebook> notebook = notes::get_notebook_by_title(current);
        const std::optional<notes::Notebook> renamed = notebook ? notes::rename_notebook(notebook->id, title) : std::nullopt;
        if (!renamed) {
            _set_status(QStringLiteral("Notebook not found."), false);
            dialogs::warning(this, QStringLiteral("Not Found"), QStringLiteral("The selected notebook could not be found."));
            return;
        }
    } catch (const notes::InvalidValueError& e) {
        _set_status(QString::fromUtf8(e.what()), false);
        dialogs::warning(this, QStringLiteral("Rename Notebook"), QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to rename notebook."), e);
        _set_status(QStringLiteral("Failed to rename notebook."), false);
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to rename notebook."));
        return;
    }
    _show_changed(title, QStringLiteral("Renamed notebook to ") + quoted(title) + QStringLiteral("."));
}

void NotesManagerWindow::delete_notebook()
{
    const QString title = selected_title();
    if (title.isEmpty()) {
        _set_status(QStringLiteral("Select a notebook to delete."), false);
        return;
    }
    // No is the default button, so pressing Enter by reflex keeps the notebook.
    if (dialogs::question(this, QStringLiteral("Delete Notebook"),
                          QStringLiteral("Are you sure you want to delete ") + quoted(title) +
                              QStringLiteral("?\n\nThis action cannot be undone."),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Stays false both when the title is no longer found and when delete_notebook reports that it
    // removed nothing; the two cases are reported alike below.
    bool deleted = false;
    try {
        if (const std::optional<notes::Notebook> notebook = notes::get_notebook_by_title(title))
            deleted = notes::delete_notebook(notebook->id);
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to delete notebook."), e);
        _set_status(QStringLiteral("Failed to delete notebook."), false);
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to delete notebook."));
        return;
    }
    // Runs in both outcomes, so a row for a vanished notebook disappears too. It has to precede
    // the status calls, which would otherwise be overwritten.
    _load_notebooks();
    // Gone already (another window deleted it): the list is brought up to date, and nothing is
    // reported as done here.
    if (!deleted) {
        logging::warning(logging::fmt("Notebook %s was already gone when it was to be deleted", title));
        _set_status(QStringLiteral("The notebook ") + quoted(title) + QStringLiteral(" no longer exists."), false);
        return;
    }
    _set_status(QStringLiteral("Deleted ") + quoted(title) + QStringLiteral("."));
}

void NotesManagerWindow::open_notebook()
{
    const QString title = selected_title();
    if (title.isEmpty()) {
        _set_status(QStringLiteral("Select a notebook to open."), false);
        return;
    }
    // The manager is the parent, so the editor would be destroyed with it unless closeEvent moves
    // it elsewhere first.
    auto* editor = new NotesEditor(title, this, {}, nullptr);
    // The manager is the receiver, so the connection ends when it is destroyed and an editor that
    // outlives it calls nothing.
    connect(editor, &NotesEditor::aboutToClose, this, &NotesManagerWindow::_refresh_after_editor_close);
    // Drops entries whose editors have been destroyed, so the list does not grow with every
    // notebook opened.
    editors_.removeAll(nullptr);
    editors_.append(editor);
    editor->show();
    _set_status(QStringLiteral("Opened ") + quoted(title) + QStringLiteral("."));
}

// Reloads everything because the row order depends on the modified times, then returns to the
// notebook that was selected, wherever its row is now.
void NotesManagerWindow::_refresh_after_editor_close()
{
    const QString remembered = selected_title();
    _load_notebooks();
    if (!remembered.isEmpty()) {
        const QSignalBlocker quiet(table_);
        select_title(remembered);
    }
    _refresh_preview();
}

// With a parent window the editors move there and closing goes ahead. Without one each editor is
// closed in turn, and the first refusal keeps the manager open: if the second of three refuses,
// the first is already closed and the third has not been asked.
void NotesManagerWindow::closeEvent(QCloseEvent* event)
{
    // Editors opened here are this window's children; hand the open ones to the library window
    // so that closing the manager never takes unsaved text with it.
    QWidget* heir = parentWidget();
    for (NotesEditor* editor : open_editors()) {
        if (!heir) {
            // Nobody could keep them: let each editor ask about its own text first.
            if (!editor->close()) {
                event->ignore();
                return;
            }
            continue;
        }
        // Position and visibility are read first, since setParent hides the widget and may lose
        // its place.
        const QRect geometry = editor->geometry();
        const bool visible = editor->isVisible();
        // The flags are passed along because the one-argument setParent clears them, which would
        // embed the editor in the new parent instead of leaving it a window.
        editor->setParent(heir, editor->windowFlags());
        editor->setGeometry(geometry);
        if (visible) editor->show();
    }
    // Comes after the move: once the close is accepted, the manager is deleted along with the
    // children it still has.
    QMainWindow::closeEvent(event);
}

// ---- entry points of the library window ---------------------------------------------------

namespace notes_manager {

namespace {

// Set by _open_notes_cb alone, so editors opened from the manager do not appear here. It turns
// null by itself when the editor is destroyed.
QPointer<NotesEditor> g_last_editor;

// A details dialog is deleted once it has finished; an editor opened from it moves to the
// library window first, so its text outlives the dialog.
void keep_past_dialog(NotesEditor* editor, QWidget* notes_parent, QWidget* main_window)
{
    // Nothing needs arranging when the editor was opened from something other than a dialog, or
    // when there is no separate main window to move it to.
    auto* dialog = qobject_cast<QDialog*>(notes_parent);
    if (!dialog || !main_window || dialog == main_window) return;
    // The editor is the context object, so the connection goes away with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(dialog, &QDialog::finished, editor, [editor, dialog, main_window]() {
        // An editor that has been given another parent in the meantime is left where it is.
        if (editor->parentWidget() != dialog) return;
        const QRect geometry = editor->geometry();
        const bool visible = editor->isVisible();
        editor->setParent(main_window, editor->windowFlags());
        editor->setGeometry(geometry);
        if (visible) editor->show();
    });
}

}  // namespace

NotesEditor* last_notes_editor()
{
    return g_last_editor.data();
}

// Asks for a title, then opens an editor on it with the article's details. Without a parent the
// main window takes that role. Cancelling or giving an empty title ends it silently.
void _open_notes_cb(WindowContext& context, const FieldMap& details, QWidget* parent)
{
    QWidget* main_window = context.parent_widget();
    QWidget* notes_parent = parent ? parent : main_window;
    const QStringList titles = notes::get_all_notebook_titles();

    QString title;
    if (config::IS_MAC) {
        NotebookSelectorDialog selector(notes_parent, titles);
        if (selector.exec() != QDialog::Accepted) return;
        title = selector.selected_title().trimmed();
    } else {
        bool ok = false;
        title = dialogs::get_item(notes_parent, QStringLiteral("Select Notebook"),
                                  QStringLiteral("Choose an existing notebook or type a title for a new one:"), titles, 0,
                                  true, &ok)
                    .trimmed();
        if (!ok) return;
    }
    if (title.isEmpty()) return;

    // On macOS the editor has no parent and is told its owner separately, so there is no dialog to
    // outlive. Elsewhere it is a child of the window it came from, and keep_past_dialog covers the
    // case of a dialog.
    auto* editor = new NotesEditor(title, config::IS_MAC ? nullptr : notes_parent, details, notes_parent);
    if (!config::IS_MAC) keep_past_dialog(editor, notes_parent, main_window);
    if (config::IS_MAC) {
        QPointer<QWidget> owner(notes_parent);
        QObject::connect(editor, &NotesEditor::aboutToClose, notes_parent, [owner]() {
            // Waits for the next turn of the event loop, so that the editor's close handling has
            // returned before the owner is brought forward. The owner may be destroyed in between,
            // hence the guarded pointer and the check inside.
            QTimer::singleShot(0, owner, [owner]() {
                // An exception must not escape from a slot into Qt's event loop, so it is logged
                // here.
                try {
                    if (!owner) return;
                    if (owner->isHidden()) owner->show();
                    owner->raise();
                    owner->activateWindow();
                    if (QWindow* w = owner->windowHandle()) w->requestActivate();
                } catch (const std::exception& e) {
                    logging::error_with_trace(QStringLiteral("Failed to restore Article Details focus after closing Notes"),
                                              e);
                }
            });
        });
    }
    g_last_editor = editor;
    // On macOS the details window it was opened from steps back behind it.
    overlay_helper::show_window(editor, notes_parent != main_window ? notes_parent : nullptr);
}

// Adds the menu action and registers the handler for notes from article details. Both lambdas hold
// the context by reference, so it has to outlive the action and the handler.
void install(WindowContext& context)
{
    QAction* action =
        context.add_top_level_action(QStringLiteral("Notes Manager"), context.reading_list_menu()->menuAction());
    QObject::connect(action, &QAction::triggered, context.parent_widget(), [&context]() {
        // Each trigger opens another manager, which deletes itself on closing. Its parent is the
        // window that later takes over editors still open.
        auto* manager = new NotesManagerWindow(context.parent_widget());
        manager->show();
    });
    context.set_details_notes_handler(
        [&context](const FieldMap& details, QWidget* dialog) { _open_notes_cb(context, details, dialog); });
}

}  // namespace notes_manager
