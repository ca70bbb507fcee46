/*
 * Edits the rich text of one notebook, found by its title, in a text area with a formatting
 * toolbar, inside a window that asks before closing with unsaved changes. Opening builds a
 * separate document from the stored HTML, on a worker thread when the text is long, and swaps it
 * into the text area. From then on a change to that document sets dirty_, which a finished load or
 * a successful save clears and closing consults. Saving exports the document and updates the
 * remembered notebook, or creates one. Formatting, list, citation and paraphrase commands do
 * nothing while _takes_input is false.
 */
#include "ui/notes_editor.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/citation_formatter.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "modules/notes_html.h"
#include "ui/paraphrase_dialog.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>
#include <QtGui/QWindow>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace notes_editor {

// Returns the first existing file among six places: the configured assets folder, ui/icons and
// icons under the root folder, then assets, ui/icons and icons under the current directory. An
// empty result makes the toolbar fall back to a text caption.
QString _find_icon(const QString& file_name)
{
    const auto folders = [](const QString& base) {
        return QStringList{QDir(base).filePath(QStringLiteral("assets")), QDir(base).filePath(QStringLiteral("ui/icons")),
                           QDir(base).filePath(QStringLiteral("icons"))};
    };
    QStringList candidates = folders(config::ROOT_DIR());
    // Slot 0 held the root's own "assets" folder; the configured one takes its place and so keeps
    // the highest priority.
    candidates[0] = config::ASSETS_FOLDER();
    candidates += folders(QDir::currentPath());
    for (const QString& folder : candidates) {
        const QString path = QDir(folder).filePath(file_name);
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

}  // namespace notes_editor

namespace {

const QStringList FONT_SIZES = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "24", "28", "32"};

// Rethrows the stored exception to recover its type, since an exception_ptr cannot be inspected
// directly. The pointer must not be null, which holds for callers that pass
// std::current_exception() from inside a catch block.
QString error_text(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Decides from the wording of an error whether paraphrase_selection may retry with another model.
// The match is a case-insensitive substring test: "The model X Does Not Exist" gives true,
// "connection timed out" gives false.
bool is_model_unavailable(const QString& message)
{
    const QString lower = message.toLower();
    for (const char* needle : {"does not exist", "not found", "no access", "insufficient_quota", "you do not have access"})
        if (lower.contains(QLatin1String(needle))) return true;
    return false;
}

// Whether the plain text would be non-blank, without building it: the first printed character
// ends the scan.
bool has_visible_text(const QTextDocument* document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // An embedded picture stands in the block's text as the object replacement character,
        // which is not a space, so a note holding just an image counts as non-blank.
        const QString text = block.text();
        for (const QChar c : text)
            if (!c.isSpace() && c.unicode() != 0xfdd0 && c.unicode() != 0xfdd1) return true;
    }
    return false;
}

}  // namespace

// ---- OfflineDocument --------------------------------------------------------------------

QVariant OfflineDocument::loadResource(int type, const QUrl& name)
{
    // Only what the document itself carries.
    if (type == QTextDocument::ImageResource && name.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) == 0) {
        // mid(5) drops "data:". From "data:image/png;base64,iVBO" the body is
        // "image/png;base64,iVBO"; the comma is at index 16, and the 16 characters before it end
        // in ";base64", so the rest is decoded as an image.
        const QByteArray body = name.toString(QUrl::FullyEncoded).mid(5).toLatin1();
        const qsizetype comma = body.indexOf(',');
        if (comma > 0 && body.left(comma).endsWith(";base64")) {
            // Percent escapes must be undone before the Base64 step. fromBase64 skips characters
            // outside its alphabet, so an escaped "=" left as "%3D" would lose the "%" and have
            // "3D" read as image data.
            const QImage image =
                QImage::fromData(QByteArray::fromBase64(QByteArray::fromPercentEncoding(body.mid(comma + 1))));
            if (!image.isNull()) return image;
        }
    }
    // The base class loader is not called as a fallback, so a file path or web address used as an
    // image source is not fetched here. Undecodable images also end up as this empty value.
    return {};
}

OfflineTextEdit::OfflineTextEdit(QWidget* parent) : QTextEdit(parent)
{
    // Resources are looked up through the document, so the widget's stock document is replaced by
    // one with the restricted loader. Passing this as the parent ties its lifetime to the text
    // area.
    setDocument(new OfflineDocument(this));
}

// ---- NotesTextEdit ------------------------------------------------------------------------

NotesTextEdit::NotesTextEdit(QWidget* parent) : OfflineTextEdit(parent)
{
    setAcceptRichText(true);
}

// Changes just the two margins in a copy of the block's format, so indent, alignment and other
// properties survive. The early return keeps an already spaced paragraph from being recorded as an
// edit.
void NotesTextEdit::_apply_spacing_to_current_block(QTextCursor& cursor)
{
    QTextBlockFormat format = cursor.blockFormat();
    if (format.topMargin() == 0 && format.bottomMargin() == PARAGRAPH_SPACING) return;
    format.setTopMargin(0);
    format.setBottomMargin(PARAGRAPH_SPACING);
    cursor.setBlockFormat(format);
}

