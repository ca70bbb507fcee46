/*
 * Imports many PDFs in two passes on worker threads: the first checks the files, then the user
 * confirms, and the second reads each text again, asks the model and stores the result. Workers
 * leave rows_ alone and queue their results to the object's own thread, which owns the rows and
 * the phase and counts outstanding_ down to the end of a pass. Shared holds what the workers have
 * in common, under one mutex for pausing, stopping and slots and another for the list of
 * unfinished files on disk. check() comes before start(); cancel() and stop_keeping_pending() may
 * come at any point.
 */
#include "modules/batch_import.h"

#include "config.h"
#include "modules/ai_client.h"
#include "modules/ai_handler.h"
#include "modules/db_handler.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/pdf_handler.h"
#include "modules/text_util.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QMutex>
#include <QtCore/QWaitCondition>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>

namespace batch_import {

namespace {

using import_pipeline::Outcome;

// Thrown out of the analysis when the batch stopped while the file waited for a request slot.
struct Stopped {};

// A steady clock does not jump when the system time is changed, so a hold-off measured with it
// neither ends early nor drags on.
qint64 steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString number(qint64 n)
{
    // A fixed locale, so that the texts group digits the same way on every system: 12345 becomes
    // "12,345".
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

QString count_of(qint64 n, const QString& one, const QString& many)
{
    return number(n) + u' ' + (n == 1 ? one : many);
}

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

Options normalised(Options o)
{
    // At least one slot is needed, or take_slot() would wait for ever. The bounds also keep the
    // pool's size, the sum of max_in_flight and read_ahead, at one or more.
    o.max_in_flight = std::clamp(o.max_in_flight, 1, 64);
    o.read_ahead = std::max(o.read_ahead, 0);
    o.max_retries = std::max(o.max_retries, 0);
    if (o.model.isEmpty()) o.model = ai_handler::DEFAULT_MODEL;
    return o;
}

}  // namespace

// What the workers share: the gate that pauses and stops them, the request slots, the hold-off
// after a rate limit, the cancel flag of the requests, and the list of files still to do.
struct BatchImport::Shared {
    // Guards the fields down to hold_until_ms. A change that may let a waiting file go on has to
    // be followed by changed.wakeAll(), since the waits for a pause, a slot or a turn have no time
    // limit.
    QMutex mutex;
    QWaitCondition changed;
    bool paused = false;
    bool stopped = false;
    // Set to max_in_flight by the constructor, lowered in take_slot() and raised again in
    // give_slot().
    int free_slots = 0;
    int next_turn = 0;           // the next file in line for a slot
    std::set<int> ended_turns;   // turns taken or given up out of order
    qint64 hold_until_ms = 0;    // steady clock
    ai_handler::CancelFlag cancel = ai_handler::make_cancel_flag();

    // A lock of its own, because it is held while the list is written: a slow disk then does not
    // hold up the files that wait for a slot.
    QMutex pending_mutex;
    QStringList pending;
    bool pending_open = false;  // the list belongs on disk
    bool pending_warned = false;
    std::function<void(const QString& error)> on_pending_failure;  // once, from a worker

    // The texts held at this moment and the most ever held at once. Both are atomic, as the
    // workers count without taking a lock.
    std::atomic<int> texts{0};
    std::atomic<int> peak{0};

    bool wait_to_start()
    {
        // A stop ends the wait even during a pause. The condition is tested again after each
        // wake-up, because the same wait condition also announces slots and turns.
        QMutexLocker lock(&mutex);
        while (paused && !stopped) changed.wait(&mutex);
        return !stopped;
    }

    // Slots go to the files in their order (their turns), whichever finished reading first.
    bool take_slot(int turn)
    {
        QMutexLocker lock(&mutex);
        // Each wake-up starts again from the top, since another thread may have stopped or paused
        // the batch, or taken the slot, in the meantime. The stop is tested first, so it wins over
        // a pause and a hold-off.
        for (;;) {
            if (stopped) return false;
            // A free slot alone is not enough. With two slots, the file with turn 2 that finishes
            // reading first still waits until turns 0 and 1 have ended, and then for a slot to
            // come free.
            if (paused || free_slots == 0 || turn != next_turn) {
                changed.wait(&mutex);
                continue;
            }
            // A timed wait, as nobody sends a wake-up when the hold-off runs out. The lock is
            // released meanwhile and another request may lengthen the hold-off, so the remainder
            // is worked out anew on the next round.
            const qint64 wait = hold_until_ms - steady_ms();
            if (wait > 0) {
                changed.wait(&mutex, QDeadlineTimer(wait));
                continue;
            }
            --free_slots;
            // Ended as soon as the slot is taken, not when the request is done: the next file in
            // line can then take another free slot at once.
            end_turn_locked(turn);
            return true;
        }
    }

    // A file that sends nothing (its text failed, or the batch stopped) gives up its turn.
    void pass_turn(int turn)
    {
        QMutexLocker lock(&mutex);
        end_turn_locked(turn);
    }

    // Needs the mutex held. next_turn moves only over an unbroken run of ended turns: if turns 1
    // and 2 have ended while 0 is still reading, it stays at 0, and when 0 ends it goes straight
    // to 3.
    void end_turn_locked(int turn)
    {
        ended_turns.insert(turn);
        while (ended_turns.erase(next_turn) > 0) ++next_turn;
        changed.wakeAll();
    }

