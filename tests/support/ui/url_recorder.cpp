/*
 * Registers itself with QDesktopServices for each listed scheme, so that openUrl() calls reach its
 * open slot; listening again or being destroyed first releases the schemes held.
 */
#include "support/ui/url_recorder.h"

#include <QtGui/QDesktopServices>

namespace testsupport {

UrlRecorder::~UrlRecorder()
{
    stop();
}

void UrlRecorder::listen(const QStringList& schemes)
{
    stop();
    urls.clear();
    schemes_ = schemes;
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
}

void UrlRecorder::stop()
{
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    schemes_.clear();
}

}  // namespace testsupport

#include "moc_url_recorder.cpp"
