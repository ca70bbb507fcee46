#pragma once
// Many PDFs imported at once. Every file is first checked the way the single import checks it
// (the same bytes, title or DOI in the library) and against the other files of the batch, without
// a request; the caller shows what would be sent and, once confirmed, the files go through a
// queue: their texts read on worker threads, at most `max_in_flight` analysis requests at once,
// each record stored as its answer arrives. Every file goes through import_pipeline, so a record
// is exactly what the single import would store, with the same log lines.
//
// While the queue runs, the files still to do are kept in the data folder (written whole or not
// at all), so that the next start can offer them again after a crash or a kill.
//
// BatchImport lives on the GUI thread and waits for nothing there: the work runs on a pool of
// its own, and the rows change through queued calls, each announced by row_changed().
#include "modules/import_pipeline.h"
#include "modules/records.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>

#include <memory>
#include <optional>
#include <vector>

namespace batch_import {

enum class State {
    waiting,             // not checked yet, or checked and queued
    checking,            // being hashed and read for the duplicate checks
    extracting,          // its text being read for the request
    asking,              // waiting for a request slot, or its request in flight
    stored,              // imported
    duplicate,           // in the library already, or repeating an earlier file of the batch
    password_protected,  // no text without a password
    no_text,             // readable, but without a text layer (probably a scan)
    failed,              // with the reason
    cancelled,           // not imported: the batch stopped before it was done
};

struct Row {
    QString path;
    State state = State::waiting;
    // failed: why; asking: a retry under way; cancelled: why the batch stopped.
    QString reason;
    // stored: the new record's id and title; duplicate in the library: the record matched.
    qint64 record_id = 0;
    QString title;
    // duplicate: which check matched (duplicate_bytes, duplicate_title or duplicate_doi), the DOI
    // for the last, and for a repeat inside the batch the earlier row (-1 otherwise).
    import_pipeline::Outcome duplicate_kind = import_pipeline::Outcome::duplicate_bytes;
    QString doi;
    int repeats_row = -1;
    // The characters of the request that this file would send (0 when it is not sent).
    qint64 request_chars = 0;

    // No further change: the file is stored, refused, failed or left out.
    bool settled() const;
};

struct Totals {
    int files = 0;
    int to_send = 0;             // after the checks: the files the queue sends
    int in_library = 0;          // duplicates of stored records
    int repeated = 0;            // duplicates of earlier files of the batch
    int password_protected = 0;
    int no_text = 0;
    int failed = 0;
    int stored = 0;
    int cancelled = 0;
    int settled = 0;             // rows that will not change any more
    qint64 request_chars = 0;    // of the files to send
    // The usual rule of thumb: about four characters a token.
    qint64 tokens() const { return (request_chars + 3) / 4; }
};

struct Options {
    int max_in_flight = 4;  // analysis requests at once
    int read_ahead = 2;     // texts read ahead of a free request slot
    int max_retries = 4;    // retries of one request (429, 5xx, network), each waited out
    QString model;          // DEFAULT_MODEL when empty; fixed for the whole batch
};

class BatchImport : public QObject {
    Q_OBJECT
public:
    enum class Phase { created, checking, confirming, running, finished };
    enum class Ending {
        completed,     // every file settled
        cancelled,     // Cancel: the rest is dropped, also from the list of files still to do
        kept_for_later, // stopped, the files not done stay listed for the next start
        key_rejected,  // the service rejected the key: nothing more was sent
    };

    // `library`: every stored record (the DOI check reads it; the others ask the store).
    BatchImport(const QStringList& paths, QList<JournalReview> library, Options options, QObject* parent = nullptr);
    // Stops the work as stop_keeping_pending() does and waits for the workers.
    ~BatchImport() override;