    void give_slot()
    {
        QMutexLocker lock(&mutex);
        ++free_slots;
        changed.wakeAll();
    }

    // A rate limit speaks for the whole key: no other request starts before it has passed.
    void hold_off(double seconds)
    {
        QMutexLocker lock(&mutex);
        // The later end wins: if 20 seconds remain and another request reports a delay of 5, the
        // 20 stand. No wake-up is needed, because a hold-off can only make the waiting files wait
        // longer.
        hold_until_ms = std::max(hold_until_ms, steady_ms() + qint64(std::lround(seconds * 1000.0)));
    }

    void set_paused(bool value)
    {
        QMutexLocker lock(&mutex);
        paused = value;
        changed.wakeAll();
    }

    void stop()
    {
        QMutexLocker lock(&mutex);
        stopped = true;
        // The flag is for the requests under way and the wake-up for the files that wait. Without
        // the flag a stop would have to sit out the running requests; without the wake-up the
        // waiting files would never notice it.
        cancel->store(true);
        changed.wakeAll();
    }

    bool is_stopped()
    {
        QMutexLocker lock(&mutex);
        return stopped;
    }

    void text_taken()
    {
        const int now = ++texts;
        int seen = peak.load();
        // On failure compare_exchange_weak() loads the current peak into `seen`, so the loop ends
        // as soon as another worker has recorded a count at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }

    void text_released() { --texts; }

    // Writes the whole list as it stands; a failure is logged once and the batch goes on.
    void save_pending_locked()
    {
        // Needs pending_mutex held. Once close_pending() has run, this keeps a late call from
        // bringing a discarded list back to disk.
        if (!pending_open) return;
        QString error;
        // After a failure the write is still tried again for each file that settles; only the
        // warning is given once.
        if (write_pending(pending, &error) || pending_warned) return;
        pending_warned = true;
        logging::warning(QStringLiteral("The list of files still to import could not be saved: ") + error);
        if (on_pending_failure) on_pending_failure(error);
    }

    void open_pending(const QStringList& paths)
    {
        QMutexLocker lock(&pending_mutex);
        pending = paths;
        pending_open = true;
        save_pending_locked();
    }

    void settle_pending(const QString& path)
    {
        QMutexLocker lock(&pending_mutex);
        // Writes only when the path was still on the list, so settling a file a second time costs
        // no disk access.
        if (pending.removeOne(path)) save_pending_locked();
    }

    // No more writes; the list on disk is dropped unless it is kept for the next start.
    void close_pending(bool keep)
    {
        // Closing and discarding happen under one lock, so no save can slip in between them and
        // create the file again.
        QMutexLocker lock(&pending_mutex);
        pending_open = false;
        if (!keep) discard_pending();
    }
};

// What the checks found of a file that may be sent, for the comparison within the batch.
struct BatchImport::Keys {
    QString sha256;
    QString folded_title;
    QString doi;
};

bool Row::settled() const
{
    // There is no default branch, so that the compiler can warn when a new state is added but not
    // sorted into one of the two groups.
    switch (state) {
    case State::waiting:
    case State::checking:
    case State::extracting:
    case State::asking:
        return false;
    case State::stored:
    case State::duplicate:
    case State::password_protected:
    case State::no_text:
    case State::failed:
    case State::cancelled:
        break;
    }
    return true;
}

BatchImport::BatchImport(const QStringList& paths, QList<JournalReview> library, Options options, QObject* parent)
    : QObject(parent),
      paths_(paths),
      library_(std::move(library)),
      options_(normalised(std::move(options))),
      shared_(std::make_shared<Shared>())
{
    for (const QString& path : paths) {
        Row row;
        row.path = path;
        rows_.append(row);
    }
    // The arrays are sized here and not resized later, so that each worker can use its own element
    // without a lock. A turn of -1 marks a file that is not sent.
    work_rows_.resize(size_t(rows_.size()));
    turns_.resize(size_t(rows_.size()), -1);
    checked_.resize(size_t(rows_.size()));
    keys_.resize(size_t(rows_.size()));
    shared_->free_slots = options_.max_in_flight;
    shared_->on_pending_failure = [this](const QString& error) {
        // The failure is met on a worker thread; the queued call moves the signal to the thread
        // that this object lives in.
        QMetaObject::invokeMethod(this, [this, error] { Q_EMIT pending_not_saved(error); }, Qt::QueuedConnection);
    };
    // Every worker holds at most one text: the pool's size is the bound on texts in memory.
    pool_.setMaxThreadCount(options_.max_in_flight + options_.read_ahead);
}

BatchImport::~BatchImport()
{
    // The jobs use this object, so it must not go before they have ended. Stopping first keeps the
    // wait short; results still queued for this object are dropped by Qt, so finished() is not
    // emitted on this path.
    if (phase_ == Phase::running || phase_ == Phase::checking) {
        ending_ = Ending::kept_for_later;
        shared_->stop();
    }
    pool_.waitForDone();
    // _finish() does not run for a batch destroyed while running, so the list is closed here and
    // kept, with the files that were not settled still on it.
    if (phase_ == Phase::running) shared_->close_pending(true);
}

void BatchImport::check()
{
    if (phase_ != Phase::created) return;
    phase_ = Phase::checking;
    outstanding_ = int(rows_.size());
    // With no files no worker would ever report, and the batch would stay in the checking phase
    // for good.
    if (outstanding_ == 0) {
        phase_ = Phase::confirming;
        Q_EMIT checked();
        return;
    }
    for (int i = 0; i < rows_.size(); ++i) pool_.start([this, i] { _check_file(i); });
}

void BatchImport::_post(int row, const Row& value)
{
    // The row is captured by value, as the worker goes on changing its own copy. Queued calls from
    // one thread arrive in the order they were made, so an earlier state cannot overwrite the
    // worker's final one.
    QMetaObject::invokeMethod(
        this,
        [this, row, value] {
            rows_[row] = value;
            Q_EMIT row_changed(row);
        },
        Qt::QueuedConnection);
}

// Runs on a worker. Each way out, a caught exception included, has to queue exactly one
// _checked_one(), because outstanding_ counts those calls to find the end of the pass.
void BatchImport::_check_file(int i)
{
    Shared& s = *shared_;
    Row row;
    row.path = paths_.at(i);
    if (s.is_stopped()) {
        row.state = State::cancelled;
        QMetaObject::invokeMethod(this, [this, i, row] { _checked_one(i, row, nullptr); }, Qt::QueuedConnection);
        return;
    }
    row.state = State::checking;
    _post(i, row);

    // Stays null for a file that is not to be sent. From here on the presence of keys is the mark
    // by which _mark_repeats() and start() pick their files.
    std::shared_ptr<Keys> keys;
    try {
        import_pipeline::Checked checked = import_pipeline::check_file(row.path, library_);
        if (checked.pdf) s.text_taken();
        const import_pipeline::Result& result = checked.result;
        row.title = result.title;
        row.doi = result.doi;
        if (checked.duplicate) {
            row.state = State::duplicate;
            row.duplicate_kind = result.outcome;
            // For a library duplicate the row shows the title and number of the stored record, in
            // place of the title found in the file.
            if (result.duplicate_of) {
                row.record_id = result.duplicate_of->id;
                row.title = result.duplicate_of->title;
            }
        } else if (const std::optional<Outcome> problem = import_pipeline::text_problem(checked)) {
            if (*problem == Outcome::password_protected) {
                row.state = State::password_protected;
            } else if (*problem == Outcome::no_text) {
                row.state = State::no_text;
            } else {
                row.state = State::failed;
                row.reason = QStringLiteral("not a readable PDF");
            }
        } else {
            row.state = State::waiting;
            row.request_chars = _request_chars(checked.pdf->text, options_.model);
            keys = std::make_shared<Keys>();
            keys->sha256 = checked.digest ? checked.digest->sha256 : QString();
            // Folded and trimmed once here, so that _mark_repeats() can compare by plain equality.
            // An empty title stays empty and matches nothing.
            keys->folded_title = result.title.isEmpty() ? QString() : text_util::casefold(result.title.trimmed());
            keys->doi = result.doi.toLower().trimmed();
        }
        if (checked.pdf) {
            // Only the text is let go; the rest of the result is kept for the second pass, which
            // reads the text again. Otherwise a large batch would hold all its texts in memory
            // while the user reads the confirmation.
            import_pipeline::drop_text(checked);
            s.text_released();
        }
        // Stored before the report is queued, as the object's own thread may touch this element
        // once all reports are in.
        if (keys) checked_[size_t(i)] = std::move(checked);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Batch import: could not check %s", row.path), e);
        row.state = State::failed;
        row.reason = QStringLiteral("could not be read (%1)").arg(QString::fromUtf8(e.what()));
    }
    QMetaObject::invokeMethod(this, [this, i, row, keys] { _checked_one(i, row, keys); }, Qt::QueuedConnection);
}

void BatchImport::_checked_one(int i, const Row& value, const std::shared_ptr<Keys>& keys)
{
    rows_[i] = value;
    keys_[size_t(i)] = keys;
    --outstanding_;
    Q_EMIT row_changed(i);
    if (outstanding_ > 0) return;
    // A stop during the checks only sets the flag. The batch ends here, when the last worker has
    // reported, so no check is still running when finished() goes out.
    if (shared_->is_stopped()) {
        _finish();
        return;
    }
    _mark_repeats();
    phase_ = Phase::confirming;
    Q_EMIT checked();
}

void BatchImport::_mark_repeats()
{
    // The single import's three checks, among the files of the batch in their order: the
    // first of a kind is sent, the later ones would be refused once it is stored.
    QHash<QString, int> by_digest;
    QHash<QString, int> by_title;
    // A list and not a hash, since DOIs are compared by containment: a file's DOI matches when an
    // earlier one contains it. An earlier "doi:10.1000/ab" matches a later "10.1000/ab", but not
    // the other way round.
    QList<QPair<QString, int>> dois;
    for (int i = 0; i < rows_.size(); ++i) {
        const std::shared_ptr<Keys>& keys = keys_[size_t(i)];
        // Files that were refused or could not be read have no keys, so they are neither marked as
        // repeats nor taken as the earlier file of a pair.
        if (!keys) continue;
        int earlier = -1;
        Outcome kind = Outcome::duplicate_bytes;
        if (!keys->sha256.isEmpty() && by_digest.contains(keys->sha256)) {
            earlier = by_digest.value(keys->sha256);
        } else if (!keys->folded_title.isEmpty() && by_title.contains(keys->folded_title)) {
            earlier = by_title.value(keys->folded_title);
            kind = Outcome::duplicate_title;
        } else if (!keys->doi.isEmpty()) {
            for (const auto& [doi, row] : dois) {
                if (!doi.contains(keys->doi)) continue;
                earlier = row;
                kind = Outcome::duplicate_doi;
                break;
            }
        }
        if (earlier >= 0) {
            Row& row = rows_[i];
            row.state = State::duplicate;
            row.duplicate_kind = kind;
            row.repeats_row = earlier;
            // Takes the file out of the request totals, and dropping its keys takes it out of
            // start(). A repeat is not entered in the tables below, so repeats_row points at a
            // file that is sent itself.
            row.request_chars = 0;
            keys_[size_t(i)].reset();
            checked_[size_t(i)] = {};
            Q_EMIT row_changed(i);
            continue;
        }
        if (!keys->sha256.isEmpty()) by_digest.insert(keys->sha256, i);
        if (!keys->folded_title.isEmpty()) by_title.insert(keys->folded_title, i);
        if (!keys->doi.isEmpty()) dois.append({keys->doi, i});
    }
}

void BatchImport::start()
{
    if (phase_ != Phase::confirming) return;
    phase_ = Phase::running;
    clock_.start();
    QList<int> to_send;
    QStringList paths;
    for (int i = 0; i < rows_.size(); ++i) {
        if (!keys_[size_t(i)]) continue;
        // Turns are counted over the files to send alone: if rows 0, 2 and 5 remain, they get
        // turns 0, 1 and 2. A gap would hold next_turn for ever, as no file would end the missing
        // turn.
        turns_[size_t(i)] = int(to_send.size());
        to_send << i;
        paths << rows_[i].path;
        work_rows_[size_t(i)] = rows_[i];  // the job's own copy: rows_ belongs to this thread
    }
    if (to_send.isEmpty()) {
        _finish();
        return;
    }
    outstanding_ = int(to_send.size());
    // The list goes to disk on a worker; every later write is of the whole list as it stands,
    // so the order in which the workers get to it does not matter.
    const std::shared_ptr<Shared> shared = shared_;
    pool_.start([shared, paths] { shared->open_pending(paths); });
    for (const int i : to_send) pool_.start([this, i] { _run_file(i); });
}

// Runs on a worker and takes one file from its text to the stored record. The wait for a slot sits
// in the run_analysis callback, after the text is read, so that reading goes on while other files
// hold the slots. Each way out queues one _settled_one(), which outstanding_ counts.
void BatchImport::_run_file(int i)
{
    Shared& s = *shared_;
    Row row = std::move(work_rows_[size_t(i)]);
    const int turn = turns_[size_t(i)];
    bool turn_over = false;
    // However the file ends, its turn is over then: the files after it are not held up.
    struct Turn {
        Shared& s;
        const int turn;
        // A reference, so that the destructor sees the value as it is at the end: once take_slot()
        // has returned, the turn must not be passed again.
        const bool& over;
        ~Turn()
        {
            if (!over) s.pass_turn(turn);
        }
    } end_of_turn{s, turn, turn_over};
    if (!s.wait_to_start()) {
        row.state = State::cancelled;
        QMetaObject::invokeMethod(this, [this, i, row] { _settled_one(i, row); }, Qt::QueuedConnection);
        return;
    }
    row.state = State::extracting;
    _post(i, row);

    import_pipeline::Checked checked = std::move(checked_[size_t(i)]);
    QString last_retry;
    import_pipeline::Options options;
    const QString model = options_.model;
    options.model = [model] { return model; };
    options.cancel_requested = [&s] { return s.is_stopped(); };
    // Wraps the request to the model: waits for the file's turn, holds a slot while job() runs and
    // shows the retries in the row. It refers to local variables of _run_file(), so it must not be
    // called after that has returned.
    options.run_analysis = [&](const std::function<FieldMap()>& job) -> FieldMap {
        // The text is read; until a slot is free the file waits again, its text held.
        Row ready = row;
        ready.state = State::waiting;
        _post(i, ready);
        const bool took = s.take_slot(turn);
        // On success take_slot() has ended the turn itself. When it fails the batch has stopped,
        // and the order no longer matters because all waiting files give up as well.
        turn_over = true;
        if (!took) throw Stopped{};
        // The destructor gives the slot back on an exception too. Otherwise each failed request
        // would cost the batch a slot, until no file could be sent any more.
        struct Slot {
            Shared& s;
            ~Slot() { s.give_slot(); }
        } slot{s};
        Row asking = row;
        asking.state = State::asking;
        _post(i, asking);
        const ai_handler::CancelScope cancel(s.cancel);
        ai_handler::RetryPolicy policy;
        policy.max_retries = options_.max_retries;
        policy.on_retry = [&](int status, double delay, const QString& failure) {
            // The file that met the limit keeps its slot while it waits; the hold-off keeps the
            // other files from starting in take_slot(). Other errors concern this request alone
            // and hold nobody else back.
            if (status == 429) s.hold_off(delay);
            last_retry = failure;
            Row note = asking;
            // Rounded up and never below one second: a delay of 0.3 shows as "1" and one of 2.2 as
            // "3".
            const QString wait = QString::number(std::max(1.0, std::ceil(delay)), 'f', 0);
            note.reason = status == 429   ? QStringLiteral("rate limited, retrying in %1 s").arg(wait)
                          : status > 0    ? QStringLiteral("error %1, retrying in %2 s").arg(status).arg(wait)
                                          : QStringLiteral("no answer, retrying in %1 s").arg(wait);
            _post(i, note);
        };
        const ai_handler::RetryScope retry(std::move(policy));
        try {
            return job();
        } catch (const ai_handler::OpenAIAuthError&) {
            // Reported before any other file can learn of the stop (their rows then name the
            // key as the reason), and stopped before the slot is given back, so that no file
            // waiting for it is sent.
            QMetaObject::invokeMethod(this, [this] { _stop(Ending::key_rejected); }, Qt::QueuedConnection);
            s.stop();
            throw;
        }
    };

    import_pipeline::Result result;
    bool stopped = false;
    QString failure;
    try {
        import_pipeline::read_text_again(row.path, checked);
        s.text_taken();
        // Declared after the text is read, so a failed read is not counted as released. The count
        // covers the wait for a slot too, since the text is held all that time.
        struct Held {
            Shared& s;
            ~Held() { s.text_released(); }
        } held{s};
        result = import_pipeline::finish_import(row.path, std::move(checked), options);
    } catch (const Stopped&) {
        // The stop came while the file waited for a slot. Like a request broken off by the cancel
        // flag, this is not logged as an error, and the file stays on the list on disk.
        stopped = true;
    } catch (const ai_handler::RequestCancelled&) {
        stopped = true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Batch import: could not import %s", row.path), e);
        failure = QString::fromUtf8(e.what());
    }

    row.reason.clear();
    if (stopped) {
        row.state = State::cancelled;
    } else if (!failure.isEmpty()) {
        row.state = State::failed;
        row.reason = failure;
    } else {
        switch (result.outcome) {
        case Outcome::imported:
            row.state = State::stored;
            row.record_id = result.id;
            row.title = result.fields.text(QStringLiteral("title"));
            break;
        case Outcome::password_protected:
            row.state = State::password_protected;
            break;
        case Outcome::no_text:
            row.state = State::no_text;
            break;
        case Outcome::unreadable:
            row.state = State::failed;
            row.reason = QStringLiteral("not a readable PDF");
            break;
        case Outcome::key_rejected:
            // The key speaks for every file: nothing more is sent (the batch stopped already).
            row.state = State::failed;
            row.reason = QStringLiteral("the OpenAI key is missing or invalid");
            break;
        case Outcome::analysis_failed:
            row.state = State::failed;
            row.reason = QStringLiteral("the article could not be analysed reliably");
            // Set only if a request was retried, so an analysis that failed without a retry is
            // reported without this detail.
            if (!last_retry.isEmpty()) row.reason += QStringLiteral(" (last error: %1)").arg(last_retry);
            break;
        case Outcome::save_failed:
            row.state = State::failed;
            row.reason = QStringLiteral("could not save the article");
            break;
        case Outcome::cancelled:
            row.state = State::cancelled;
            break;
        case Outcome::duplicate_bytes:
        case Outcome::duplicate_title:
        case Outcome::duplicate_doi:
            row.state = State::duplicate;
            row.duplicate_kind = result.outcome;
            break;
        }
    }
    // A file whose key was refused, or that the stop caught, is still to do.
    if (row.state != State::cancelled && result.outcome != Outcome::key_rejected) s.settle_pending(row.path);
    QMetaObject::invokeMethod(this, [this, i, row] { _settled_one(i, row); }, Qt::QueuedConnection);
}

void BatchImport::_settled_one(int i, const Row& value)
{
    rows_[i] = value;
    Row& row = rows_[i];
    // The worker leaves the reason empty, because ending_ belongs to this thread. Cancelled files
    // are not counted in sent_settled_: they took no full request, and remaining_ms() would come
    // out too short.
    if (row.state == State::cancelled && row.reason.isEmpty())
        row.reason = ending_ == Ending::key_rejected ? QStringLiteral("the OpenAI key was rejected")
                     : ending_ == Ending::kept_for_later ? QStringLiteral("kept for the next start")
                                                         : QStringLiteral("cancelled");
    else if (row.state != State::cancelled)
        ++sent_settled_;
    --outstanding_;
    Q_EMIT row_changed(i);
    if (row.state == State::stored) Q_EMIT record_stored(i, row.record_id);
    // Last of all, so that the signals for this row go out before finished().
    if (outstanding_ == 0) _finish();
}

// A pause holds back files that have not begun and files that wait for a slot; a request already
// under way runs to its end and is stored.
void BatchImport::set_paused(bool paused)
{
    if (phase_ != Phase::running || paused == paused_) return;
    // clock_ runs on through a pause, so the pauses are added up and taken off. A pause from
    // second 10 to second 25 adds 15, and at second 40 active_ms() gives 25 seconds.
    paused_ = paused;
    if (paused)
        paused_at_ms_ = clock_.elapsed();
    else
        paused_total_ms_ += clock_.elapsed() - paused_at_ms_;
    shared_->set_paused(paused);
}

void BatchImport::cancel()
{
    _stop(Ending::cancelled);
}

void BatchImport::stop_keeping_pending()
{
    _stop(Ending::kept_for_later);
}

// The stop flag may already be set when this runs: a worker whose key was refused sets it at once
// and only queues this call. ending_ is then still completed, so the call goes on and records the
// reason.
void BatchImport::_stop(Ending ending)
{
    // The first reason to stop is the one reported (a Cancel after a refused key changes nothing).
    if (phase_ == Phase::finished || (shared_->is_stopped() && ending_ != Ending::completed)) return;
    ending_ = ending;
    // Ends the pause first, so that its time is added to the total and does not count as active
    // time.
    if (paused_) set_paused(false);
    // While files are being checked or imported the end is not declared here: it follows from the
    // last worker's report.
    shared_->stop();
    // Nothing is under way while the user reads the confirmation (or before the checks).
    if (phase_ == Phase::confirming || phase_ == Phase::created) _finish();
}

void BatchImport::_finish()
{
    if (phase_ == Phase::finished) return;
    const bool was_running = phase_ == Phase::running;
    // Frozen now, because clock_ runs on after the batch has ended and the active time would keep
    // growing.
    if (was_running) finished_active_ms_ = active_ms();
    // Set before any signal goes out, so that a receiver that calls cancel() in answer finds the
    // batch finished and cannot start the ending a second time.
    phase_ = Phase::finished;
    // Stopped while checking or before the start: what was not sent is not imported.
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].settled()) continue;
        rows_[i].state = State::cancelled;
        rows_[i].reason = QStringLiteral("cancelled");
        Q_EMIT row_changed(i);
    }
    // Every worker has written before it reported: the list is closed after the last write.
    if (was_running) {
        shared_->close_pending(ending_ == Ending::kept_for_later);
    } else if (ending_ != Ending::kept_for_later) {
        // A batch that never ran leaves no list; one offered from an earlier run is answered.
        discard_pending();
    }
    const Totals t = totals();
    logging::info(logging::fmt("Batch import ended: %s of %s files stored", t.stored, t.files));
    Q_EMIT finished();
}

