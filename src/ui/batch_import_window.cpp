/*
 * Shows one batch of PDF imports in a window of its own, with a table row per file, a progress
 * bar, time labels and the buttons that steer the work. The BatchImport object does the importing
 * and holds the state of the rows and the phase; the table model and the window read it afresh
 * instead of keeping copies. The constructor ends by starting the duplicate check, Start Import
 * moves the batch on to sending, and its signals drive the repainting, the scrolling and the
 * throttled reloads of the library. Closing early stops the batch and waits for its finished phase
 * before the window, which owns it, goes away.
 */
#include "ui/batch_import_window.h"

#include "config.h"
#include "modules/event_wait.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/recommendation_engine.h"
#include "widgets/dialogs.h"
#include "widgets/window_context.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtGui/QCloseEvent>
#include <QtGui/QColor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using batch_import::BatchImport;
using batch_import::State;

namespace batch_import_window {

namespace {

// Tooltips guess rich text: file names and the model's titles are shown as they are.
QString plain_tip(const QString& text)
{
    // Text that Qt would not take for markup passes unchanged, as escaping it would show the
    // entities: "A & B.pdf" stays as it is. "<b>x</b>.pdf" is escaped and wrapped, so its tags
    // appear as characters.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The record a row names: the one stored, or the one it duplicates; 0 for none.
qint64 record_of(const batch_import::Row& row)
{
    if (row.state == State::stored) return row.record_id;
    // A duplicate counts only with a negative repeats_row. With 0 or more the result is 0, so that
    // row shows no title and a double click on it opens nothing.
    if (row.state == State::duplicate && row.repeats_row < 0) return row.record_id;
    return 0;
}

}  // namespace

// Holds a reference to the batch, which must therefore exist before the model. Only dataChanged is
// ever emitted, never an insertion or a reset, so the batch's list must keep its length while a
// view is attached.
RowsModel::RowsModel(const BatchImport& batch, QObject* parent) : QAbstractTableModel(parent), batch_(batch) {}

int RowsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell being asked for children; a flat table must answer 0 there.
    return parent.isValid() ? 0 : int(batch_.rows().size());
}

int RowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= batch_.rows().size()) return {};
    const batch_import::Row& row = batch_.rows().at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case File:
            return QFileInfo(row.path).fileName();
        case State:
            return batch_import::state_text(row, batch_.rows());
        case Title:
            // Depends on the record and not on the title alone: a row without a record keeps an
            // empty cell even if its title is set.
            return record_of(row) ? row.title : QString();
        }
        return {};
    }
    if (role == Qt::ToolTipRole) {
        if (index.column() == File) return plain_tip(QDir::toNativeSeparators(row.path));
        // Repeats the cell's text because the column may cut it off: the table does not wrap. The
        // File tooltip differs from its cell, giving the full path instead of the name.
        if (index.column() == State) return plain_tip(batch_import::state_text(row, batch_.rows()));
        if (index.column() == Title && record_of(row)) return plain_tip(row.title);
        return {};
    }
    if (role == Qt::ForegroundRole && index.column() == State) {
        switch (row.state) {
        case State::stored:
            return QColor(QStringLiteral("#1e7e34"));
        case State::failed:
            return QColor(QStringLiteral("#b02a37"));
        case State::duplicate:
        case State::password_protected:
        case State::no_text:
        case State::cancelled:
            return QColor(QStringLiteral("#6c757d"));
        // Rows still to be settled fall through to the empty value below, which leaves them in the
        // view's normal text colour.
        case State::waiting:
        case State::checking:
        case State::extracting:
        case State::asking:
            break;
        }
    }
    return {};
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case File:
        return QStringLiteral("File");
    case State:
        return QStringLiteral("State");
    case Title:
        return QStringLiteral("Title");
    }
    return {};
}

void RowsModel::row_changed(int row)
{
    if (row < 0 || row >= rowCount()) return;
    // Announces the whole row, since one change of state can alter the State text, its colour and
    // the Title cell together.
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

}  // namespace batch_import_window

using batch_import_window::RowsModel;

namespace {

// The library's table is reloaded at most this often while records arrive.
constexpr int RELOAD_EVERY_MS = 1000;

}  // namespace

