#pragma once
// "Search PDFs": a window that searches the text of every stored PDF (page_text_store) as the
// user types, lists the best pages with the article's title, authors, year, page and a snippet
// in which the matched words are highlighted, opens an article's details or PDF, and narrows
// the library table to the matching articles. The feature also indexes, in the background and
// after the window first shows, the PDFs of records stored before the index existed.
#include "modules/page_text_store.h"
#include "modules/records.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTableView;
class QThreadPool;
class QTimer;
class WindowContext;

namespace search_pdfs_dialog {

// One result row: the page hit and the article it belongs to.
struct ResultRow {
    page_text_store::Hit hit;
    QString title;
    QString authors;
    QString year;
};

// The result rows of a search in rank order; hits of records not in `articles` are left out.
QList<ResultRow> _rows_for(const QList<page_text_store::Hit>& hits, const QList<JournalReview>& articles);
// "120 of 3,400", with thousands separators.
QString _count_text(qint64 n);
// The index part of the window's status: "3,400 PDFs searchable, 12 with no text, …".
QString _index_status(const page_text_store::Counts& counts);
// "Indexing PDFs: 120 of 3,400"
QString _indexing_text(qint64 done, qint64 total);

// Delay between the main window's first show and the start of the background indexing, so it
// never competes with the start-up itself.
inline constexpr int INDEXING_DELAY_MS = 3000;
inline constexpr int RESULT_LIMIT = 200;
inline constexpr int DEBOUNCE_MS = 250;

}  // namespace search_pdfs_dialog

// The result table's model: Title, Authors, Year, Page, Text (the snippet).
class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Title, Authors, Year, Page, Snippet, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(QList<search_pdfs_dialog::ResultRow> rows);
    const QList<search_pdfs_dialog::ResultRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<search_pdfs_dialog::ResultRow> rows_;
};

// Paints a snippet as plain text with its matched words highlighted (bold on a light yellow):
// the text is laid out as text, so markup in a PDF shows as the characters it is.
class SnippetDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SnippetDelegate(const SearchResultsModel* model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const SearchResultsModel* model_;
};

class SearchPdfsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchPdfsDialog(WindowContext& context, QWidget* parent = nullptr);
    ~SearchPdfsDialog() override;

    QLineEdit* query_field = nullptr;
    QLabel* message_label = nullptr;  // a query the index cannot run, in one line
    QLabel* status_label = nullptr;
    QTableView* results = nullptr;

    // Runs the query now instead of after the typing pause.
    void search_now();
    // What the buttons and the context menu do, for the current row.
    void open_details();
    void open_pdf();
    void show_in_library();
    // The background indexer's progress, as the feature passes it on.
    void set_indexing(qint64 done, qint64 total, bool running);
    // Rereads the index's counts into the status line.
    void refresh_counts();

    // internal
    SearchResultsModel* _model() const { return model_; }
    QPushButton* _details_button() const { return details_button_; }
    QPushButton* _pdf_button() const { return pdf_button_; }
    QPushButton* _library_button() const { return library_button_; }
    // True while a search runs or waits to run.
    bool _busy() const { return running_ || timer_pending_; }
    // The query whose results are shown.
    QString _shown_query() const { return shown_query_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _start_search();
    void _search_finished(const QString& query, const QList<page_text_store::Hit>& hits, const QString& error);
    void _update_status();
    void _update_buttons();
    qint64 _current_id() const;

    WindowContext& context_;
    SearchResultsModel* model_ = nullptr;
    QPushButton* details_button_ = nullptr;
    QPushButton* pdf_button_ = nullptr;
    QPushButton* library_button_ = nullptr;
    QTimer* debounce_ = nullptr;
    std::unique_ptr<QThreadPool> pool_;
    bool running_ = false;
    bool timer_pending_ = false;
    bool rerun_ = false;
    QString shown_query_;
    QString result_text_;
    QString notice_;
    page_text_store::Counts counts_;
    bool counts_known_ = false;
    bool indexing_ = false;
    qint64 indexing_done_ = 0;
    qint64 indexing_total_ = 0;
    bool placed_ = false;
};

// The library window's side: the "Search PDFs" action (Ctrl+Shift+F), one window reused, and
// the background indexing with its progress in the status line.
class SearchPdfsFeature : public QObject {
    Q_OBJECT
public:
    explicit SearchPdfsFeature(WindowContext& context);
    ~SearchPdfsFeature() override;

    void open_window();
    SearchPdfsDialog* window() const { return dialog_; }
    QAction* action() const { return action_; }
    page_text_store::BackgroundIndexer& indexer() { return indexer_; }
    // Starts the background indexing now (it starts by itself after the first show).
    void start_indexing();

    // internal
    // The indexer's signals, as they arrive on the GUI thread.
    void _on_progress(qint64 done, qint64 total);
    void _on_finished(bool completed);
    // Remembers the status line as indexing finds it.
    void _status_begin();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    WindowContext& context_;
    QAction* action_ = nullptr;
    QPointer<SearchPdfsDialog> dialog_;
    page_text_store::BackgroundIndexer indexer_;
    bool shown_once_ = false;
    // The status line as indexing found it, and the last progress text it wrote: progress is
    // written only while the line shows one of them, so no message of the user's is lost.
    QString status_before_;
    QString status_written_;
    QElapsedTimer since_written_;
    qint64 last_done_ = 0;
    qint64 last_total_ = 0;
};

namespace search_pdfs_dialog {

// Adds "Search PDFs" to the menu bar (before Tools) with the shortcut Ctrl+Shift+F. The feature
// object is a child of the window named "search_pdfs".
SearchPdfsFeature* install(WindowContext& context);

}  // namespace search_pdfs_dialog
