/*
 * Swaps the file behind the standard output descriptor for a temporary one; the first text() call
 * puts the original back and reads the file.
 */
#include "support/output_capture.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QTemporaryFile>

#include <unistd.h>
#include <cstdio>

namespace testsupport {

struct StdoutCapture::Impl {
    QTemporaryFile file;
    int saved_fd = -1;
    bool done = false;
    QString text;
};

StdoutCapture::StdoutCapture() : d_(std::make_unique<Impl>())
{
    if (!d_->file.open()) qFatal("cannot create a file for standard output");
    // Output buffered earlier must reach the old target, not the file.
    std::fflush(stdout);
    d_->saved_fd = ::dup(STDOUT_FILENO);
    ::dup2(d_->file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    text();
}

QString StdoutCapture::text()
{
    if (!d_->done) {
        d_->done = true;
        // Has to precede the restore, or text still buffered by stdio would miss the file.
        std::fflush(stdout);
        ::dup2(d_->saved_fd, STDOUT_FILENO);
        ::close(d_->saved_fd);
        QFile in(d_->file.fileName());
        if (in.open(QIODevice::ReadOnly)) d_->text = QString::fromUtf8(in.readAll());
    }
    return d_->text;
}

namespace {

QMutex g_mutex;
}  // namespace

}  // namespace testsupport