// The order matters: the batch comes before the model that refers to it, and the labels, bar and
// buttons come before the first _update, which touches them all.
BatchImportWindow::BatchImportWindow(const QStringList& paths, Hooks hooks, QWidget* parent, int skipped_files,
                                     int outside_links)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)), skipped_files_(skipped_files), outside_links_(outside_links)
{
    setWindowTitle(batch_import_window::WINDOW_TITLE);
    // The window deletes itself once closed, so the pointer that _start_batch returns must not be
    // used after that.
    setAttribute(Qt::WA_DeleteOnClose);

    batch_import::Options options;
    // The request limit and the model are read once, when the window opens; a later change in the
    // settings does not reach this batch through these options.
    options.max_in_flight = config::read_setting(hooks_.context->settings(), config::SETTINGS_KEY_BATCH_REQUESTS).toInt();
    options.model = hooks_.context->current_model();
    batch_ = std::make_unique<BatchImport>(paths, hooks_.context->all_articles(), options);

    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);  // file names and titles come from outside
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    model_ = new RowsModel(*batch_, this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(RowsModel::File, QHeaderView::Interactive);
    header->setSectionResizeMode(RowsModel::State, QHeaderView::Interactive);
    header->setStretchLastSection(true);
    table_->setColumnWidth(RowsModel::File, 220);
    table_->setColumnWidth(RowsModel::State, 380);
    layout->addWidget(table_, 1);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { _open_row(index.row()); });

    bar_ = new QProgressBar(this);
    bar_->setFormat(QStringLiteral("%v of %m"));
    // The maximum is the number of chosen files in every phase; only the meaning of the value
    // changes, from files checked to files settled.
    bar_->setRange(0, int(paths.size()));
    bar_->setValue(0);
    layout->addWidget(bar_);
    times_ = new QLabel(this);
    times_->setTextFormat(Qt::PlainText);
    layout->addWidget(times_);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("Start Import"), this);
    start_->setDefault(true);
    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    export_ = new QPushButton(QStringLiteral("Export summary (CSV)"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(start_);
    buttons->addWidget(pause_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(export_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, [this] {
        batch_->start();
        _update();
    });
    connect(pause_, &QPushButton::clicked, this, &BatchImportWindow::_toggle_pause);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        batch_->cancel();
        _update();
    });
    connect(export_, &QPushButton::clicked, this, &BatchImportWindow::_export_summary);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    connect(batch_.get(), &BatchImport::row_changed, this, [this](int row) {
        model_->row_changed(row);
        _update();
        _follow_the_work();
    });
    // The view follows the files being worked on until the user scrolls it.
    connect(table_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { following_ = false; });
    connect(batch_.get(), &BatchImport::checked, this, &BatchImportWindow::_checked);
    connect(batch_.get(), &BatchImport::record_stored, this, [this](int, qint64 id) { _record_stored(id); });
    connect(batch_.get(), &BatchImport::finished, this, &BatchImportWindow::_finished);
    // The text is kept in a field because _update writes the message anew each time and has to add
    // it again.
    connect(batch_.get(), &BatchImport::pending_not_saved, this, [this](const QString& error) {
        pending_problem_ = QStringLiteral("The list of files still to do could not be saved (%1): after a crash, "
                                          "the rest of this batch will not be offered again.")
                               .arg(error);
        _update();
    });

    // The clock of the time labels; the library's reloads wait for the second to be over.
    ticker_.setInterval(1000);
    // Only connected here: _update starts the ticker once the batch is running.
    connect(&ticker_, &QTimer::timeout, this, &BatchImportWindow::_update);
    reload_timer_.setSingleShot(true);
    connect(&reload_timer_, &QTimer::timeout, this, &BatchImportWindow::_reload_now);

    resize(980, 600);
    _update();
    // Comes last, so that signals sent by the check find their slots connected and the widgets
    // built.
    batch_->check();
}

BatchImportWindow::~BatchImportWindow() = default;

bool BatchImportWindow::running() const
{
    // True from construction on, also while the check runs or the window waits for Start Import.
    // _start_batch relies on this to refuse a second batch in those phases too.
    return batch_->phase() != BatchImport::Phase::finished;
}

void BatchImportWindow::_checked()
{
    // Nothing to send: the summary at once, without asking.
    if (batch_->totals().to_send == 0) {
        batch_->start();
        return;
    }
    // Must precede setFocus: it enables the button in the confirming phase, and a disabled button
    // cannot take the focus.
    _update();
    start_->setFocus();
}

void BatchImportWindow::_record_stored(qint64 id)
{
    // As after a single import: the new record's embedding, off the GUI thread, for the next
    // ranking.
    recommendation_engine::store_embedding_in_background(id);
    // The first record reloads at once, as the timer is not yet valid. With records at 0, 300 and
    // 600 ms, the second sets the reload timer to 700 ms, the third finds it active and adds
    // nothing, and one reload at about 1000 ms shows both.
    if (!last_reload_.isValid() || last_reload_.elapsed() >= RELOAD_EVERY_MS) {
        _reload_now();
        return;
    }
    if (!reload_timer_.isActive()) reload_timer_.start(int(RELOAD_EVERY_MS - last_reload_.elapsed()));
}

