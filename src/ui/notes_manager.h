#pragma once
// The notes manager: every notebook in a table, a preview of the selected one, and the actions
// that create, rename, delete and open notebooks. Also the notes entry points of the library
// window: the "Notes Manager" action and the details dialog's "Notes" button.
#include "modules/notes.h"
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMainWindow>

#include <optional>

class NotesEditor;
class QLabel;
class QPushButton;
class QTableWidget;
class QTextBrowser;
class WindowContext;

class NotesManagerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit NotesManagerWindow(QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    QLabel* status_label() const { return status_; }
    QLabel* preview_title() const { return preview_title_; }
    QLabel* created_label() const { return created_; }
    QLabel* modified_label() const { return modified_; }
    QLabel* stats_label() const { return stats_; }
    QTextBrowser* preview_body() const { return body_; }
    QPushButton* button(const QString& text) const;
    // The editors opened here that still exist.
    QList<NotesEditor*> open_editors() const;

    void _load_notebooks();
    void _refresh_preview();
    // After a notebook was created or renamed: the list read again, that notebook selected and
    // previewed, and the status.
    void _show_changed(const QString& title, const QString& status);
    void _set_status(const QString& text, bool ok = true);
    void create_notebook();
    void rename_notebook();
    void delete_notebook();
    void open_notebook();
    // The title of the selected row; empty without one.
    QString selected_title() const;
    bool select_title(const QString& title);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _show_message(const QString& title, const QString& message);
    void _set_actions_enabled(bool enabled);
    void _refresh_after_editor_close();

    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* preview_title_ = nullptr;
    QLabel* created_ = nullptr;
    QLabel* modified_ = nullptr;
    QLabel* stats_ = nullptr;
    QTextBrowser* body_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* delete_ = nullptr;
    QList<QPointer<NotesEditor>> editors_;
};

namespace notes_manager {

// The title with a zero-width space after every 16 characters of a run without a break, so the
// preview can wrap a title of one endless word instead of being widened by it.
QString wrappable_title(const QString& title);

// "%d %b %Y %H:%M" in English, in UTC as stored; empty for an absent time.
QString _format_datetime(const std::optional<notes::NotebookTime>& time);

// Adds "Notes Manager" before the Reading List menu and handles the details dialog's "Notes".
void install(WindowContext& context);

// What "Notes" of a details dialog does: choose or name a notebook, then open the editor on it
// for that article. The editor stays alive through last_notes_editor().
void _open_notes_cb(WindowContext& context, const FieldMap& details, QWidget* parent);
NotesEditor* last_notes_editor();

}  // namespace notes_manager