Totals BatchImport::totals() const
{
    Totals t;
    t.files = int(rows_.size());
    for (const Row& row : rows_) {
        if (row.settled()) ++t.settled;
        // request_chars keeps its value when a file settles, so to_send stays the number of files
        // chosen for sending and does not shrink during the run.
        if (row.request_chars > 0) ++t.to_send;
        switch (row.state) {
        case State::stored:
            ++t.stored;
            break;
        case State::duplicate:
            // A repeat within the batch names the earlier row; without one the duplicate was found
            // in the library.
            ++(row.repeats_row >= 0 ? t.repeated : t.in_library);
            break;
        case State::password_protected:
            ++t.password_protected;
            break;
        case State::no_text:
            ++t.no_text;
            break;
        case State::failed:
            ++t.failed;
            break;
        case State::cancelled:
            ++t.cancelled;
            break;
        case State::waiting:
        case State::checking:
        case State::extracting:
        case State::asking:
            break;
        }
        t.request_chars += row.request_chars;
    }
    return t;
}

qint64 BatchImport::active_ms() const
{
    // Negative until _finish() has stored the final time.
    if (finished_active_ms_ >= 0) return finished_active_ms_;
    if (!clock_.isValid()) return 0;
    const qint64 now = clock_.elapsed();
    // A pause still going on is not yet in paused_total_ms_, so its time so far is taken off here.
    return now - paused_total_ms_ - (paused_ ? now - paused_at_ms_ : 0);
}