void BatchImportWindow::_reload_now()
{
    // This reload covers whatever the waiting one was meant to show, so that one is dropped.
    reload_timer_.stop();
    // Restarted before the reload, so the interval runs from start to start: after a reload of 400
    // ms, the next may follow 600 ms later.
    last_reload_.start();
    ++reloads_;
    if (hooks_.reload)
        hooks_.reload();
    else
        hooks_.context->reload();
}

void BatchImportWindow::_finished()
{
    // Records stored within the last second may still be waiting for the timer; they are shown
    // now.
    if (reload_timer_.isActive()) _reload_now();
    ticker_.stop();
    // With the ticker stopped, this last call fixes the elapsed time and enables the export. It
    // does not restart the ticker, as the phase is no longer running.
    _update();
    if (batch_->ending() == BatchImport::Ending::key_rejected && !closing_ && hooks_.key_dialog) {
        // After the summary has painted: the dialog may open the settings on top of it.
        QTimer::singleShot(0, this, [this] { hooks_.key_dialog(); });
    }
}

void BatchImportWindow::_follow_the_work()
{
    if (!following_ || batch_->phase() != BatchImport::Phase::running) return;
    // Looks for the first row not yet settled. If rows 0 to 4 and 6 are settled, the view stays on
    // 5, and once 5 settles it moves to 7.
    int first = -1;
    for (int i = 0; i < batch_->rows().size(); ++i)
        if (!batch_->rows().at(i).settled()) {
            first = i;
            break;
        }
    // row_changed can arrive many times for one file; the view moves only when the row to follow
    // is a different one.
    if (first < 0 || first == followed_row_) return;
    followed_row_ = first;
    // Scrolling from code sets the scroll bar's value without its actionTriggered signal, so this
    // does not switch following_ off.
    table_->scrollTo(model_->index(first, RowsModel::File), QAbstractItemView::PositionAtCenter);
}

void BatchImportWindow::_toggle_pause()
{
    batch_->set_paused(!batch_->paused());
    _update();
}

