#pragma once
// The library window: menus, the filter toolbar, the table of stored articles and the status
// line. It owns the in-memory article lists and is the hub from which other windows open.
//
// The table is a QTableView over a model of the visible list rather than a QTableWidget: a
// filter keystroke on a large library refills it without creating an item per cell. Rows,
// cells, icons, tool tips, selection, clicks and copy behave as a table of items would.
#include "modules/records.h"
#include "ui/window_context.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QIcon>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyledItemDelegate>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QShowEvent;
class QTableView;
class QToolBar;

namespace main_window {

// Removes every "(...)" on a line together with the whitespace before it, then trims.
QString strip_parentheses(const QString& text);
// The icon from that file in the assets folder, else the theme's "document" icon.
QIcon safe_icon(const QString& filename);

// Draws a cell's icon in the middle of the cell.
class CenterIconDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// internal

inline const QString DEFAULT_MODEL = QStringLiteral("gpt-5.1-chat-latest");
inline const QStringList ALLOWED_MODELS = {QStringLiteral("gpt-5.1-chat-latest"), QStringLiteral("gpt-5.2-chat-latest")};

// Trimmed, lower-cased, whitespace runs collapsed to one space; null gives the empty string.
QString _normalise_search_text(const QString& text);
// The twelve review fields normalised and joined by single spaces (empty ones left out).
QString _build_article_search_blob(const JournalReview& article);

// Finds one query in many search texts (UTF-8, where a byte match is a character match). The
// query's rarest byte in those texts is looked for with memchr and each hit compared in full;
// when even that byte is common, 16 or 32 places at a time are tested for the query's two
// rarest bytes (SSE2, AVX2) and only those that hold both are compared.
class _TextSearch {
public:
    // Byte counts of the texts a query will be looked for in (a sample is enough).
    void clear();
    void count(const QByteArray& text);

    struct Needle {
        QByteArray text;
        qsizetype rare = 0;    // position of the rarest byte
        qsizetype second = 0;  // position of the next rarest byte (another position when there is one)
        // 0: memchr for the rarest byte; 1, 16 or 32: test that many places at once for both
        // bytes (16 and 32 only where the processor has them, see widest_lanes).
        int lanes = 0;
    };
    Needle prepare(const QByteArray& query) const;
    static bool contains(const QByteArray& text, const Needle& needle);
    static int widest_lanes();

private:
    std::array<quint64, 256> counts_{};
    quint64 total_ = 0;
};

struct Link {
    QString text;
    QUrl url;
};
// The web pages of the Tools menu, in menu order.
const QList<Link>& _tools_links();
QUrl _openai_login_url();

// The article records, newest first, and the rows of the table as positions in that list. One
// list of records means a flag changed through any row is changed everywhere.
struct LibraryLists {
    QList<JournalReview> all;
    QList<qsizetype> visible;
};

// The table's model: one row per visible article, six columns.
class LibraryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Title = 0, Authors, Year, Journal, Flag, Pdf, ColumnCount };

    explicit LibraryTableModel(const LibraryLists* lists, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Takes the visible list as it now is. Rows are removed from or added at the end and the
    // rest are refreshed in place, so selection and current row stay on their row numbers, as
    // they would when a table of items is given a new row count and new items.
    void refill();
    // The flag cell of one row changed.
    void flag_changed(int row);

    static bool has_pdf(const JournalReview& article);

private:
    const JournalReview* record(int row) const;

    const LibraryLists* lists_;
    int rows_ = 0;
    QIcon green_flag_;
    QIcon white_flag_;
    QIcon pdf_active_;
    QIcon pdf_grey_;
};

}  // namespace main_window

class QuenmiraApp : public QMainWindow, public WindowContext {
    Q_OBJECT
    // Windows find the model by walking up their parents to the first one that has this.
    Q_PROPERTY(QString current_gpt_model READ current_gpt_model)

public:
    QuenmiraApp();
    ~QuenmiraApp() override;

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
    bool last_view_flagged_only() const { return last_view_flagged_only_; }
    int last_sorted_column() const { return last_sorted_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }

    void load_articles_from_db();
    void populate_table();
    void apply_filter(const QString& text = QString());
    void handle_header_click(int index);
    void handle_table_click(int row, int column);
    void copy_selected_text();
    QList<JournalReview> _get_visible_articles_for_matrix() const;

    void show_flagged_articles();
    void remove_selected_flag();
    void unflag_all_articles();
    void delete_selected_record();
    void on_db_item_double_clicked(const QModelIndex& index);
    void _open_article_details_from_matrix(qint64 id);
    bool _open_pdf_from_matrix(qint64 id);

    // Article import and PDF attachment.
    void upload_new_pdf_with_ai(bool checked = false);
    void replace_pdf_for_selected_record();
    void upload_pdf();
    QAction* review_action = nullptr;

    QString _get_overlay_mode() const;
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
    // What an accepted settings dialog changes: the model, stored at once, and the notice.
    void _apply_settings_model(const QString& model);
    main_window::LibraryTableModel* _table_model() const { return model_; }
    QAction* _delete_action() const { return delete_action_; }
    QAction* _copy_action() const { return copy_action_; }
    QDialog* _active_details_dialog() const { return active_details_dialog_; }
    bool _key_check_scheduled() const { return key_check_scheduled_; }
    // The article details map of a record: id, the twelve fields, flagged.
    static FieldMap _details_map(const JournalReview& article);
    // Shows the details dialog for a details map (or an imported article's data map) the way
    // every caller does: over the overlay, modal and waited for (non-modal on macOS, where the
    // dialog has no parent unless `parent_always`, as after an import).
    void _show_article_details(const FieldMap& details, bool parent_always = false);
    // The flagged articles, or all of them, that match the query (in all-articles order).
    QList<qsizetype> _matching(const QString& text) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_menus();
    void _build_toolbar();
    void _build_table();
    void _set_status(const QString& text);
    int _current_row() const;
    bool _any_flagged() const;
    void _fill_table_with_wait_cursor();
    QByteArray _search_text(qsizetype at) const;

    std::unique_ptr<QSettings> settings_;
    QString current_gpt_model_;
    main_window::LibraryLists lists_;
    // Search text by position in the all-articles list (so by article id); empty for records
    // without a positive id. UTF-8: half the memory of the text, the same matches.
    std::vector<QByteArray> search_cache_;
    main_window::_TextSearch text_search_;
    bool last_view_flagged_only_ = false;
    int last_sorted_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    bool key_check_scheduled_ = false;
    bool session_restored_ = false;
    QPointer<QDialog> active_details_dialog_;

    main_window::LibraryTableModel* model_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* reading_list_menu_ = nullptr;
    QMenu* tools_menu_ = nullptr;
    QMenu* help_menu_ = nullptr;
    QToolBar* filter_toolbar_ = nullptr;
    QAction* delete_action_ = nullptr;
    QAction* close_action_ = nullptr;
    QAction* settings_action_ = nullptr;
    DetailsHandler details_print_;
    DetailsHandler details_notes_;
    QAction* copy_action_ = nullptr;
    QPushButton* clear_filter_button_ = nullptr;
};