std::optional<qint64> BatchImport::remaining_ms() const
{
    if (phase_ != Phase::running || sent_settled_ == 0) return std::nullopt;
    const int left = std::max(0, totals().to_send - sent_settled_);
    // The mean time per settled file times the files left: 6 files settled in 120 seconds with 9
    // left give 180 seconds. Requests that overlap are covered, since the time is that of the
    // whole batch. Multiplying first loses less to the integer division.
    return active_ms() * left / sent_settled_;
}

int BatchImport::peak_texts_held() const
{
    return shared_->peak.load();
}

// ---- texts ----------------------------------------------------------------------------------

QString state_text(const Row& row, const QList<Row>& rows)
{
    const auto which = [&row]() -> QString {
        switch (row.duplicate_kind) {
        case Outcome::duplicate_title:
            return QStringLiteral("same title");
        case Outcome::duplicate_doi:
            return row.doi.isEmpty() ? QStringLiteral("same DOI") : QStringLiteral("same DOI %1").arg(row.doi);
        default:
            return QStringLiteral("same file");
        }
    };
    switch (row.state) {
    case State::waiting:
        return QStringLiteral("Waiting");
    case State::checking:
        return QStringLiteral("Checking for duplicates");
    case State::extracting:
        return QStringLiteral("Extracting text");
    case State::asking:
        return row.reason.isEmpty() ? QStringLiteral("Asking the model")
                                    : QStringLiteral("Asking the model (%1)").arg(row.reason);
    case State::stored:
        return QStringLiteral("Stored");
    case State::duplicate:
        // The row number tells the two kinds of duplicate apart. rows.value() gives an empty Row
        // for a number out of range, where at() would be an error.
        if (row.repeats_row >= 0)
            return QStringLiteral("Repeats %1 of this batch (%2)")
                .arg(file_name(rows.value(row.repeats_row).path), which());
        // Title and reason go in with one arg() call, so that a "%3" inside a title is not taken
        // for a place to fill.
        return QStringLiteral("Already in the library: record %1, '%2' (%3)").arg(row.record_id).arg(row.title, which());
    case State::password_protected:
        return QStringLiteral("Password-protected");
    case State::no_text:
        return QStringLiteral("No text (probably a scan)");
    case State::failed:
        return row.reason.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed: %1").arg(row.reason);
    case State::cancelled:
        return row.reason.isEmpty() ? QStringLiteral("Not imported") : QStringLiteral("Not imported: %1").arg(row.reason);
    }
    return {};
}

