#include "support/ui/url_recorder.h"

#include "modules/system_open.h"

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
    // The watched opener of the program does not go through the desktop services on Linux.
    system_open::_set_url_opener([this](const QUrl& url) {
        if (!schemes_.contains(url.scheme())) return false;
        open(url);
        return true;
    });
}

void UrlRecorder::stop()
{
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    if (!schemes_.isEmpty()) system_open::_set_url_opener({});
    schemes_.clear();
}

}  // namespace testsupport

#include "moc_url_recorder.cpp"
