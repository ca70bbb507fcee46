#pragma once
// The notes editor: a rich-text window for one notebook, with a formatting toolbar, in-text
// citations for the article it was opened for, and paraphrasing of a selection or the whole
// note. Saving is explicit; closing asks before unsaved text is dropped.
#include "modules/notes.h"
#include "modules/records.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextDocument>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFontComboBox;
class QKeyEvent;
class QLabel;
class QThread;
class QToolBar;

// A document that never reaches out for what it refers to: images embedded as data: URLs show,
// files and remote addresses are not read (a pasted web page fetches nothing, a stored note
// reads no file of the user's).
class OfflineDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// A rich-text area over an OfflineDocument.
class OfflineTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit OfflineTextEdit(QWidget* parent = nullptr);
};

// The text area of the editor: every paragraph gets the same spacing.
class NotesTextEdit : public OfflineTextEdit {
    Q_OBJECT
public:
    static constexpr int PARAGRAPH_SPACING = 12;

    explicit NotesTextEdit(QWidget* parent = nullptr);

    // Sets the spacing on every paragraph that lacks it, as one undo step.
    void apply_spacing_to_document();
    static void apply_spacing(QTextDocument* document);
    static void _apply_spacing_to_current_block(QTextCursor& cursor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class NotesEditorWidget : public QWidget {
    Q_OBJECT
public:
    // Stored text from this length on is parsed off the GUI thread, so the window paints at once.
    static constexpr qsizetype BACKGROUND_LOAD_CHARS = 256 * 1024;

    NotesEditorWidget(const QString& notebook_title, const FieldMap& article_data = {}, QWidget* parent = nullptr);
    ~NotesEditorWidget() override;

    QString notebook_title() const { return notebook_title_; }
    const FieldMap& article_data() const { return article_data_; }
    std::optional<qint64> notebook_id() const { return notebook_id_; }
    std::optional<notes::NotebookTime> created() const { return created_; }
    std::optional<notes::NotebookTime> updated() const { return updated_; }
    bool is_dirty() const { return dirty_; }
    // While the stored text is still being read the editor takes no input and saves nothing.
    bool is_loading() const { return loading_; }
    bool load_failed() const { return load_failed_; }
    // Whether a text read in the background is laid out to its end (true for every other note).
    bool is_laid_out() const { return laid_out_; }
    bool is_saving() const { return saving_; }
    NotesTextEdit* text_edit() const { return edit_; }
    QToolBar* toolbar() const { return toolbar_; }
    QComboBox* style_box() const { return style_box_; }
    QComboBox* size_box() const { return size_box_; }
    QComboBox* color_box() const { return color_box_; }
    QFontComboBox* font_box() const { return font_box_; }
    QAction* action(const QString& tooltip) const;

    void load_notebook();
    // true when the note is stored as shown; otherwise the user was told why not.
    bool on_save();
    QString generate_intext_citation() const;
    void insert_citation();
    void paraphrase_selection();
    void merge_format(const QTextCharFormat& format);
    void toggle_bold(bool checked);
    void toggle_italic(bool checked);
    void toggle_underline(bool checked);
    void set_font_family(const QFont& font);
    void set_font_size(const QString& text);
    void set_color(int index);
    void insert_bullet_list();
    void insert_numbered_list();

Q_SIGNALS:
    // After every change of the text, every save and every inserted citation.
    void status_changed(bool dirty, const QString& toast);
    // When text read in the background has arrived (ok) or could not be read.
    void loaded(bool ok);
    // When such a text is laid out to its end and the cursor, unless the user moved it, is there.
    void laid_out();

private:
    struct BackgroundLoad;

    void _build_toolbar();
    void _start_background_load(const QString& html);
    void _finish_background_load();
    void _watch_document();
    void _install_document(QTextDocument* document);
    void _lay_out_towards_end(QPointer<QTextDocument> document, int from);
    bool _takes_input() const { return !loading_ && !load_failed_; }
    void _update_format_actions();
    void _update_status(const QString& toast = QString());
    void _remember(const notes::Notebook& notebook);
    void _insert_list(int style);
    QString _paraphrase_model() const;

    QString notebook_title_;
    FieldMap article_data_;
    std::optional<qint64> notebook_id_;
    std::optional<notes::NotebookTime> created_;
    std::optional<notes::NotebookTime> updated_;
    bool dirty_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool load_failed_ = false;
    bool laid_out_ = true;
    std::unique_ptr<BackgroundLoad> load_;

    NotesTextEdit* edit_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* bold_ = nullptr;
    QAction* italic_ = nullptr;
    QAction* underline_ = nullptr;
    QFontComboBox* font_box_ = nullptr;
    QComboBox* size_box_ = nullptr;
    QComboBox* color_box_ = nullptr;
    QComboBox* style_box_ = nullptr;
};

class NotesEditor : public QMainWindow {
    Q_OBJECT
public:
    NotesEditor(const QString& notebook_title, QWidget* parent = nullptr, const FieldMap& article_data = {},
                QWidget* owner_window = nullptr);

    NotesEditorWidget* editor_widget() const { return widget_; }
    QLabel* status_label() const { return status_label_; }
    QWidget* owner_window() const { return owner_; }

Q_SIGNALS:
    void aboutToClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _show_status(bool dirty, const QString& toast);

    NotesEditorWidget* widget_ = nullptr;
    QPointer<QWidget> owner_;
    QLabel* status_label_ = nullptr;
};

namespace notes_editor {

// The path of an editor icon: the first of the assets folder, ui/icons and icons of the program's
// folder, then the same three in the working folder, that holds it; empty when none does.
QString _find_icon(const QString& file_name);

}  // namespace notes_editor