QString confirmation_text(const Totals& t, int skipped_files, int outside_links)
{
    QStringList lines;
    lines << QStringLiteral("%1 checked.").arg(count_of(t.files, QStringLiteral("file"), QStringLiteral("files")));
    if (t.to_send > 0)
        lines << QStringLiteral("%1 will be sent to the model: about %2 of request text (≈ %3).")
                     .arg(count_of(t.to_send, QStringLiteral("file"), QStringLiteral("files")),
                          count_of(t.request_chars, QStringLiteral("character"), QStringLiteral("characters")),
                          count_of(t.tokens(), QStringLiteral("token"), QStringLiteral("tokens")));
    else
        lines << QStringLiteral("No file needs to be sent to the model.");
    // Each line names only the kinds that occurred.
    const auto parts = [](const QList<QPair<int, QString>>& kinds) {
        QStringList out;
        for (const auto& [n, what] : kinds)
            if (n > 0) out << QStringLiteral("%1 %2").arg(n).arg(what);
        return out.join(QStringLiteral(", "));
    };
    // The total comes first, then its kinds: 3 in the library and 2 repeated read "5 duplicates
    // not sent: 3 already in the library, 2 repeated in this batch."
    const int duplicates = t.in_library + t.repeated;
    if (duplicates > 0)
        lines << QStringLiteral("%1 not sent: %2.")
                     .arg(count_of(duplicates, QStringLiteral("duplicate"), QStringLiteral("duplicates")),
                          parts({{t.in_library, QStringLiteral("already in the library")},
                                 {t.repeated, QStringLiteral("repeated in this batch")}}));
    // Before the run starts, a failed row can only come from the checks, so it counts as
    // unreadable here.
    const int unreadable = t.password_protected + t.no_text + t.failed;
    if (unreadable > 0)
        lines << QStringLiteral("%1 cannot be read: %2.")
                     .arg(count_of(unreadable, QStringLiteral("file"), QStringLiteral("files")),
                          parts({{t.password_protected, QStringLiteral("password-protected")},
                                 {t.no_text, QStringLiteral("without text")},
                                 {t.failed, QStringLiteral("unreadable")}}));
    if (skipped_files > 0)
        lines << (skipped_files == 1
                      ? QStringLiteral("Skipped: 1 file in the folder is not a PDF.")
                      : QStringLiteral("Skipped: %1 files in the folder are not PDFs.").arg(number(skipped_files)));
    if (outside_links > 0)
        lines << (outside_links == 1
                      ? QStringLiteral("Not followed: 1 link leads out of the folder.")
                      : QStringLiteral("Not followed: %1 links lead out of the folder.").arg(number(outside_links)));
    return lines.join(u'\n');
}

