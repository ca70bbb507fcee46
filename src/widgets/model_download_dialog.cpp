/*
 * Gets the embedding model onto the computer with the user's consent and reports how that went.
 * ensure_model() checks whether the model is present, then whether downloads are turned off, then
 * asks the user, and only after a yes builds a ModelDownloadDialog and calls run(). run() starts
 * the worker thread and posts the start to the worker object, while exec() keeps the GUI
 * responsive. Progress and the final result come back as signals; the result closes the dialog and
 * becomes run()'s return value. Each path that returns false has shown a box first.
 */
#include "widgets/model_download_dialog.h"

#include "modules/event_wait.h"
#include "modules/hub_cache.h"
#include "modules/recommendation_engine.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The bar counts in thousandths, not bytes: QProgressBar holds int values, and a byte total can
// exceed that range.
constexpr int BAR_STEPS = 1000;

// Plain text keeps markup characters in a path or file name from being rendered as rich text.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

namespace model_download_dialog {

QString data_size(qint64 bytes)
{
    // SI units are powers of 1000 with one decimal here: 91600000 bytes read as "91.6 MB" in an
    // English locale.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString manual_placement_text()
{
    return QStringLiteral("To put the model in place by hand, copy a folder of sentence-transformers/all-MiniLM-L6-v2 "
                          "(config.json, vocab.txt, tokenizer_config.json, model.safetensors, "
                          "sentence_bert_config.json and 1_Pooling/config.json) to\n%1\nor name the folder it is in "
                          "with the environment variable QUENMIRA_EMBEDDING_MODEL_DIR.")
        .arg(QDir::toNativeSeparators(recommendation_engine::data_dir_model_folder()));
}

Source default_source()
{
    // Presence is a function, not a stored flag, because ensure_model() asks it before the
    // download and again after it.
    return {model_files::PINNED_MODEL(), hub_cache::cache_dir(), hub_cache::endpoint(),
            []() { return recommendation_engine::find_model_dir().has_value(); }};
}

bool ensure_model(QWidget* parent, const Source& source)
{
    {
        // Finding the model may hash a copied weights file once: a short wait.
        event_wait::WaitCursor wait;
        // The block ends the wait cursor's lifetime before any of the boxes below can open.
        if (source.present()) return true;
    }
    const QString model = model_files::MODEL_NAME;
    if (hub_cache::offline()) {
        dialogs::information(parent, QStringLiteral("Embedding model missing"),
                             QStringLiteral("Recommendations need the sentence-embedding model %1, which is not on "
                                            "this computer, and downloads from the Hugging Face hub are turned off "
                                            "(HF_HUB_OFFLINE is set).\n\n")
                                     .arg(model) +
                                 manual_placement_text());
        return false;
    }
    // This object is never started: it only tells how many bytes are missing. The dialog creates
    // its own for the transfer.
    const model_download::ModelDownload probe(source.manifest, source.cache_dir, source.endpoint);
    const qint64 total = source.manifest.total_size();
    const qint64 remaining = probe.remaining_bytes();
    // With 91.6 MB in total and 40 MB missing, the text names both sizes; with nothing fetched yet
    // the two are equal and only the total is shown.
    const QString size = remaining < total ? QStringLiteral("%1, of which %2 are still to come")
                                                 .arg(data_size(total), data_size(remaining))
                                           : data_size(total);
    const int choice = dialogs::message(
        parent, QMessageBox::Question, QStringLiteral("Download the embedding model"),
        QStringLiteral("Recommendations need the sentence-embedding model %1, which is not on this computer.\n\n"
                       "Download it now from the Hugging Face hub (%2)? It is %3. It is kept in the hub's cache "
                       "(%4), where other programs that use the model find it too.")
            .arg(model, source.endpoint.host(), size, QDir::toNativeSeparators(source.cache_dir)),
        {{QStringLiteral("Download"), QMessageBox::AcceptRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}}, 0);
    // Download is entry 0 of the button list, so any other answer counts as declining.
    if (choice != 0) {
        dialogs::information(parent, QStringLiteral("Embedding model not downloaded"),
                             QStringLiteral("The model was not downloaded, so recommendations cannot run.\n\n") +
                                 manual_placement_text());
        return false;
    }

    ModelDownloadDialog progress(source.manifest, source.cache_dir, source.endpoint, parent);
    const model_download::Result result = progress.run();
    switch (result.outcome) {
        case model_download::Outcome::Done:
            // A finished download is not enough: the same presence check as at the start must now
            // find the model, or the caller would go on without one.
            if (source.present()) return true;
            dialogs::critical(parent, QStringLiteral("Model download failed"),
                              QStringLiteral("The model was downloaded to %1, but it cannot be found there.\n\n")
                                      .arg(QDir::toNativeSeparators(result.snapshot)) +
                                  manual_placement_text());
            return false;
        case model_download::Outcome::Cancelled:
            dialogs::information(parent, QStringLiteral("Model download cancelled"),
                                 QStringLiteral("The download was cancelled. What arrived is kept, and the next "
                                                "download resumes from there.\n\n") +
                                     manual_placement_text());
            return false;
        case model_download::Outcome::Failed:
        // A result still marked Running after run() has returned is reported like a failure.
        case model_download::Outcome::Running:
            break;
    }
    dialogs::critical(parent, QStringLiteral("Model download failed"),
                      QStringLiteral("The embedding model could not be downloaded.\n%1\n\n").arg(result.message) +
                          manual_placement_text());
    return false;
}

}  // namespace model_download_dialog

// Builds the widgets and connects the worker, but transfers nothing: that begins in run().
ModelDownloadDialog::ModelDownloadDialog(const model_files::ModelManifest& manifest, const QString& cache_dir,
                                         const QUrl& endpoint, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Downloading the embedding model"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plain_label(QStringLiteral("Downloading %1 from the Hugging Face hub (%2) into %3")
                                      .arg(manifest.repo_id, endpoint.host(), QDir::toNativeSeparators(cache_dir)),
                                  this));
    file_ = plain_label(QString(), this);
    layout->addWidget(file_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, BAR_STEPS);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    status_ = plain_label(QStringLiteral("Starting\u2026"), this);
    layout->addWidget(status_);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(cancel_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &ModelDownloadDialog::reject);
    resize(520, sizeHint().height());

    // The worker gets no parent, because Qt refuses to move an object that has one to another
    // thread. Its deletion is tied to the thread's finished signal instead.
    download_ = new model_download::ModelDownload(manifest, cache_dir, endpoint);
    download_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("model_download"));
    connect(&thread_, &QThread::finished, download_, &QObject::deleteLater);
    // The dialog lives on the GUI thread, so signals emitted on the worker thread are queued and
    // both slots may touch widgets.
    connect(download_, &model_download::ModelDownload::progress, this, &ModelDownloadDialog::_show_progress);
    connect(download_, &model_download::ModelDownload::finished, this, &ModelDownloadDialog::_finished);
}

