#pragma once
// Collects the records of the "quenmira" logger while it is alive (other categories pass
// through to the previous handler).
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

struct LogRecord {
    QString level;    // DEBUG, INFO, WARNING, ERROR
    QString message;  // the whole message, trace lines included
    QString first_line() const { return message.section(u'\n', 0, 0); }
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogRecord> records() const;
    // First lines of the records at `level` (all levels when empty).
    QStringList lines(const QString& level = {}) const;
    bool contains(const QString& level, const QString& first_line) const;
    void clear();
};

}  // namespace testsupport