// Rebuilds the message, bar, times and buttons from the batch's present state, so callers need not
// say what changed and may call it at any moment.
void BatchImportWindow::_update()
{
    using Phase = BatchImport::Phase;
    const Phase phase = batch_->phase();
    const batch_import::Totals totals = batch_->totals();
    if (phase == Phase::running && !ticker_.isActive()) ticker_.start();

    switch (phase) {
    case Phase::created:
    case Phase::checking:
        message_->setText(QStringLiteral("Checking %1 files for duplicates before anything is sent…").arg(totals.files));
        bar_->setFormat(QStringLiteral("%v of %m checked"));
        bar_->setValue(batch_->checks_done());
        break;
    case Phase::confirming:
        message_->setText(batch_import::confirmation_text(totals, skipped_files_, outside_links_));
        bar_->setFormat(QStringLiteral("%v of %m"));
        // The bar may step back here: with 20 files of which the check settled 3, it goes from 20
        // of 20 checked to 3 of 20.
        bar_->setValue(totals.settled);
        break;
    case Phase::running:
        // The message counts the files to send, the bar all chosen files: with 17 to send out of
        // 20, it says 17 while the bar runs to 20.
        message_->setText(batch_->paused()
                              ? QStringLiteral("Paused: requests in flight finish, nothing new is sent. %1 stored so far.")
                                    .arg(totals.stored)
                              : QStringLiteral("Importing %1 files: %2 stored so far.")
                                    .arg(totals.to_send)
                                    .arg(totals.stored));
        bar_->setFormat(QStringLiteral("%v of %m"));
        bar_->setValue(totals.settled);
        break;
    case Phase::finished:
        message_->setText(batch_import::summary_line(totals, batch_->ending()));
        bar_->setFormat(QStringLiteral("%v of %m"));
        bar_->setValue(totals.settled);
        break;
    }

    // Added after the switch has set a fresh text, so repeated updates do not pile up copies of
    // it.
    if (!pending_problem_.isEmpty() && phase == Phase::running)
        message_->setText(message_->text() + u'\n' + pending_problem_);

    if (phase == Phase::running || phase == Phase::finished) {
        QString text = QStringLiteral("Elapsed: ") + batch_import::_duration_text(batch_->active_ms());
        if (phase == Phase::running) {
            // Empty while there is no estimate yet; a pause takes precedence over both the
            // estimate and its absence.
            const std::optional<qint64> left = batch_->remaining_ms();
            text += QStringLiteral("    Remaining: ") +
                    (batch_->paused() ? QStringLiteral("paused")
                     : left           ? QStringLiteral("about ") + batch_import::_duration_text(*left)
                                      : QStringLiteral("estimating…"));
        }
        if (!saved_to_.isEmpty()) text += QStringLiteral("    Summary saved to ") + saved_to_;
        times_->setText(text);
    } else {
        times_->clear();
    }

    // Visible but disabled while the check runs, enabled for the confirmation, and hidden once the
    // batch runs.
    start_->setVisible(phase == Phase::confirming || phase == Phase::checking || phase == Phase::created);
    start_->setEnabled(phase == Phase::confirming);
    pause_->setEnabled(phase == Phase::running);
    pause_->setText(batch_->paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    cancel_->setEnabled(phase != Phase::finished);
    export_->setEnabled(phase == Phase::finished);
}

void BatchImportWindow::_open_row(int row)
{
    if (row < 0 || row >= batch_->rows().size()) return;
    const qint64 id = batch_import_window::record_of(batch_->rows().at(row));
    // Rows without a record, such as failed or waiting ones, ignore the double click.
    if (id <= 0) return;
    // The library must hold the record before its details can open: read at once if not yet.
    const QList<JournalReview>& held = hooks_.context->all_articles();
    if (std::none_of(held.cbegin(), held.cend(), [id](const JournalReview& r) { return r.id == id; }))
        hooks_.context->reload();
    hooks_.context->open_article_details(id);
}

void BatchImportWindow::_export_summary()
{
    const QString folder = config::read_setting(hooks_.context->settings(), config::SETTINGS_KEY_LAST_OPEN_DIR);
    QString path = dialogs::get_save_file_name(this, QStringLiteral("Export summary (CSV)"),
                                               QDir(folder).filePath(QStringLiteral("batch-import-summary.csv")),
                                               QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    // Only a name without a suffix gets one: "report" becomes "report.csv", while "report.txt"
    // stays.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    QString error;
    if (!file_writer::write_file_atomically(path, batch_import::summary_csv(batch_->rows()), &error)) {
        logging::error(logging::fmt("Could not export the batch summary to %s: %s", path, error));
        dialogs::warning(this, QStringLiteral("Export summary (CSV)"),
                         QStringLiteral("The summary could not be saved:\n") + error);
        return;
    }
    // Set only after a successful write, so after a failure the label goes on naming the last
    // summary that was saved.
    saved_to_ = QDir::toNativeSeparators(path);
    _update();
}

void BatchImportWindow::closeEvent(QCloseEvent* event)
{
    if (closing_ || batch_->phase() == BatchImport::Phase::finished) {
        QWidget::closeEvent(event);
        return;
    }
    if (batch_->phase() == BatchImport::Phase::running) {
        const batch_import::Totals t = batch_->totals();
        // With 20 files and 12 settled the question speaks of "8 files"; with 19 settled it says
        // just "file".
        const int left = t.files - t.settled;
        const int chosen = dialogs::message(
            this, QMessageBox::Question, batch_import_window::WINDOW_TITLE,
            QStringLiteral("The batch import is still running.\nStop it now? The %1 not yet imported will be offered "
                           "again at the next start.")
                .arg(left == 1 ? QStringLiteral("file") : QStringLiteral("%1 files").arg(left)),
            {{QStringLiteral("Stop Import"), QMessageBox::AcceptRole},
             {QStringLiteral("Keep Importing"), QMessageBox::RejectRole}});
        // Only 0, the Stop Import button, goes on; any other answer ignores the event, and the
        // window and the batch carry on.
        if (chosen != 0) {
            event->ignore();
            return;
        }
        // Unlike cancel, this keeps the list of files still to do, as the question promised;
        // offer_resume reads it later.
        batch_->stop_keeping_pending();
    } else {
        batch_->cancel();  // nothing has been sent yet
    }
    // Set before the wait, during which the batch can finish: _finished then leaves out the key
    // dialog, which would otherwise open over a closing window.
    closing_ = true;
    {
        // The requests in flight end at once; a text being read takes a moment longer.
        const event_wait::WaitCursor wait;
        // The base class may accept the close only after this, because the window is then deleted
        // and the batch with it.
        event_wait::wait_until([this] { return batch_->phase() == BatchImport::Phase::finished; });
    }
    QWidget::closeEvent(event);
}
