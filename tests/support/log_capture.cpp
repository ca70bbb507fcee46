/*
 * Collects Qt log messages in a global list while at least one LogCapture exists. The first
 * capture clears the list and installs the handler; the last one to go puts the previous handler
 * back. Overlapping captures share the same records, guarded by one mutex because messages can
 * come from any thread.
 */
#include "support/log_capture.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>

namespace testsupport {

namespace {

QMutex g_mutex;
QList<LogRecord> g_records;
QtMessageHandler g_previous = nullptr;
int g_active = 0;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        QString level;
        switch (type) {
            case QtDebugMsg:
                level = QStringLiteral("DEBUG");
                break;
            case QtInfoMsg:
                level = QStringLiteral("INFO");
                break;
            case QtWarningMsg:
                level = QStringLiteral("WARNING");
                break;
            // Critical and fatal messages both land here.
            default:
                level = QStringLiteral("ERROR");
                break;
        }
        QMutexLocker lock(&g_mutex);
        g_records.append({QString::fromUtf8(ctx.category ? ctx.category : "default"), level, msg});
    }
}

}  // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    if (g_active++ == 0) {
        g_records.clear();
        // Debug output of this category is switched on so that it reaches the handler.
        QLoggingCategory::setFilterRules(QStringLiteral("quenmira.debug=true"));
        g_previous = qInstallMessageHandler(handler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_mutex);
    if (--g_active == 0) {
        qInstallMessageHandler(g_previous);
        QLoggingCategory::setFilterRules(QString());
    }
}

QList<LogRecord> LogCapture::records() const
{
    QMutexLocker lock(&g_mutex);
    QList<LogRecord> out;
    // Only this category is returned, whereas messages() covers all of them.
    for (const LogRecord& r : g_records)
        if (r.category == u"quenmira") out.append(r);
    return out;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const LogRecord& r : g_records) out << r.message;
    return out;
}

QStringList LogCapture::lines(const QString& level) const
{
    QStringList out;
    // records() takes the non-recursive mutex itself, so locking here too would deadlock.
    for (const LogRecord& r : records())
        if (level.isEmpty() || r.level == level) out << r.first_line();
    return out;
}

bool LogCapture::contains(const QString& level, const QString& first_line) const
{
    return lines(level).contains(first_line);
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_records.clear();
}

}  // namespace testsupport
