#include "modules/evidence_background.h"

#include "modules/db_handler.h"
#include "modules/evidence_store.h"
#include "modules/evidence_support.h"
#include "modules/logging.h"
#include "modules/model_files.h"
#include "modules/page_text_store.h"
#include "modules/pdf_handler.h"
#include "modules/recommendation_engine.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <mutex>

namespace evidence_background {

namespace {

constexpr qint64 REST_STEP_MS = 20;  // a resting checker looks at its stop flag this often

std::mutex claims_mutex;
QHash<qint64, int> claims;  // record id -> checks under way

// One worker for the imports' checks, so they queue instead of competing with each other. A
// function-local static, so it is destroyed (and waits for its work) before the model's globals.
QThreadPool& background_pool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    (void)configured;
    return pool;
}

// Marks a record as being checked for as long as it lives; a check that is not forced gives
// way to one under way.
class Claim {
public:
    Claim(qint64 id, bool force) : id_(id)
    {
        std::lock_guard lock(claims_mutex);
        if (!force && claims.value(id_) > 0) return;
        ++claims[id_];
        held_ = true;
    }
    ~Claim()
    {
        if (!held_) return;
        std::lock_guard lock(claims_mutex);
        if (--claims[id_] <= 0) claims.remove(id_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return held_; }

private:
    qint64 id_;
    bool held_ = false;
};

// The PDF's own title (its metadata title, else its likeliest first-page line); empty for a
// PDF held in the row or one that is not where the record says.
QString pdf_title_of(const JournalReview& record)
{
    if (record.pdf_path.isEmpty()) return {};
    const std::optional<QString> file = db_handler::_resolve_stored_file(record.pdf_path, false);
    if (!file) return {};
    return pdf_handler::extract_title_from_pdf(*file);
}

// The SHA-256 of the model's weights without loading the model (the hub's cache names it, or
// the file is hashed once per process); empty when it cannot be read.
QByteArray weights_digest_unloaded()
{
    const QString weights = QDir(recommendation_engine::model_dir()).filePath(model_files::PINNED_MODEL().weights_path);
    return model_files::weights_digest(weights).value_or(QByteArray());
}

Result run_check(qint64 id, bool force, const StopCheck& stop, const Progress& progress)
{
    Result result;
    const std::optional<JournalReview> record = db_handler::get_review_by_id(id);
    if (!record || (record->pdf_path.isEmpty() && record->pdf_data.isEmpty())) {
        result.outcome = Outcome::skipped;
        return result;
    }
    if (!model_available()) {
        result.outcome = Outcome::no_model;
        return result;
    }
    const QByteArray model = recommendation_engine::model_weights_digest();
    if (!force) {
        if (const auto stored = evidence_store::read_current(*record); stored && stored->model_sha256 == model) {
            result.outcome = Outcome::current;
            result.check_count = stored->evidence.check_count();
            return result;
        }
    }
    if (stop && stop()) {
        result.outcome = Outcome::stopped;
        return result;
    }
    if (!page_text_store::state_of(id)) {
        if (page_text_store::index_record(id, stop) == page_text_store::IndexOutcome::stopped) {
            result.outcome = Outcome::stopped;
            return result;
        }
    }
    const QStringList pages = page_text_store::pages_of(id);
    evidence::ArticleEvidence found;
    if (pages.isEmpty()) {
        found.source = evidence::Source::no_text;
    } else {
        found = evidence_support::check_article(*record, pages, pdf_title_of(*record), evidence_support::native_encoder(),
                                                {}, stop, progress);
    }
    switch (evidence_store::write(id, model, evidence_store::fields_digest(*record), found)) {
        case evidence_store::WriteResult::written:
            result.outcome = Outcome::stored;
            result.check_count = found.check_count();
            logging::info(logging::fmt("Evidence of record ID %s: %s of %s statements found in the PDF, %s items to check", id,
                                       found.supported(), found.statements.size(), found.check_count()));
            break;
        case evidence_store::WriteResult::stale:
            result.outcome = Outcome::skipped;
            break;
        case evidence_store::WriteResult::failed:
            result.outcome = Outcome::failed;
            result.message = QStringLiteral("The evidence could not be stored.");
            break;
    }
    return result;
}

}  // namespace

Notifier& notifier()
{
    static Notifier* instance = new Notifier;  // lives as long as the process; windows come and go
    return *instance;
}

bool model_available()
{
    return recommendation_engine::find_model_dir().has_value();
}

bool checking(qint64 id)
{
    std::lock_guard lock(claims_mutex);
    return claims.value(id) > 0;
}

Result check_record(qint64 id, bool force, const StopCheck& stop, const Progress& progress)
{
    const Claim claim(id, force);
    if (!claim.held()) return {Outcome::skipped, 0, {}};
    Q_EMIT notifier().started(id);
    Result result;
    try {
        result = run_check(id, force, stop, progress);
    } catch (const evidence_support::Stopped&) {
        result.outcome = Outcome::stopped;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("The evidence of record ID %s could not be checked", id), e);
        result.outcome = Outcome::failed;
        result.message = QString::fromUtf8(e.what());
    } catch (...) {
        logging::error(logging::fmt("The evidence of record ID %s could not be checked", id));
        result.outcome = Outcome::failed;
        result.message = QStringLiteral("An unknown error occurred.");
    }
    Q_EMIT notifier().finished(id, int(result.outcome), result.check_count);
    return result;
}

