#pragma once
// Records the web and mail addresses the window asks the desktop (or the program's watched
// opener) to open, instead of opening them.
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace testsupport {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    ~UrlRecorder() override;

    // Forgets what was recorded and takes over the addresses of these schemes.
    void listen(const QStringList& schemes);
    // Hands the schemes back to the desktop.
    void stop();

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }

private:
    QStringList schemes_;
};

}  // namespace testsupport
