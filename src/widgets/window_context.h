#pragma once
// What a feature window may ask of the library window. Features receive this narrow context
// instead of the window itself: they read the visible articles, open an article's details or
// PDF, learn the overlay mode and the model, and add their own menus and actions to the frame.
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSettings;
class QToolBar;
class QWidget;

class WindowContext {
public:
    virtual ~WindowContext() = default;

    // The window that dialogs belong to (their parent and the overlay's owner).
    virtual QWidget* parent_widget() = 0;

    // The records shown in the table, in row order (a new list of copies on each call).
    virtual QList<JournalReview> visible_articles() const = 0;
    // Every stored record, newest first.
    virtual const QList<JournalReview>& all_articles() const = 0;
    // The record of the table's current row; none without one.
    virtual std::optional<JournalReview> current_article() const = 0;

    // The details dialog for a stored record ("Article not found" when it is not in the list).
    virtual void open_article_details(qint64 id) = 0;
    // Opens the record's PDF with the desktop's viewer; false when that did not happen.
    virtual bool open_pdf(qint64 id) = 0;

    // "dim" or "blur", for overlay_helper::show_dialog.
    virtual QString overlay_mode() const = 0;
    // The OpenAI model chosen by the user.
    virtual QString current_model() const = 0;
    virtual QSettings& settings() = 0;

    // Reads the lists from the store again and refills the table (view state and filter kept).
    virtual void reload() = 0;
    virtual void set_status(const QString& text) = 0;

    // The filter field; setting its text filters the table.
    virtual QLineEdit* filter_field() = 0;
    // Shows exactly the stored records with these ids, in library order: the flagged-only view
    // is left and the filter field emptied, so the next filter text filters all articles again.
    // Returns the number of rows shown.
    virtual qsizetype show_only_articles(const QSet<qint64>& ids) = 0;
    // What the status line reads.
    virtual QString status_text() const = 0;

    // The frame's menus and anchors. Features add their menus and top-level actions in the
    // order of the menu bar: "Notes Manager" before the Reading List menu; "My Searches",
    // "Recommend Citation(s)", "Search PDFs", "Synthesis Matrix", "Paraphrase" and "Resources",
    // in that order, before the Tools menu (installers run in menu order, see ui/features.cpp).
    virtual QMenuBar* menu_bar() = 0;
    virtual QMenu* file_menu() = 0;
    virtual QAction* settings_action() = 0;  // the File menu's "Settings", anchor for "Add Custom Link"
    virtual QMenu* reading_list_menu() = 0;
    virtual QMenu* tools_menu() = 0;
    virtual QToolBar* filter_toolbar() = 0;
    // A top-level action of the menu bar inserted before `before` (at the end when null); on
    // macOS the one entry of a menu of the same name.
    virtual QAction* add_top_level_action(const QString& text, QAction* before) = 0;

    // What the details dialog's "Print" and "Notes" buttons do; without a handler they do nothing.
    using DetailsHandler = std::function<void(const FieldMap& details, QWidget* dialog)>;
    virtual void set_details_print_handler(DetailsHandler handler) = 0;
    virtual void set_details_notes_handler(DetailsHandler handler) = 0;
};
