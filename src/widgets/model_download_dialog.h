#pragma once
// The embedding model when it is missing: an offer to download it from the Hugging Face hub (its
// size shown), the download's progress (bytes, speed, Cancel) while it runs on a worker thread,
// and, when the user declines or the download fails, what happened and how to put the model
// folder in place by hand. The download goes into the hub's cache, where the engine finds it.
#include "modules/model_download.h"
#include "modules/model_files.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class ModelDownloadDialog : public QDialog {
    Q_OBJECT
public:
    ModelDownloadDialog(const model_files::ModelManifest& manifest, const QString& cache_dir, const QUrl& endpoint,
                        QWidget* parent = nullptr);
    ~ModelDownloadDialog() override;

    // Shows the dialog and runs the download until it ends; the download's result.
    model_download::Result run();

    // internal
    QLabel* _status() const { return status_; }
    QProgressBar* _bar() const { return bar_; }
    void _show_progress(const model_download::Progress& progress);

protected:
    void reject() override;  // Cancel, Escape and the window's close button stop the download

private:
    void _finished(const model_download::Result& result);

    QThread thread_;
    model_download::ModelDownload* download_ = nullptr;  // lives on thread_
    model_download::Result result_;
    QLabel* file_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool cancelling_ = false;
};

namespace model_download_dialog {

// Where the model comes from and how its presence is told; the program's own by default.
struct Source {
    model_files::ModelManifest manifest;
    QString cache_dir;
    QUrl endpoint;
    std::function<bool()> present;
};
Source default_source();

// True when the model is there, or after the user agreed to download it and it arrived; false
// (after a box that says why and how to place the folder by hand) otherwise.
bool ensure_model(QWidget* parent, const Source& source = default_source());

// How to put the model folder in place by hand.
QString manual_placement_text();
// "91.6 MB"
QString data_size(qint64 bytes);

}  // namespace model_download_dialog