    // Checks every file; checked() follows. The caller checks the key first.
    void check();
    // After checked(): sends the files that passed. Does nothing in any other phase.
    void start();
    // Nothing new starts while paused; requests in flight finish.
    void set_paused(bool paused);
    // Nothing new starts, requests in flight end at once, nothing is stored half; finished()
    // follows when the workers are out. cancel() drops the list of files still to do,
    // stop_keeping_pending() leaves it for the next start.
    void cancel();
    void stop_keeping_pending();

    Phase phase() const { return phase_; }
    bool paused() const { return paused_; }
    Ending ending() const { return ending_; }
    const QList<Row>& rows() const { return rows_; }
    Totals totals() const;
    const Options& options() const { return options_; }
    // Files whose checks are over (all of them once the checks are).
    int checks_done() const
    {
        if (phase_ == Phase::created) return 0;
        return phase_ == Phase::checking ? int(rows_.size()) - outstanding_ : int(rows_.size());
    }
    // Time spent running the queue, pauses left out, and the estimate of the time still needed
    // (none before the first sent file settled).
    qint64 active_ms() const;
    std::optional<qint64> remaining_ms() const;
    // The most texts held at once, by the checks and the queue together.
    int peak_texts_held() const;

Q_SIGNALS:
    void row_changed(int row);
    void checked();
    void record_stored(int row, qint64 id);
    void finished();
    // The list of files still to do could not be written: a crash now would lose the rest.
    void pending_not_saved(const QString& error);

private:
    struct Shared;
    struct Keys;
    void _check_file(int row);
    void _run_file(int row);
    void _post(int row, const Row& value);
    void _checked_one(int row, const Row& value, const std::shared_ptr<Keys>& keys);
    void _settled_one(int row, const Row& value);
    void _mark_repeats();
    void _stop(Ending ending);
    void _finish();

    // Read by the workers, never changed after construction.
    const QStringList paths_;
    QList<Row> rows_;  // the GUI thread's
    std::vector<Row> work_rows_;  // per row, handed to its job at the start
    std::vector<int> turns_;      // per row: its place in the line for request slots
    const QList<JournalReview> library_;
    const Options options_;
    Phase phase_ = Phase::created;
    Ending ending_ = Ending::completed;
    bool paused_ = false;
    int outstanding_ = 0;
    std::vector<import_pipeline::Checked> checked_;  // per row; each touched by one job at a time
    std::vector<std::shared_ptr<Keys>> keys_;        // per row, on the GUI thread
    std::shared_ptr<Shared> shared_;
    QElapsedTimer clock_;
    qint64 paused_at_ms_ = -1;
    qint64 paused_total_ms_ = 0;
    qint64 finished_active_ms_ = -1;
    int sent_settled_ = 0;
    QThreadPool pool_;
};

// What a row's state column reads: "Stored", "Already in the library: record 12, 'Title'
// (same file)", "Failed: …".
QString state_text(const Row& row, const QList<Row>& rows);
// Before the queue: what will be sent and what was found.
QString confirmation_text(const Totals& totals, int skipped_files = 0, int outside_links = 0);
// After it: one line.
QString summary_line(const Totals& totals, BatchImport::Ending ending);
// The summary as CSV, one record per file: file, folder, state, record id, title.
QByteArray summary_csv(const QList<Row>& rows);

// The PDFs of a folder and its subfolders, sorted; links that lead out of the folder are not
// followed (counted), other files skipped (counted), hidden ones left alone.
struct FolderScan {
    QStringList pdfs;
    int skipped_files = 0;
    int outside_links = 0;
};
FolderScan scan_folder(const QString& folder);

// The files still to do of a batch that did not end, in the data folder.
QString pending_path();
// None when there is no list (or it cannot be read, which is logged).
std::optional<QStringList> read_pending();
bool write_pending(const QStringList& paths, QString* error = nullptr);
void discard_pending();

// internal
// The characters of the analysis request for an article text: system message and prompt.
qint64 _request_chars(const QString& text, const QString& model);
// "1 h 02 min", "3 min 05 s", "12 s".
QString _duration_text(qint64 ms);

}  // namespace batch_import