ModelDownloadDialog::~ModelDownloadDialog()
{
    // After run() the thread has already stopped. This covers destruction while it still runs,
    // since a QThread must not be destroyed before its thread has ended; quit() only asks, wait()
    // makes sure.
    if (thread_.isRunning()) {
        QMetaObject::invokeMethod(download_, &model_download::ModelDownload::cancel, Qt::QueuedConnection);
        thread_.quit();
        thread_.wait();
    }
}

model_download::Result ModelDownloadDialog::run()
{
    thread_.start();
    // The queued call runs start() on the worker's thread; called directly it would run on the GUI
    // thread. Posted before the thread's event loop is up, it waits there.
    QMetaObject::invokeMethod(download_, &model_download::ModelDownload::start, Qt::QueuedConnection);
    exec();
    // exec() returns once the dialog is closed; waiting for the thread here means no worker is
    // left running when the caller gets the result.
    thread_.quit();
    thread_.wait();
    return result_;
}

void ModelDownloadDialog::_show_progress(const model_download::Progress& p)
{
    // Reports already queued when the user cancelled would otherwise overwrite the "Cancelling"
    // text.
    if (cancelling_) return;
    if (!p.file.isEmpty()) file_->setText(p.file);
    // Multiplying first keeps the fraction in integers: 30 of 120 bytes gives 30 * 1000 / 120 =
    // 250 steps. A total of zero shows an empty bar instead of dividing by zero, and the minimum
    // holds the bar at its end if done exceeds the total.
    bar_->setValue(p.total > 0 ? int(std::min<qint64>(BAR_STEPS, p.done * BAR_STEPS / p.total)) : 0);
    status_->setText(QStringLiteral("%1 of %2 \u00b7 %3/s")
                         .arg(model_download_dialog::data_size(p.done), model_download_dialog::data_size(p.total),
                              model_download_dialog::data_size(qint64(p.bytes_per_second))));
}

// While the download runs, this only requests a stop and leaves the dialog open; _finished()
// closes it when the worker reports its end. Further requests in between are ignored.
void ModelDownloadDialog::reject()
{
    // The dialog closes once the download has stopped and said so.
    if (result_.outcome != model_download::Outcome::Running) {
        QDialog::reject();
        return;
    }
    if (cancelling_) return;
    cancelling_ = true;
    cancel_->setEnabled(false);
    status_->setText(QStringLiteral("Cancelling\u2026"));
    QMetaObject::invokeMethod(download_, &model_download::ModelDownload::cancel, Qt::QueuedConnection);
}

void ModelDownloadDialog::_finished(const model_download::Result& result)
{
    // Stored before closing, because run() returns it as soon as exec() ends. The base reject() is
    // called directly, since the override handles requests to cancel.
    result_ = result;
    if (result.outcome == model_download::Outcome::Done)
        accept();
    else
        QDialog::reject();
}