QString summary_line(const Totals& t, BatchImport::Ending ending)
{
    QStringList parts;
    // The stored files are named even when there are none; the other counts appear only above
    // zero, as in "0 stored, 2 failed."
    parts << QStringLiteral("%1 stored").arg(t.stored);
    if (t.in_library) parts << QStringLiteral("%1 already in the library").arg(t.in_library);
    if (t.repeated) parts << QStringLiteral("%1 repeated in this batch").arg(t.repeated);
    if (t.password_protected) parts << QStringLiteral("%1 password-protected").arg(t.password_protected);
    if (t.no_text) parts << QStringLiteral("%1 without text").arg(t.no_text);
    if (t.failed) parts << QStringLiteral("%1 failed").arg(t.failed);
    if (t.cancelled) parts << QStringLiteral("%1 not imported").arg(t.cancelled);
    const QString counts = parts.join(QStringLiteral(", ")) + u'.';
    switch (ending) {
    case BatchImport::Ending::completed:
        return QStringLiteral("Finished: ") + counts;
    case BatchImport::Ending::cancelled:
        return QStringLiteral("Cancelled: ") + counts;
    case BatchImport::Ending::kept_for_later:
        return QStringLiteral("Stopped: ") + counts + QStringLiteral(" The rest is offered at the next start.");
    case BatchImport::Ending::key_rejected:
        return QStringLiteral("Stopped, the OpenAI key was rejected: ") + counts;
    }
    return counts;
}