void NotesTextEdit::apply_spacing_to_document()
{
    apply_spacing(document());
}

// Spaces the paragraphs that need it as one undo step. The edit block is opened at the first such
// paragraph, so a document that is already spaced gets no undo entry and does not report a change.
// Changing formats neither adds nor removes blocks, which keeps the loop's iteration valid.
void NotesTextEdit::apply_spacing(QTextDocument* document)
{
    QTextCursor cursor(document);
    bool open = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        if (current.topMargin() == 0 && current.bottomMargin() == PARAGRAPH_SPACING) continue;
        if (!open) {
            cursor.beginEditBlock();
            open = true;
        }
        cursor.setPosition(block.position());
        _apply_spacing_to_current_block(cursor);
    }
    if (open) cursor.endEditBlock();
}

// Handles plain Return and Enter itself, so that the new paragraph and its spacing form one undo
// step. Other keys, Shift with Return, and any key in a read-only text take the base class path.
void NotesTextEdit::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & Qt::ShiftModifier) || isReadOnly()) {
        OfflineTextEdit::keyPressEvent(event);
        return;
    }
    // textCursor() returns a copy: edits made through it reach the document, but the visible
    // cursor has to be put back with setTextCursor at the end.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    QTextList* list = cursor.currentList();
    if (list && cursor.block().text().isEmpty() && !cursor.hasSelection()) {
        // Return on an empty list item ends the list, as word processors do.
        list->remove(cursor.block());
        // On leaving the list the block takes over the list's indent as its own, so the indent is
        // reset to bring the paragraph back to the margin.
        QTextBlockFormat format = cursor.blockFormat();
        format.setIndent(0);
        cursor.setBlockFormat(format);
    } else {
        // insertBlock copies the current block's format, so Return inside a list item that has
        // text starts another item of the same list.
        cursor.insertBlock();
    }
    _apply_spacing_to_current_block(cursor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

// ---- NotesEditorWidget --------------------------------------------------------------------

NotesEditorWidget::NotesEditorWidget(const QString& notebook_title, const FieldMap& article_data, QWidget* parent)
    : QWidget(parent), notebook_title_(notebook_title.trimmed()), article_data_(article_data)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new NotesTextEdit(this);
    // The font has to be set before load_notebook, because a loaded document copies its default
    // font from the one in the text area. It goes to the widget as well, where the toolbar's font
    // box reads its first value.
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPointSize(12);
    edit_->setFont(font);
    edit_->document()->setDefaultFont(font);
    // The stored text first: a long note's worker then reads it while the rest is built.
    _watch_document();
    // May return with the text still being read on a worker. The toolbar does not exist yet at
    // this point, so _build_toolbar looks at loading_ to decide whether it starts enabled.
    load_notebook();
    _build_toolbar();
    layout->addWidget(toolbar_);
    layout->addWidget(edit_, 1);

    auto* save = new QShortcut(QKeySequence::Save, this);
    // With this context the shortcut also fires while a child, such as the text area, has the
    // focus, but not when the focus is elsewhere in the window.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this]() { on_save(); });
    auto* close = new QShortcut(QKeySequence::Close, this);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    // Goes through the window's close event, so in a NotesEditor the question about unsaved
    // changes is asked here too.
    connect(close, &QShortcut::activated, this, [this]() { window()->close(); });
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo, &QShortcut::activated, edit_, &QTextEdit::undo);
    auto* redo = new QShortcut(QKeySequence::Redo, this);
    redo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(redo, &QShortcut::activated, edit_, &QTextEdit::redo);

    // Connected after _build_toolbar, because _update_format_actions uses the bold, italic and
    // underline actions that are created there.
    connect(edit_, &QTextEdit::cursorPositionChanged, this, &NotesEditorWidget::_update_format_actions);
    connect(edit_, &QTextEdit::currentCharFormatChanged, this, &NotesEditorWidget::_update_format_actions);
    _update_status();
    _update_format_actions();

    QTimer::singleShot(0, this, [this]() {
        // A text still arriving is given its cursor at the end once it is laid out.
        if (laid_out_) edit_->moveCursor(QTextCursor::End);
        edit_->setFocus();
    });
}

// What the loading thread hands back: the parsed document, already moved to the GUI thread.
struct NotesEditorWidget::BackgroundLoad {
    // The fields need no lock because of the order of use: html, font, wrap and target are filled
    // before the thread starts, document and error are written by the thread, and the GUI thread
    // reads those after wait() has returned.
    QString html;
    QFont font;
    QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    // A QObject can be pushed to another thread only from the thread it lives in, so the worker
    // itself has to make the move and needs to know where to.
    QThread* target = nullptr;
    std::unique_ptr<OfflineDocument> document;
    QString error;
    std::unique_ptr<QThread> thread;
};

NotesEditorWidget::~NotesEditorWidget()
{
    // The parse cannot be cut short; its document must not outlive us on the other thread.
    if (load_ && load_->thread) load_->thread->wait();
}

// The connection belongs to the document, not to the text area, so it must be made again for each
// document installed. contentsChanged also fires for format changes and for undo, so undoing back
// to the saved text still leaves the note marked as changed.
void NotesEditorWidget::_watch_document()
{
    connect(edit_->document(), &QTextDocument::contentsChanged, this, [this]() {
        dirty_ = true;
        _update_status();
    });
}