void check_in_background(qint64 id)
{
    if (id <= 0 || !model_available()) return;
    (void)notifier();
    background_pool().start([id]() { check_record(id); });
}

void wait_for_background_checks()
{
    background_pool().waitForDone();
}

// ---- BackgroundChecker -----------------------------------------------------------------------

BackgroundChecker::BackgroundChecker(QObject* parent) : QObject(parent)
{
    (void)notifier();
}

BackgroundChecker::~BackgroundChecker()
{
    stop();
}

bool BackgroundChecker::running() const
{
    return thread_ && thread_->isRunning();
}

void BackgroundChecker::start()
{
    if (running()) return;
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    stop_ = false;
    thread_ = QThread::create([this] { _run(); });
    thread_->setObjectName(QStringLiteral("evidence checker"));
    // The lowest priority short of idle, and a rest after each record as long as the record
    // took. Not idle: the encoder serves the user's own requests as well, and one of its passes
    // begun by a thread that a busy machine does not schedule would hold them up.
    thread_->start(QThread::LowestPriority);
}

void BackgroundChecker::stop()
{
    stop_ = true;
    if (!thread_) return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

void BackgroundChecker::_run()
{
    bool completed = false;
    const auto stop = [this] { return stop_.load(); };
    try {
        if (!model_available()) {
            logging::debug(QStringLiteral("No embedding model; the evidence of the articles waits for it."));
            Q_EMIT finished(false);
            return;
        }
        // Records stored while a pass ran are taken by the next pass; a pass that gets nowhere
        // ends the run.
        for (int pass = 0; pass < 3 && !stop_; ++pass) {
            // Without loading the model: records without evidence, then evidence of another model.
            QList<qint64> waiting = evidence_store::pending();
            if (waiting.isEmpty()) {
                const QByteArray digest = weights_digest_unloaded();
                if (!digest.isEmpty()) waiting = evidence_store::pending(digest);
            }
            if (waiting.isEmpty()) {
                completed = true;
                break;
            }
            waiting = evidence_store::pending(recommendation_engine::model_weights_digest());
            if (pass == 0) logging::info(logging::fmt("Checking the evidence of %s articles in the background", waiting.size()));
            const int total = int(waiting.size());
            int done = 0;
            int advanced = 0;
            Q_EMIT progress(done, total);
            for (const qint64 id : waiting) {
                if (stop_) break;
                QElapsedTimer took;
                took.start();
                const Result r = check_record(id, false, stop);
                if (r.outcome == Outcome::stopped || r.outcome == Outcome::no_model) break;
                ++done;
                if (r.outcome == Outcome::stored || r.outcome == Outcome::current) ++advanced;
                Q_EMIT progress(done, total);
                // A rest as long as the record took leaves at least half the machine to the user.
                for (qint64 rest = took.elapsed(); rest > 0 && !stop_; rest -= REST_STEP_MS)
                    QThread::msleep(std::min<qint64>(rest, REST_STEP_MS));
            }
            if (advanced == 0) break;
        }
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Background evidence checking failed"), e);
    }
    Q_EMIT finished(completed);
}

}  // namespace evidence_background
