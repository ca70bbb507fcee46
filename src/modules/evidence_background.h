#pragma once
// Computing and storing the evidence of stored records: one record on the calling thread (the
// details dialog's "Check evidence" runs it on a worker), the record an import has just
// stored on a background thread, and every record without current evidence on a thread of its
// own at the lowest priority, one record at a time, so that a stop or a kill loses at most the
// record in hand and the next run goes on from there.
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <functional>

class QThread;

namespace evidence_background {

using StopCheck = std::function<bool()>;
using Progress = std::function<void(int done, int total)>;

enum class Outcome {
    stored,    // computed and stored
    current,   // the stored evidence still holds; nothing computed
    skipped,   // the record is gone, has no PDF, is being checked already, or changed meanwhile
    no_model,  // the sentence encoder is not on this computer
    stopped,   // `stop` asked to end; nothing stored
    failed,    // logged; `message` says why
};

struct Result {
    Outcome outcome = Outcome::skipped;
    int check_count = 0;  // stored: the items to check
    QString message;
};

// True when the sentence encoder's model is on this computer (it is not loaded for this).
bool model_available();

// Checks the record with that id against its PDF and stores the evidence. Without `force`,
// evidence that still holds (the same model, version, fields and PDF) is kept, and a record
// that another check is working on is skipped. Reads the PDF's pages first when the page text
// store has not read them yet. Never throws.
Result check_record(qint64 id, bool force = false, const StopCheck& stop = {}, const Progress& progress = {});

// For the import, once the record is stored: checks it on a background thread (one record at a
// time), leaving the caller's work alone. Does nothing without a model.
void check_in_background(qint64 id);
// Waits until the background checks queued so far are done.
void wait_for_background_checks();
// True while a check of that record is under way.
bool checking(qint64 id);

// Tells the windows about checks as they begin and end, from whatever thread ran them
// (connections to objects of the GUI thread are queued).
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void started(qint64 id);
    // `outcome` is an Outcome; `check_count` the items to check when it is stored.
    void finished(qint64 id, int outcome, int check_count);
};
Notifier& notifier();

// Checks every record with a PDF whose evidence is missing or of another model or version,
// newest first, on a thread of its own at the lowest priority, resting after each record as
// long as it took.
class BackgroundChecker : public QObject {
    Q_OBJECT
public:
    explicit BackgroundChecker(QObject* parent = nullptr);
    ~BackgroundChecker() override;  // stops and waits

    // Starts a run unless one is running.
    void start();
    // Asks the run to end and waits for it.
    void stop();
    bool running() const;

Q_SIGNALS:
    // Records checked of those waiting at the run's start; emitted from the checking thread.
    void progress(int done, int total);
    // The run ended: `completed` when nothing is left waiting.
    void finished(bool completed);

private:
    void _run();

    QThread* thread_ = nullptr;
    std::atomic_bool stop_{false};
};

}  // namespace evidence_background
