#include "modules/credential_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QPair>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <qt6keychain/keychain.h>

namespace credential_store {

namespace {

// QtKeychain queues every job on one process-wide executor that is not thread-safe and that
// belongs to the thread which first used it; a job started from another thread is only
// released when that thread processes events again. So all platform jobs run on one thread
// of our own, and callers on any thread wait for the outcome in a local, bounded event loop.
class StoreThread {
public:
    static StoreThread& instance()
    {
        static StoreThread* self = new StoreThread;  // left to the OS if a job still hangs at exit
        return *self;
    }

    QObject* context() { return context_; }

private:
    StoreThread()
    {
        thread_.setObjectName(QStringLiteral("credential_store"));
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
        qAddPostRoutine([] {
            StoreThread& self = instance();
            self.thread_.quit();
            self.thread_.wait(TIMEOUT_MS);
        });
    }

    QThread thread_;
    QObject* context_ = nullptr;
};

// What one job reports back; shared between the store thread and the waiting caller.
struct Outcome {
    QMutex mutex;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QString text;
    QEventLoop* waiter = nullptr;  // only touched under `mutex`; cleared before the loop dies
};

enum class Op { Read, Write };

std::shared_ptr<Outcome> run_job(Op op, const QString& service, const QString& account, const QString& secret)
{
    if (!QCoreApplication::instance()) throw StoreError("The credential store needs a running application.");

    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    {
        QMutexLocker lock(&outcome->mutex);
        outcome->waiter = &loop;
    }

    QMetaObject::invokeMethod(
        StoreThread::instance().context(),
        [op, service, account, secret, outcome] {
            QKeychain::Job* job = nullptr;
            if (op == Op::Read) {
                job = new QKeychain::ReadPasswordJob(service);
            } else {
                auto* write = new QKeychain::WritePasswordJob(service);
                write->setTextData(secret);
                job = write;
            }
            job->setAutoDelete(false);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* j) {
                {
                    QMutexLocker lock(&outcome->mutex);
                    outcome->done = true;
                    outcome->error = j->error();
                    outcome->message = j->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->text = read->textData();
                    if (outcome->waiter) QMetaObject::invokeMethod(outcome->waiter, &QEventLoop::quit, Qt::QueuedConnection);
                }
                j->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(TIMEOUT_MS);
    bool finished = false;
    {
        QMutexLocker lock(&outcome->mutex);
        finished = outcome->done;
    }
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);

    QMutexLocker lock(&outcome->mutex);
    outcome->waiter = nullptr;
    if (!outcome->done)
        throw StoreError(QStringLiteral("The credential store did not answer within %1 ms.").arg(TIMEOUT_MS).toStdString());
    return outcome;
}

class PlatformBackend : public Backend {
public:
    std::optional<QString> read(const QString& service, const QString& account) override
    {
        const auto outcome = run_job(Op::Read, service, account, {});
        QMutexLocker lock(&outcome->mutex);
        if (outcome->error == QKeychain::NoError) return outcome->text;
        if (outcome->error == QKeychain::EntryNotFound) return std::nullopt;
        throw StoreError(describe(*outcome).toStdString());
    }

    void write(const QString& service, const QString& account, const QString& secret) override
    {
        const auto outcome = run_job(Op::Write, service, account, secret);
        QMutexLocker lock(&outcome->mutex);
        if (outcome->error != QKeychain::NoError) throw StoreError(describe(*outcome).toStdString());
    }

private:
    static QString describe(const Outcome& outcome)
    {
        if (!outcome.message.isEmpty()) return outcome.message;
        return QStringLiteral("The credential store failed (error %1).").arg(int(outcome.error));
    }
};

QMutex g_backend_mutex;
std::shared_ptr<Backend> g_backend;

std::shared_ptr<Backend> current_backend()
{
    QMutexLocker lock(&g_backend_mutex);
    if (!g_backend) g_backend = std::make_shared<PlatformBackend>();
    return g_backend;
}

}  // namespace

// The backend is copied out under the lock and called without it: a platform call runs a
// local event loop, and a nested call on the same thread must not find the lock taken.
std::optional<QString> read(const QString& service, const QString& account)
{
    return current_backend()->read(service, account);
}

void write(const QString& service, const QString& account, const QString& secret)
{
    current_backend()->write(service, account, secret);
}

void set_backend(std::unique_ptr<Backend> backend)
{
    QMutexLocker lock(&g_backend_mutex);
    g_backend = std::move(backend);
}

struct MemoryBackend::Impl {
    QMutex mutex;
    QHash<QPair<QString, QString>, QString> entries;
};

MemoryBackend::MemoryBackend() : d_(std::make_shared<Impl>()) {}

std::optional<QString> MemoryBackend::read(const QString& service, const QString& account)
{
    if (!fail_with.isEmpty()) throw StoreError(fail_with.toStdString());
    QMutexLocker lock(&d_->mutex);
    const auto it = d_->entries.constFind({service, account});
    if (it == d_->entries.cend()) return std::nullopt;
    return *it;
}

void MemoryBackend::write(const QString& service, const QString& account, const QString& secret)
{
    if (!fail_with.isEmpty()) throw StoreError(fail_with.toStdString());
    QMutexLocker lock(&d_->mutex);
    d_->entries.insert({service, account}, secret);
}

}  // namespace credential_store
