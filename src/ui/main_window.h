#pragma once
// The library window: menus, the filter toolbar, the table of stored articles and the status
// line. It owns the in-memory article lists and is the hub from which other windows open. The
// table's model is in ui/library_table_model, the view state in modules/library_view, the
// search in modules/text_search, the import in ui/article_import.
#include "modules/library_view.h"
#include "modules/records.h"
#include "modules/text_search.h"
#include "ui/library_table_model.h"
#include "widgets/window_context.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCloseEvent;
class QThreadPool;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QShowEvent;
class QTableView;
class QToolBar;

namespace article_import {
struct Host;
}

namespace evidence_background {
class BackgroundChecker;
}

namespace main_window {

// internal

// Trimmed, lower-cased, whitespace runs collapsed to one space; null gives the empty string.
QString _normalise_search_text(const QString& text);
// The twelve review fields normalised and joined by single spaces (empty ones left out).
QString _build_article_search_blob(const JournalReview& article);

struct Link {
    QString text;
    QUrl url;
};
// The web pages of the Tools menu, in menu order.
const QList<Link>& _tools_links();
QUrl _openai_login_url();

}  // namespace main_window

class QuenmiraApp : public QMainWindow, public WindowContext {
    Q_OBJECT
    // Windows find the model by walking up their parents to the first one that has this.
    Q_PROPERTY(QString current_gpt_model READ current_gpt_model)

public:
    // How the constructor loads the article list: at once, or on worker threads while the
    // window is not yet shown (start-up, which runs the disclaimer meanwhile); the table then
    // fills when the records are in.
    enum class FirstLoad { Now, InBackground };
    explicit QuenmiraApp(FirstLoad first_load = FirstLoad::Now);
    ~QuenmiraApp() override;
    // True while a load in the background has not yet delivered its records.
    bool loading_in_background() const { return background_load_ != 0; }

    QString current_gpt_model() const { return current_gpt_model_; }
    QSettings& settings() override { return *settings_; }

    // The window context that features receive.
    QWidget* parent_widget() override { return this; }
    std::optional<JournalReview> current_article() const override { return _current_article(); }
    void open_article_details(qint64 id) override { _open_article_details_from_matrix(id); }
    bool open_pdf(qint64 id) override { return _open_pdf_from_matrix(id); }
    QString overlay_mode() const override { return _get_overlay_mode(); }
    QString current_model() const override { return current_gpt_model_; }
    void reload() override { load_articles_from_db(); }
    void set_status(const QString& text) override { _set_status(text); }
    QLineEdit* filter_field() override { return filter_lineedit; }
    qsizetype show_only_articles(const QSet<qint64>& ids) override;
    QString status_text() const override;
    QMenuBar* menu_bar() override;
    QMenu* file_menu() override { return file_menu_; }
    QAction* settings_action() override { return settings_action_; }
    QMenu* reading_list_menu() override { return reading_list_menu_; }
    QMenu* tools_menu() override { return tools_menu_; }
    QToolBar* filter_toolbar() override { return filter_toolbar_; }
    QAction* add_top_level_action(const QString& text, QAction* before) override
    {
        return _add_top_level_action(text, before);
    }
    void set_details_print_handler(DetailsHandler handler) override { details_print_ = std::move(handler); }
    void set_details_notes_handler(DetailsHandler handler) override { details_notes_ = std::move(handler); }

    // Reached by name from other parts of the program.
    QLineEdit* filter_lineedit = nullptr;
    QLabel* status_label = nullptr;
    QTableView* table = nullptr;

    const QList<JournalReview>& all_articles() const override { return lists_.all; }
    // The visible list, in row order (a new list of copies).
    QList<JournalReview> visible_articles() const override;
    bool last_view_flagged_only() const { return view_.flagged_only(); }
    int last_sorted_column() const { return view_.sort_column(); }
    Qt::SortOrder sort_order() const { return view_.sort_order(); }

    void load_articles_from_db();
    // The records of a load, newest first into the lists, the table and the status line.
    void _show_loaded_records(QList<JournalReview> records);
    void _load_articles_in_background();
    void populate_table();
    void apply_filter(const QString& text = QString());
    void handle_header_click(int index);
    void handle_table_click(int row, int column);
    void copy_selected_text();
    QList<JournalReview> _get_visible_articles_for_matrix() const;

    void show_flagged_articles();
    // "View Flagged" unchecked: all articles again, the filter applied.
    void show_all_articles();
    // "Articles to Check" on the filter toolbar: only the articles whose PDF does not support
    // all their statements or details (with the flagged-only view and the filter), or all again.
    void show_articles_to_check(bool on);
    bool articles_to_check_only() const { return check_only_; }
    void remove_selected_flag();
    void unflag_all_articles();
    void delete_selected_record();
    void on_db_item_double_clicked(const QModelIndex& index);
    void _open_article_details_from_matrix(qint64 id);
    bool _open_pdf_from_matrix(qint64 id);

    // Article import and PDF attachment.
    void upload_new_pdf_with_ai(bool checked = false);
    // File → "Import Folder…": a batch import of a folder's PDFs.
    void import_folder();
    void replace_pdf_for_selected_record();
    void upload_pdf();
    QAction* review_action = nullptr;

    QString _get_overlay_mode() const;
    // The missing-or-rejected key box; true when the user chose "Open Settings". With the chat
    // server chosen it says what is wrong with that server instead (its last problem, else what
    // its settings lack).
    bool _show_api_key_invalid_dialog();
    void _check_openai_key_after_startup();
    void open_settings_dialog();
    void show_disclaimer();

