#pragma once
// Collects every Qt log record (any thread, any category) while it is alive, instead of
// printing it; debug records of the "quenmira" logger are switched on meanwhile.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

struct LogRecord {
    QString category;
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

    // Records of the "quenmira" logger.
    QList<LogRecord> records() const;
    // Every captured message, of any category.
    QStringList messages() const;
    // First lines of the "quenmira" records at `level` (all levels when empty).
    QStringList lines(const QString& level = {}) const;
    bool contains(const QString& level, const QString& first_line) const;
    void clear();
};

}  // namespace testsupport