QByteArray summary_csv(const QList<Row>& rows)
{
    QList<QStringList> records;
    records << QStringList{QStringLiteral("File"), QStringLiteral("Folder"), QStringLiteral("State"),
                           QStringLiteral("Record ID"), QStringLiteral("Title")};
    for (const Row& row : rows) {
        const QFileInfo info(row.path);
        // A repeat within the batch points at another row and not at a record, so its number and
        // title cells stay empty.
        const bool names_record = row.state == State::stored || (row.state == State::duplicate && row.repeats_row < 0);
        records << QStringList{info.fileName(), QDir::toNativeSeparators(info.absolutePath()), state_text(row, rows),
                               names_record && row.record_id > 0 ? QString::number(row.record_id) : QString(),
                               names_record ? row.title : QString()};
    }
    return csv_writer::document(records);
}

// ---- the folder walk ------------------------------------------------------------------------

FolderScan scan_folder(const QString& folder)
{
    FolderScan scan;
    // Empty for a folder that does not exist. Links in the folder's own path are resolved here, as
    // they are in the targets below; otherwise the comparison by prefix would fail for a linked
    // folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) return scan;
    // Without the closing slash, "/data/papers" would also take in "/data/papers-old/x.pdf". A
    // file system root ends in a slash already.
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    // Linked folders are not entered (no FollowSymlinks); a linked file counts only when what it
    // points to lies inside, and then once, under the name it has itself when that is no link.
    struct Found {
        QString path;
        bool link = false;
    };
    QHash<QString, Found> by_target;
    QStringList order;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) != 0) {
            ++scan.skipped_files;
            continue;
        }
        const QString target = info.canonicalFilePath();
        // A link whose target is missing has an empty canonical path and is counted with those
        // that lead outside.
        if (target.isEmpty() || !target.startsWith(prefix)) {
            ++scan.outside_links;
            continue;
        }
        // Paths with the same target make one entry, and the first one found gives the name until
        // the file itself turns up. If a.pdf links to b.pdf and is found first, b.pdf replaces it;
        // of two links the first stays.
        const bool link = info.isSymLink();
        auto found = by_target.find(target);
        if (found == by_target.end()) {
            by_target.insert(target, {info.absoluteFilePath(), link});
            order << target;
        } else if (found->link && !link) {
            *found = {info.absoluteFilePath(), false};
        }
    }
    for (const QString& target : order) scan.pdfs << by_target.value(target).path;
    std::sort(scan.pdfs.begin(), scan.pdfs.end(), [](const QString& a, const QString& b) {
        // Names that differ only in case are ordered by the exact comparison, so the result does
        // not depend on the order in which the file system lists them.
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return scan;
}

// ---- the files still to do -------------------------------------------------------------------

QString pending_path()
{
    return QDir(config::APP_DATA_DIR()).filePath(QStringLiteral("batch_import_pending.json"));
}

std::optional<QStringList> read_pending()
{
    QFile file(pending_path());
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logging::warning(logging::fmt("Could not read %s: %s", pending_path(), file.errorString()));
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the warning below.
    const nlohmann::json doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    const auto files = doc.is_object() ? doc.find("files") : doc.end();
    if (!doc.is_object() || files == doc.end() || !files->is_array()) {
        logging::warning(logging::fmt("Ignoring %s: not a list of files", pending_path()));
        return std::nullopt;
    }
    QStringList out;
    // Entries that are not text are passed over. The result may be an empty list, which is not the
    // same as std::nullopt for a file that is missing or unusable.
    for (const auto& entry : *files)
        if (entry.is_string()) out << QString::fromStdString(entry.get<std::string>());
    return out;
}

bool write_pending(const QStringList& paths, QString* error)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const QString& path : paths) files.push_back(path.toStdString());
    const nlohmann::ordered_json doc = {{"files", files}};
    // With `replace`, dump() puts a substitute character for invalid UTF-8 where it would
    // otherwise throw, and an exception here would pass through save_pending_locked() into a
    // worker.
    const std::string text = doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return file_writer::write_file_atomically(pending_path(), QByteArray::fromStdString(text), error);
}

void discard_pending()
{
    QFile::remove(pending_path());
}

// ---- internal -------------------------------------------------------------------------------

qint64 _request_chars(const QString& text, const QString& model)
{
    const QString validated = ai_handler::validate_model(model);
    // The text is counted after capping and inside its prompt, so a very long document raises the
    // estimate only as far as the cap. The characters are QString's UTF-16 units.
    const QString capped = ai_handler::_cap_text_for_model(text, validated);
    return ai_handler::EXTRACTION_SYSTEM_MESSAGE.size() + ai_handler::_build_extraction_prompt(validated, capped).size();
}

QString _duration_text(qint64 ms)
{
    // Rounded to the nearest second, with negative values read as zero: 1499 ms gives 1 and 1500
    // ms gives 2.
    const qint64 seconds = std::max<qint64>(0, (ms + 500) / 1000);
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    // Seconds are dropped from one hour up, and the smaller unit has two digits: 3725 seconds read
    // "1 h 02 min", and 65 seconds "1 min 05 s".
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m, 2, 10, QChar(u'0'));
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1 s").arg(s);
}

}  // namespace batch_import
