#pragma once
// The window of a batch import: one row per file with its state and the stored record's title,
// the overall bar ("23 of 87"), the time spent and the time still needed, Pause and Cancel, and
// at the end a summary line and its export as CSV. It is not modal: the library window stays
// usable while the batch runs, and its table fills as the records arrive (reloaded at most once
// a second). Before anything is sent it shows what the checks found and asks to start.
//
// The work is batch_import's, on its own workers; the window only shows it.
#include "modules/batch_import.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class WindowContext;

namespace batch_import_window {

inline const QString WINDOW_TITLE = QStringLiteral("Batch Import");

// The rows of a batch as a table: file, state, title.
class RowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { File, State, Title, ColumnCount };
    explicit RowsModel(const batch_import::BatchImport& batch, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void row_changed(int row);

private:
    const batch_import::BatchImport& batch_;
};

}  // namespace batch_import_window

class BatchImportWindow : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        WindowContext* context = nullptr;  // record details, settings, the model
        // Reloads the library's table, keeping its selection and view.
        std::function<void()> reload;
        // The missing-or-rejected key dialog, shown when the service refuses the key.
        std::function<bool()> key_dialog;
    };

    // A window for these files; the checks begin at once. `skipped_files` and `outside_links`
    // come from the folder walk and are named in the confirmation.
    BatchImportWindow(const QStringList& paths, Hooks hooks, QWidget* parent, int skipped_files = 0,
                      int outside_links = 0);
    ~BatchImportWindow() override;

    batch_import::BatchImport& batch() { return *batch_; }
    bool running() const;

    // internal
    QTableView* _table() const { return table_; }
    QProgressBar* _bar() const { return bar_; }
    QLabel* _message() const { return message_; }
    QLabel* _times() const { return times_; }
    QPushButton* _start_button() const { return start_; }
    QPushButton* _pause_button() const { return pause_; }
    QPushButton* _cancel_button() const { return cancel_; }
    QPushButton* _export_button() const { return export_; }
    QPushButton* _close_button() const { return close_; }
    // What a double-click on a row does: the details of its stored record.
    void _open_row(int row);
    void _export_summary();
    // The library reloads since the window opened.
    int _reloads() const { return reloads_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _checked();
    void _record_stored(qint64 id);
    void _reload_now();
    void _finished();
    void _update();
    void _toggle_pause();
    // Keeps the first file not yet done in view while the batch runs.
    void _follow_the_work();

    Hooks hooks_;
    std::unique_ptr<batch_import::BatchImport> batch_;
    int skipped_files_ = 0;
    int outside_links_ = 0;
    batch_import_window::RowsModel* model_ = nullptr;
    QLabel* message_ = nullptr;
    QTableView* table_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* times_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer ticker_;
    QTimer reload_timer_;
    QElapsedTimer last_reload_;
    int reloads_ = 0;
    bool closing_ = false;
    QString saved_to_;  // where the summary was exported
    QString pending_problem_;  // why the list of files still to do could not be kept
    bool following_ = true;
    int followed_row_ = -1;
};