void NotesEditorWidget::_build_toolbar()
{
    toolbar_ = new QToolBar(this);
    toolbar_->setIconSize(QSize(20, 20));
    toolbar_->setMovable(false);
    toolbar_->setFocusPolicy(Qt::NoFocus);

    // The action starts with its short caption; when an icon file is found it gets the icon and
    // the long text instead. The tooltip is also the key that action() searches by, so rewording
    // one changes what callers must pass there.
    const auto add = [this](const QString& icon_file, const QString& long_text, const QString& short_text,
                            const QString& tooltip) {
        QAction* a = toolbar_->addAction(short_text);
        const QString icon = icon_file.isEmpty() ? QString() : notes_editor::_find_icon(icon_file);
        if (!icon.isEmpty()) {
            a->setIcon(QIcon(icon));
            a->setText(long_text);
        }
        a->setToolTip(tooltip);
        return a;
    };

    QAction* undo = add(QStringLiteral("undo.png"), QStringLiteral("Undo"), QStringLiteral("Undo"), QStringLiteral("Undo"));
    undo->setEnabled(false);
    connect(undo, &QAction::triggered, edit_, &QTextEdit::undo);
    // Taken from the text area rather than its document, so the link survives when
    // _install_document swaps the document.
    connect(edit_, &QTextEdit::undoAvailable, undo, &QAction::setEnabled);
    QAction* redo = add(QStringLiteral("redo.png"), QStringLiteral("Redo"), QStringLiteral("Redo"), QStringLiteral("Redo"));
    redo->setEnabled(false);
    connect(redo, &QAction::triggered, edit_, &QTextEdit::redo);
    connect(edit_, &QTextEdit::redoAvailable, redo, &QAction::setEnabled);
    toolbar_->addSeparator();

    bold_ = add({}, {}, QStringLiteral("B"), QStringLiteral("Bold"));
    italic_ = add({}, {}, QStringLiteral("I"), QStringLiteral("Italic"));
    underline_ = add({}, {}, QStringLiteral("U"), QStringLiteral("Underline"));
    QFont f = bold_->font();
    f.setBold(true);
    bold_->setFont(f);
    f = italic_->font();
    f.setItalic(true);
    italic_->setFont(f);
    f = underline_->font();
    f.setUnderline(true);
    underline_->setFont(f);
    for (QAction* a : {bold_, italic_, underline_}) a->setCheckable(true);
    // triggered fires when the user activates the action but not on setChecked, so showing the
    // format at the cursor does not format any text.
    connect(bold_, &QAction::triggered, this, &NotesEditorWidget::toggle_bold);
    connect(italic_, &QAction::triggered, this, &NotesEditorWidget::toggle_italic);
    connect(underline_, &QAction::triggered, this, &NotesEditorWidget::toggle_underline);

    connect(add(QStringLiteral("list_bulleted.png"), QStringLiteral("Bullet List"), QStringLiteral("Bullet"),
                QStringLiteral("Bullet List")),
            &QAction::triggered, this, &NotesEditorWidget::insert_bullet_list);
    connect(add(QStringLiteral("list_numbered.png"), QStringLiteral("Numbered List"), QStringLiteral("Numbered"),
                QStringLiteral("Numbered List")),
            &QAction::triggered, this, &NotesEditorWidget::insert_numbered_list);
    toolbar_->addSeparator();

    font_box_ = new QFontComboBox(toolbar_);
    font_box_->setCurrentFont(edit_->font());
    // Connected after the first value is set, otherwise filling in the box would already run
    // set_font_family.
    connect(font_box_, &QFontComboBox::currentFontChanged, this, &NotesEditorWidget::set_font_family);
    toolbar_->addWidget(font_box_);

    size_box_ = new QComboBox(toolbar_);
    size_box_->addItems(FONT_SIZES);
    size_box_->setCurrentText(QStringLiteral("12"));
    connect(size_box_, &QComboBox::textActivated, this, &NotesEditorWidget::set_font_size);
    toolbar_->addWidget(size_box_);

    color_box_ = new QComboBox(toolbar_);
    for (const auto& [name, hex] : {std::pair{"Black", "#000000"}, std::pair{"Blue", "#0000FF"},
                                    std::pair{"Green", "#008000"}, std::pair{"Red", "#FF0000"}})
        color_box_->addItem(QString::fromLatin1(name), QColor(QString::fromLatin1(hex)));
    connect(color_box_, &QComboBox::activated, this, &NotesEditorWidget::set_color);
    toolbar_->addWidget(color_box_);
    toolbar_->addSeparator();

    style_box_ = new QComboBox(toolbar_);
    style_box_->addItems(citation_formatter::STYLES);
    style_box_->setToolTip(QStringLiteral("Citation style"));
    toolbar_->addWidget(style_box_);
    connect(add({}, {}, QStringLiteral("Insert Citation"), QStringLiteral("Insert in text citation at cursor")),
            &QAction::triggered, this, &NotesEditorWidget::insert_citation);
    toolbar_->addSeparator();
    connect(add({}, {}, QStringLiteral("Paraphrase"), QStringLiteral("Paraphrase selection or current paragraph")),
            &QAction::triggered, this, &NotesEditorWidget::paraphrase_selection);

    // The text area keeps the keyboard focus whatever the user clicks on the toolbar.
    for (QWidget* w : {static_cast<QWidget*>(font_box_), static_cast<QWidget*>(size_box_), static_cast<QWidget*>(color_box_),
                       static_cast<QWidget*>(style_box_)})
        w->setFocusPolicy(Qt::NoFocus);
    // Reaches the inner widgets as well, such as the buttons the toolbar made for its actions and
    // the line edit inside the font box.
    for (QWidget* w : toolbar_->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    toolbar_->setEnabled(!loading_);
}

// Compares the whole tooltip, not the caption: "Bullet List" finds the list action, "Bullet" does
// not. Returns null when nothing matches.
QAction* NotesEditorWidget::action(const QString& tooltip) const
{
    for (QAction* a : toolbar_->actions())
        if (a->toolTip() == tooltip) return a;
    return nullptr;
}

// Ties the editor to a stored notebook. Once notebook_id_ is set, on_save updates that notebook
// instead of looking up the title or creating a new one.
void NotesEditorWidget::_remember(const notes::Notebook& notebook)
{
    notebook_id_ = notebook.id;
    created_ = notebook.created_at;
    updated_ = notebook.updated_at;
}

namespace {

// The stored text as a document of the editor's font, wrapping and spacing, built away from any
// widget. With the text area's wrapping already set, showing it does not lay it out twice.
std::unique_ptr<OfflineDocument> read_document(const QString& html, const QFont& font, QTextOption::WrapMode wrap)
{
    auto document = std::make_unique<OfflineDocument>();
    document->setDefaultFont(font);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(wrap);
    document->setDefaultTextOption(option);
    notes_html::set_html(document.get(), html);
    NotesTextEdit::apply_spacing(document.get());
    // Comes after both the text and the spacing, so that Undo in a freshly opened note cannot take
    // away the loaded content or its margins.
    document->clearUndoRedoStacks();
    // Its layout made here too, with no page yet, as the text area keeps its own first document:
    // nothing is laid out until the text area gives it its width.
    document->setPageSize(QSizeF(0, 0));
    document->documentLayout();
    return document;
}

}  // namespace

// Takes one of three paths. Content of BACKGROUND_LOAD_CHARS or more goes to a worker, and
// _finish_background_load completes the job; shorter content is built and installed at once; an
// unknown title leaves an empty note, and no notebook is stored until the first save.
void NotesEditorWidget::load_notebook()
{
    const std::optional<notes::Notebook> notebook = notes::get_notebook_by_title(notebook_title_);
    if (notebook) {
        _remember(*notebook);
        if (notebook->content.size() >= BACKGROUND_LOAD_CHARS) {
            _start_background_load(notebook->content);
            return;
        }
        // release() gives up ownership here, and _install_document hands it to the text area by
        // setting the parent.
        _install_document(
            read_document(notebook->content, edit_->document()->defaultFont(), edit_->wordWrapMode()).release());
    } else {
        // A new note's first paragraph is spaced like every later one.
        const QSignalBlocker quiet(edit_->document());
        edit_->apply_spacing_to_document();
        // Otherwise Undo would be offered in an untouched new note and would remove its spacing.
        edit_->document()->clearUndoRedoStacks();
    }
    dirty_ = false;
}

// Takes ownership of a document that must already live on the GUI thread. The old document is
// deleted only after the text area has switched to the new one, and its change connection goes
// with it. Watching starts last, so nothing done during the swap marks the note as changed.
void NotesEditorWidget::_install_document(QTextDocument* document)
{
    QTextDocument* previous = edit_->document();
    document->setParent(edit_);
    // Measured against the text area, as the text area's own first document is.
    document->documentLayout()->setPaintDevice(edit_->viewport());
    edit_->setDocument(document);
    delete previous;
    _watch_document();
}

// Copies what the worker needs out of the widgets first, since widgets may be used on the GUI
// thread alone. Clearing laid_out_ also keeps the constructor's timer from moving the cursor
// before the text is there.
void NotesEditorWidget::_start_background_load(const QString& html)
{
    loading_ = true;
    laid_out_ = false;
    load_ = std::make_unique<BackgroundLoad>();
    load_->html = html;
    load_->font = edit_->document()->defaultFont();
    load_->wrap = edit_->wordWrapMode();
    load_->target = thread();
    // The loaded document will replace the present one, so anything typed before then would be
    // lost.
    edit_->setReadOnly(true);
    // Read before the toolbar is built, which then starts disabled.
    if (toolbar_) toolbar_->setEnabled(false);
    edit_->setPlaceholderText(QStringLiteral("Loading\u2026"));
    BackgroundLoad* job = load_.get();
    load_->thread.reset(QThread::create([job]() {
        // An exception leaving the thread's function would end the whole program, so it is turned
        // into a message for _finish_background_load.
        try {
            if (test_seams::notes_background_load_fault) test_seams::notes_background_load_fault();
            // No parent and no widget: the document needs nothing of the GUI thread until it is shown.
            std::unique_ptr<OfflineDocument> document = read_document(job->html, job->font, job->wrap);
            // The move comes last on this thread: once it is done, the document may be touched
            // only from the target thread.
            document->moveToThread(job->target);
            job->document = std::move(document);
        } catch (...) {
            job->error = error_text(std::current_exception());
        }
    }));
    // The signal is emitted on the worker, and the queued connection brings the slot to the GUI
    // thread's event loop. A load started in the constructor therefore cannot finish before the
    // constructor has returned, so the toolbar exists when the slot enables it.
    connect(load_->thread.get(), &QThread::finished, this, &NotesEditorWidget::_finish_background_load,
            Qt::QueuedConnection);
    load_->thread->start();
}

void NotesEditorWidget::_finish_background_load()
{
    if (!load_) return;
    // finished is emitted while the thread is still winding down, and destroying a QThread that is
    // still running is fatal. The wait also makes the worker's results visible here.
    load_->thread->wait();
    // Empties load_, so a repeated call returns at the top. The job and its thread are freed when
    // this function returns.
    const std::unique_ptr<BackgroundLoad> job = std::move(load_);
    if (!job->document) {
        load_failed_ = true;
        logging::error(logging::fmt("Failed to load notebook %s: %s", notebook_title_, job->error));
        loading_ = false;
        // Read-only with nothing in it: a save now would store an empty note over the real one.
        edit_->setPlaceholderText(QStringLiteral("This notebook could not be loaded; close it and open it again."));
        _update_status(QStringLiteral("Loading failed"));
        Q_EMIT loaded(false);
        return;
    }
    // Shown and editable at once: the text area lays out only what is in view.
    _install_document(job->document.release());
    edit_->setPlaceholderText(QString());
    edit_->setReadOnly(false);
    toolbar_->setEnabled(true);
    loading_ = false;
    dirty_ = false;
    // Nothing is reported until the first change or save, as for a note read at once.
    _update_format_actions();
    Q_EMIT loaded(true);
    // The rest waits for the next turn of the event loop, so the text is painted first.
    QTimer::singleShot(0, this, [this, document = QPointer<QTextDocument>(edit_->document())]() {
        _lay_out_towards_end(document, 0);
    });
}

// Each call lays out one slice, from is the position the previous slice reached, and a zero timer
// starts the next one. Reaching the end sets laid_out_ and emits laid_out.
void NotesEditorWidget::_lay_out_towards_end(QPointer<QTextDocument> document, int from)
{
    // The end of a long text can only be shown once everything above it is laid out; that
    // happens in slices with events in between, while the user already reads and types at the top.
    if (!document || document != edit_->document()) return;
    // Qt's own lazy layout runs between the slices too, in steps that double each time up to
    // 200,000 characters; slices this large finish before its steps grow that long.
    constexpr int SLICE_CHARS = 128 * 1024;
    // characterCount includes the closing paragraph separator, hence the minus one. A slice is
    // 131,072 characters: a text of 300,000 has end = 300,000 and is laid out up to 131,072, then
    // 262,144, then 300,000, in three calls.
    const int end = document->characterCount() - 1;
    const int upto = std::min(end, from + SLICE_CHARS);
    // Called for its side effect: to give the rectangle of a block, the layout must first lay out
    // everything down to it. The result itself is not needed.
    document->documentLayout()->blockBoundingRect(document->findBlock(upto));
    if (upto < end) {
        // The same document is passed on rather than read again from edit_. If it is deleted or
        // replaced before the timer fires, the check at the top ends the chain without emitting
        // laid_out.
        QTimer::singleShot(0, this, [this, document, upto]() { _lay_out_towards_end(document, upto); });
        return;
    }
    // The cursor goes to the end as for any note, unless the user has started working meanwhile.
    const QTextCursor cursor = edit_->textCursor();
    const bool untouched = !dirty_ && cursor.position() == 0 && !cursor.hasSelection() &&
                           edit_->verticalScrollBar()->value() == edit_->verticalScrollBar()->minimum();
    if (untouched) edit_->moveCursor(QTextCursor::End);
    laid_out_ = true;
    Q_EMIT laid_out();
}

// Returns true only when the text has been stored; closeEvent relies on this to keep the window
// open otherwise. Apart from a call made during a running save, a refusal or failure has shown the
// user a message by the time it returns false.
bool NotesEditorWidget::on_save()
{
    // During a long save events are still processed, so a second call can arrive before the first
    // has returned.
    if (saving_) return false;
    // loading_ tells the two refusals apart: true means the text is still on its way, false that
    // reading it has failed. In both cases the text area does not hold the stored note, and saving
    // would overwrite that note.
    if (!_takes_input()) {
        dialogs::warning(this, QStringLiteral("Not Saved"),
                         loading_ ? QStringLiteral("The notebook is still loading; nothing was saved.")
                                  : QStringLiteral("The notebook could not be loaded, so nothing was saved over it."));
        return false;
    }
    // Done before the export, so pasted or otherwise unspaced paragraphs are stored with the
    // editor's spacing. This can mark the note as changed, which the success path clears again.
    edit_->apply_spacing_to_document();
    // Qt's export, written by the quick writer when the note holds only the editor's formats.
    const QString html = notes_html::to_html(edit_->document()).trimmed();
    // An emptied note is refused as well. Answering Yes in the closing question then keeps the
    // window open, and the user has to pick No to leave without saving.
    if (!has_visible_text(edit_->document())) {
        dialogs::warning(this, QStringLiteral("Empty"), QStringLiteral("Cannot save an empty notebook."));
        return false;
    }
    try {
        if (!notebook_id_) {
            // The title may have come into use since this editor was opened. The notebook found is
            // then adopted and receives this text through the update below, so no second one with
            // the same title is created.
            if (const std::optional<notes::Notebook> existing = notes::get_notebook_by_title(notebook_title_)) {
                _remember(*existing);
            } else {
                _remember(notes::create_notebook(notebook_title_, html));
                logging::info(logging::fmt("Created notebook: %s", notebook_title_));
                dirty_ = false;
                _update_status(QStringLiteral("Saved"));
                return true;
            }
        }
        const qint64 id = *notebook_id_;
        std::optional<notes::Notebook> stored;
        if (html.size() < BACKGROUND_LOAD_CHARS) {
            stored = notes::update_notebook(id, html);
        } else {
            // Writing a long note takes as long as exporting it: the window keeps painting meanwhile,
            // with input held back so the text cannot change under the save.
            const QScopedValueRollback<bool> busy(saving_, true);
            // html can be captured by reference because the call returns only with the worker's
            // result, while the string is still alive. The id is copied out beforehand, so the
            // worker does not touch the widget.
            stored = event_wait::run_on_one_worker([id, &html]() { return notes::update_notebook(id, html); }, 2);
        }
        // An empty result means that the update found no notebook with this id, unlike an error,
        // which arrives as an exception below.
        if (!stored) {
            logging::error(logging::fmt("Failed to update notebook ID %s", *notebook_id_));
            // The next save stores the text as a new notebook under this title.
            notebook_id_.reset();
            dialogs::warning(this, QStringLiteral("Save Failed"),
                             QStringLiteral("The notebook \"%1\" no longer exists, so your changes were not saved.\n"
                                            "Save again to keep the text as a new notebook with this title.")
                                 .arg(notebook_title_));
            return false;
        }
        updated_ = stored->updated_at;
        dirty_ = false;
        _update_status(QStringLiteral("Saved"));
        return true;
    } catch (...) {
        // dirty_ is cleared only after a successful write, so a failure leaves the note marked as
        // it was and closing still asks about it.
        const QString message = error_text(std::current_exception());
        logging::error_with_trace(logging::fmt("Failed to save notebook %s", notebook_title_), std::current_exception());
        dialogs::warning(this, QStringLiteral("Save Failed"),
                         QStringLiteral("The notebook could not be saved; your text is still here.\n\n") + message);
        return false;
    }
}

// Reports the current dirty_ along with a passing message. An empty toast updates the saved or
// unsaved label alone.
void NotesEditorWidget::_update_status(const QString& toast)
{
    Q_EMIT status_changed(dirty_, toast);
}

QString NotesEditorWidget::generate_intext_citation() const
{
    if (article_data_.isEmpty()) return {};
    std::optional<qint64> id;
    const QVariant raw_id = article_data_.value(QStringLiteral("id"));
    bool ok = false;
    const qint64 value = raw_id.toLongLong(&ok);
    // The id is passed on only when the field is present, not null and converts to a whole number.
    // Otherwise the formatter is told that there is no id, instead of getting a misleading 0.
    if (raw_id.isValid() && !raw_id.isNull() && ok) id = value;
    return citation_formatter::format_intext_citation(style_box_->currentText(),
                                                      article_data_.text(QStringLiteral("authors")),
                                                      article_data_.text(QStringLiteral("year")), id);
}

void NotesEditorWidget::insert_citation()
{
    if (!_takes_input()) return;
    const QString citation = generate_intext_citation();
    if (citation.isEmpty()) {
        dialogs::information(this, QStringLiteral("No citation"),
                             QStringLiteral("No article data available to generate a citation."));
        return;
    }
    // insertText replaces a selection if there is one. The trailing space lets the user type on
    // directly after the citation.
    edit_->textCursor().insertText(citation + QStringLiteral(" "));
    edit_->setFocus();
    _update_status(QStringLiteral("Citation inserted"));
}

// Walks from this widget up through its parents and stops at the first object that has the
// property. If its value is blank, the search still ends there and the default stays, even when an
// object further up names a model.
QString NotesEditorWidget::_paraphrase_model() const
{
    QString model = QStringLiteral("gpt-4");
    for (const QObject* o = this; o; o = o->parent()) {
        const QVariant value = o->property("current_gpt_model");
        if (!value.isValid()) continue;
        if (!value.toString().trimmed().isEmpty()) model = value.toString().trimmed();
        break;
    }
    return model;
}

void NotesEditorWidget::paraphrase_selection()
{
    if (!_takes_input()) return;
    // selectedText marks paragraph breaks with U+2029 instead of a newline, so they are converted
    // before the passage is prepared.
    QString text = paraphrase_dialog::passage_text(edit_->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
    // With nothing selected the passage is the whole note, not just the paragraph at the cursor.
    if (!edit_->textCursor().hasSelection()) text = paraphrase_dialog::passage_text(edit_->toPlainText());
    if (text.isEmpty()) {
        dialogs::information(this, QStringLiteral("Paraphrase"), QStringLiteral("Nothing to paraphrase, note is empty."));
        return;
    }
    const QString model = _paraphrase_model();
    QString result;
    QString failure;
    bool failed = false;
    try {
        // The inner block decides about one retry. What it rethrows, and whatever the retry itself
        // throws, lands in the outer handlers. Cancelling is caught first at both levels, so it
        // neither starts a retry nor shows an error.
        try {
            result = paraphrase_dialog::paraphrase_in_background(text, model, this);
        } catch (const ai_handler::RequestCancelled&) {
            throw;
        } catch (const std::exception& first) {
            // Both conditions must hold for the retry: "gpt-4o" failing with "model not found" is
            // tried again with the other model, while a timeout, or another model's failure, goes
            // straight to the error message.
            if (!model.contains(QStringLiteral("gpt-4"), Qt::CaseInsensitive) ||
                !is_model_unavailable(QString::fromUtf8(first.what())))
                throw;
            result = paraphrase_dialog::paraphrase_in_background(text, QStringLiteral("gpt-3.5-turbo"), this);
        }
    } catch (const ai_handler::RequestCancelled&) {
        logging::info(QStringLiteral("Paraphrasing cancelled."));
        return;
    } catch (...) {
        failed = true;
        failure = error_text(std::current_exception());
        logging::error_with_trace(QStringLiteral("Error during paraphrasing"), std::current_exception());
    }
    if (failed) {
        dialogs::warning(this, QStringLiteral("Paraphrase Error"), QStringLiteral("Could not paraphrase:\n") + failure);
        return;
    }
    ParaphraseDialog dialog(result, this);
    dialog.exec();
}

namespace {

// A word character on both sides of the cursor. At a word's end the word under the cursor is the
// one just typed: formatting it there would undo a toggle meant for what comes next.
bool inside_word(const QTextCursor& cursor)
{
    const QString text = cursor.block().text();
    const int at = cursor.positionInBlock();
    const auto word = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    // The bounds are tested before the characters are read. In "word" position 2 lies between "o"
    // and "r" and gives true, while position 4 equals the size and gives false, as do position 0
    // and the start of an empty paragraph.
    return at > 0 && at < text.size() && word(text.at(at - 1)) && word(text.at(at));
}

}  // namespace

// The common path of the formatting commands: they build a format and leave it to this method to
// decide where it applies.
void NotesEditorWidget::merge_format(const QTextCharFormat& format)
{
    if (!_takes_input()) return;
    QTextCursor cursor = edit_->textCursor();
    // Without a selection only a word the cursor stands inside is formatted; elsewhere the
    // format is the one the next typed text gets.
    if (!cursor.hasSelection() && inside_word(cursor)) cursor.select(QTextCursor::WordUnderCursor);
    // cursor is a copy, so selecting a word in it does not move or select anything on screen. The
    // first call formats the text in the document; the second also sets the format for what is
    // typed next at the visible cursor.
    cursor.mergeCharFormat(format);
    edit_->mergeCurrentCharFormat(format);
}

// checked is the button's state after the click, so the button decides between bold and normal,
// whatever mix of weights is selected. Italic and underline work the same way.
void NotesEditorWidget::toggle_bold(bool checked)
{
    QTextCharFormat format = edit_->textCursor().charFormat();
    format.setFontWeight(checked ? QFont::Bold : QFont::Normal);
    merge_format(format);
}

void NotesEditorWidget::toggle_italic(bool checked)
{
    QTextCharFormat format = edit_->textCursor().charFormat();
    format.setFontItalic(checked);
    merge_format(format);
}

void NotesEditorWidget::toggle_underline(bool checked)
{
    QTextCharFormat format = edit_->textCursor().charFormat();
    format.setFontUnderline(checked);
    merge_format(format);
}

void NotesEditorWidget::set_font_family(const QFont& font)
{
    // Starts empty and holds just the family, so merging it leaves the size, weight and colour of
    // the selected text alone. Size and colour are set in the same manner.
    QTextCharFormat format;
    format.setFontFamilies({font.family()});
    merge_format(format);
}

void NotesEditorWidget::set_font_size(const QString& text)
{
    bool ok = false;
    const double size = text.trimmed().toDouble(&ok);
    // Text that is not a number, and sizes of zero or less, are ignored, since a point size must
    // be positive.
    if (!ok || size <= 0) return;
    QTextCharFormat format;
    format.setFontPointSize(size);
    merge_format(format);
}

void NotesEditorWidget::set_color(int index)
{
    if (index < 0 || index >= color_box_->count()) return;
    QTextCharFormat format;
    format.setForeground(color_box_->itemData(index).value<QColor>());
    merge_format(format);
}

// style carries a QTextListFormat::Style value as an int. Creating the list and spacing its
// paragraph share one edit block, so a single Undo takes back both.
void NotesEditorWidget::_insert_list(int style)
{
    if (!_takes_input()) return;
    QTextCursor cursor = edit_->textCursor();
    cursor.beginEditBlock();
    cursor.createList(static_cast<QTextListFormat::Style>(style));
    edit_->_apply_spacing_to_current_block(cursor);
    cursor.endEditBlock();
    edit_->setFocus();
}

void NotesEditorWidget::insert_bullet_list()
{
    _insert_list(QTextListFormat::ListDisc);
}

void NotesEditorWidget::insert_numbered_list()
{
    _insert_list(QTextListFormat::ListDecimal);
}

// Mirrors the format at the cursor on the three buttons, with their signals blocked so that the
// update is not taken for a command. Bold is shown for exactly QFont::Bold; a semi-bold weight
// leaves the button off.
void NotesEditorWidget::_update_format_actions()
{
    const QTextCharFormat format = edit_->textCursor().charFormat();
    const QSignalBlocker b(bold_), i(italic_), u(underline_);
    bold_->setChecked(format.fontWeight() == QFont::Bold);
    italic_->setChecked(format.fontItalic());
    underline_->setChecked(format.fontUnderline());
}

// ---- NotesEditor --------------------------------------------------------------------------

NotesEditor::NotesEditor(const QString& notebook_title, QWidget* parent, const FieldMap& article_data, QWidget* owner_window)
    : QMainWindow(parent), owner_(owner_window)
{
    // A closed editor has nothing left to keep: its text was saved or the user let it go.
    setAttribute(Qt::WA_DeleteOnClose);
    widget_ = new NotesEditorWidget(notebook_title, article_data, this);
    setWindowTitle(QStringLiteral("Notebook: ") + widget_->notebook_title());
    resize(950, 550);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(widget_, 1);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save"), central);
    auto* close = new QPushButton(QStringLiteral("Close"), central);
    // Neither button takes the focus or becomes the default, so clicking one leaves the keyboard
    // in the text.
    for (QPushButton* b : {save, close}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        footer->addWidget(b);
    }
    footer->addStretch(1);
    layout->addLayout(footer);
    setCentralWidget(central);
    connect(save, &QPushButton::clicked, widget_, [this]() { widget_->on_save(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    status_label_ = new QLabel(this);
    statusBar()->addPermanentWidget(status_label_);
    // The widget has already reported once from its constructor, before this connection exists.
    // The label therefore stays blank until the next report, such as the first change or save.
    connect(widget_, &NotesEditorWidget::status_changed, this, &NotesEditor::_show_status);
    setFocusProxy(widget_->text_edit());
}

void NotesEditor::_show_status(bool dirty, const QString& toast)
{
    // The label is a permanent status bar widget, so the passing message below appears beside it
    // without covering it.
    status_label_->setText(dirty ? QStringLiteral("Unsaved changes") : QStringLiteral("Saved"));
    status_label_->setStyleSheet(dirty ? QStringLiteral("color: #c23; font-weight: 600;")
                                       : QStringLiteral("color: #2a7; font-weight: 600;"));
    if (!toast.isEmpty()) statusBar()->showMessage(toast, 1500);
}

// Ignoring the event keeps the window open; that happens while a save is running, on Cancel, and
// when the requested save fails. Answering No drops the changes. aboutToClose is emitted once none
// of these apply, so listeners can take it as final.
void NotesEditor::closeEvent(QCloseEvent* event)
{
    // Asked while a long save is being written: the save decides first.
    if (widget_->is_saving()) {
        event->ignore();
        return;
    }
    if (widget_->is_dirty()) {
        const auto answer = dialogs::question(this, QStringLiteral("Unsaved changes"),
                                              QStringLiteral("You have unsaved changes. Save before closing?"),
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        // Dismissing the question without choosing a button is treated like Cancel.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
            event->ignore();
            return;
        }
        // A save that did not succeed has told the user why; the text stays open with them.
        if (answer == QMessageBox::Yes && !widget_->on_save()) {
            event->ignore();
            return;
        }
    }
    try {
        // Directly connected listeners run inside this call, while the editor and its text still
        // exist. A standard exception from one of them is logged and does not stop the window from
        // closing.
        Q_EMIT aboutToClose();
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to emit aboutToClose from NotesEditor"), e);
    }
    // With WA_DeleteOnClose set, an accepted close makes Qt delete the window, so a NotesEditor
    // has to be created with new and must not be used after it has closed.
    event->accept();
}

void NotesEditor::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!config::IS_MAC || !owner_) return;
    // Runs on the next turn of the event loop, after showing has finished. A transient parent can
    // be set only when both windows have a native handle; if one is missing, the editor is still
    // raised and activated.
    QTimer::singleShot(0, this, [this]() {
        try {
            if (owner_ && owner_->window()->windowHandle() && windowHandle())
                windowHandle()->setTransientParent(owner_->window()->windowHandle());
            raise();
            activateWindow();
        } catch (const std::exception& e) {
            logging::error_with_trace(QStringLiteral("Failed to apply macOS transient parent for NotesEditor"), e);
        }
    });
}