    // internal
    // The visible-list element of the current table row; none without a current row.
    std::optional<JournalReview> _current_article() const;
    // A top-level action of the menu bar, inserted before `before` (at the end when null); on
    // macOS it is the one entry of a menu of the same name.
    QAction* _add_top_level_action(const QString& text, QAction* before = nullptr);
    QMenu* _file_menu() const { return file_menu_; }
    QMenu* _reading_list_menu() const { return reading_list_menu_; }
    QMenu* _tools_menu() const { return tools_menu_; }
    QMenu* _help_menu() const { return help_menu_; }
    QAction* _close_action() const { return close_action_; }
    QToolBar* _filter_toolbar() const { return filter_toolbar_; }
    QPushButton* _clear_filter_button() const { return clear_filter_button_; }
    // What an accepted settings dialog changes: the model, stored at once, the service named in
    // the status line, and the notice.
    void _apply_settings_model(const QString& model);
    // The right end of the status line: the AI service the requests go to.
    QLabel* _service_label() const { return service_label_; }
    void _show_service();
    main_window::LibraryTableModel* _table_model() const { return model_; }
    QAction* _delete_action() const { return delete_action_; }
    QAction* _view_flagged_action() const { return view_flagged_action_; }
    QAction* _view_to_check_action() const { return view_to_check_action_; }
    const QHash<qint64, int>& _check_counts() const { return check_counts_; }
    evidence_background::BackgroundChecker* _evidence_checker() const { return evidence_checker_; }
    QAction* _copy_action() const { return copy_action_; }
    QDialog* _active_details_dialog() const { return active_details_dialog_; }
    bool _key_check_scheduled() const { return key_check_scheduled_; }
    // Shows the details dialog for a details map (or an imported article's data map) the way
    // every caller does: over the overlay, modal and waited for (non-modal on macOS, where the
    // dialog has no parent unless `parent_always`, as after an import).
    void _show_article_details(const FieldMap& details, bool parent_always = false);
    // The flagged articles, or all of them, that match the query (in all-articles order).
    QList<qsizetype> _matching(const QString& text) const;
    // What the import and the PDF attachment need of the window.
    article_import::Host _import_host();
    // Makes the stored article with that id visible (all articles, no filter, when the view or
    // the filter hides it), selects its row and scrolls to it.
    void _reveal_article(qint64 id);
    // A reload while a batch import fills the table, read on a worker: the selected article
    // stays selected, and the rows in view stay in view (at the top, the new articles come
    // into view).
    void _reload_keeping_view();
    void _show_keeping_view(QList<JournalReview> records);
    // What runs once after the first show: the key check, then the offer to resume a batch
    // import that did not finish.
    void _after_first_show();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_menus();
    void _build_toolbar();
    void _build_table();
    void _set_status(const QString& text);
    // Closes every other visible window; false when one refused (its unsaved work kept).
    bool _close_other_windows();
    int _current_row() const;
    bool _any_flagged() const;
    void _fill_table_with_wait_cursor();
    // A keystroke in the filter field: filters at once, or as soon as the search texts of a
    // fresh load are built (never holding up the typing).
    void _filter_typed(const QString& text);
    void _apply_filter_when_ready();
    // Keeps "View Flagged" checked exactly while the flagged-only view is on.
    void _sync_view_flagged_action();
    // After one flag was removed: the row refreshed, the flagged view refiltered, or back to all
    // articles when it was the last flag.
    void _after_flag_removed();
    // The items to check of every record, from the store; a record whose check just ended.
    void _read_check_counts();
    void _on_evidence_checked(qint64 id, int outcome, int check_count);

    std::unique_ptr<QSettings> settings_;
    QString current_gpt_model_;
    main_window::LibraryLists lists_;
    // Search text by position in the all-articles list (UTF-8: half the memory of the text,
    // the same matches), built off the GUI thread after each load.
    text_search::SearchIndex search_index_;
    library_view::LibraryView view_;
    // Folded sort keys by position in the all-articles list, folded off the GUI thread after
    // each load.
    library_view::SortKeyTable sort_keys_;
    bool key_check_scheduled_ = false;
    bool session_restored_ = false;
    // Every load takes the next number; a load in the background remembers its own (0: none
    // pending) and its records are shown only while no later load has begun.
    quint64 load_number_ = 0;
    quint64 background_load_ = 0;
    bool view_reload_running_ = false;
    bool view_reload_again_ = false;
    std::unique_ptr<QThreadPool> view_reload_pool_;
    bool filter_pending_ = false;
    QPointer<QDialog> active_details_dialog_;

    main_window::LibraryTableModel* model_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* reading_list_menu_ = nullptr;
    QMenu* tools_menu_ = nullptr;
    QMenu* help_menu_ = nullptr;
    QToolBar* filter_toolbar_ = nullptr;
    QAction* delete_action_ = nullptr;
    QAction* view_flagged_action_ = nullptr;
    QAction* view_to_check_action_ = nullptr;
    QHash<qint64, int> check_counts_;
    bool check_only_ = false;
    evidence_background::BackgroundChecker* evidence_checker_ = nullptr;
    QAction* close_action_ = nullptr;
    QAction* settings_action_ = nullptr;
    DetailsHandler details_print_;
    DetailsHandler details_notes_;
    QAction* copy_action_ = nullptr;
    QPushButton* clear_filter_button_ = nullptr;
    QLabel* service_label_ = nullptr;
};
