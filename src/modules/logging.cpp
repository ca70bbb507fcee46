/*
 * Builds the process's log output on Qt's logging: the severity functions send text into one
 * category, and a message handler turns each Qt message into a timestamped line on standard error.
 * configure_logging() has to run first for that format to apply, because it sets the debug switch
 * and the category filter before installing the handler; shutdown_logging() puts the earlier
 * handler back. The exception helpers add a readable type name and the exception's text, then go
 * through the same severity functions.
 */
#include "modules/logging.h"

#include <QtCore/QDateTime>
#include <QtCore/QMutex>

#include <cxxabi.h>
#include <cstdio>
#include <memory>
#include <typeinfo>

Q_LOGGING_CATEGORY(quenmira_category, "quenmira")

namespace logging {

namespace {

// Guards both ends: a repeated configure_logging() returns at once, and shutdown_logging()
// reinstalls the old handler only after a setup. Shutdown clears it, so logging can be configured
// again.
bool g_configured = false;
bool g_debug = false;
QtMessageHandler g_previous = nullptr;

// Two names differ from Qt's own: a critical message prints as ERROR and a fatal one as CRITICAL.
// The last return covers a value outside the enumeration.
QString level_name(QtMsgType type)
{
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("DEBUG");
        case QtInfoMsg:
            return QStringLiteral("INFO");
        case QtWarningMsg:
            return QStringLiteral("WARNING");
        case QtCriticalMsg:
            return QStringLiteral("ERROR");
        case QtFatalMsg:
            return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("INFO");
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The level applies to everything printed here, not only to our own category: at info
    // level a library's debug chatter would bury the records that matter.
    if (type == QtDebugMsg && !g_debug) return;
    static QMutex mutex;
    // A message without a category, or with an empty one, is filed under "qt".
    const QString name = context.category && *context.category ? QString::fromUtf8(context.category) : QStringLiteral("qt");
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" | ") +
                   level_name(type) + QStringLiteral(" | ") + name + QStringLiteral(" | ") + message + u'\n';
    const QByteArray bytes = line.toUtf8();
    // Formatting is done before the lock, so threads wait only for the write and flush. Without
    // the lock, another thread's record could land between the two.
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString demangle(const char* name)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. On failure
    // the mangled name is returned instead, so the log still identifies the type.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

}  // namespace

const QLoggingCategory& quenmira()
{
    return quenmira_category();
}

void configure_logging()
{
    if (g_configured) return;
    g_configured = true;
    // Only "1" counts, with or without surrounding spaces; "true" leaves debug off.
    const bool debug_on = qEnvironmentVariable("QUENMIRA_DEBUG").trimmed() == u"1";
    g_debug = debug_on;
    QLoggingCategory::setFilterRules(debug_on ? QStringLiteral("quenmira.debug=true")
                                              : QStringLiteral("quenmira.debug=false"));
    // Installed last, so the handler never sees a half-made setup; the returned pointer is what
    // shutdown_logging() needs.
    g_previous = qInstallMessageHandler(handler);
}

void shutdown_logging()
{
    std::fflush(stderr);
    if (g_configured) qInstallMessageHandler(g_previous);
    g_configured = false;
}

QString format_record(const QString& level, const QString& message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" | ") + level +
           QStringLiteral(" | quenmira | ") + message;
}

void debug(const QString& message)
{
    // Without noquote(), QDebug would put the text in quotes and escape its line feeds.
    qCDebug(quenmira_category).noquote() << message;
}
void info(const QString& message)
{
    qCInfo(quenmira_category).noquote() << message;
}
void warning(const QString& message)
{
    qCWarning(quenmira_category).noquote() << message;
}
void error(const QString& message)
{
    qCCritical(quenmira_category).noquote() << message;
}

void error_with_trace(const QString& message, const std::exception& e)
{
    // typeid on a reference to a polymorphic class gives the dynamic type, so a std::runtime_error
    // passed as std::exception is logged under its own name.
    error(message + u'\n' + demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

void debug_with_trace(const QString& message, const std::exception& e)
{
    debug(message + u'\n' + demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

QString describe_exception(std::exception_ptr e)
{
    if (!e) return QStringLiteral("(no exception)");
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it here is what gives access
        // to the type and text.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return demangle(typeid(ex).name()) + QStringLiteral(": ") + QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void error_with_trace(const QString& message, std::exception_ptr e)
{
    error(message + u'\n' + describe_exception(e));
}

// Scans the pattern once and never rescans inserted values, so a value containing "%s" stays
// literal. With one value "3", "%s of %s" becomes "3 of %s"; surplus values are ignored.
QString substitute(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's') {
            out += next < values.size() ? values[next] : QStringLiteral("%s");
            ++next;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace logging
