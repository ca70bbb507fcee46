#pragma once
// The product logger "quenmira". Every module logs through these functions; the message
// handler installed by configure_logging() writes
//   "2026-12-20 21:49:44,123 | INFO | quenmira | message"
// to standard error. Tests may capture the records with QTest::ignoreMessage.
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <type_traits>

namespace logging {

const QLoggingCategory& quenmira();

// Sets up process-wide logging once: level debug when QUENMIRA_DEBUG trimmed is "1", else info.
// A second call changes nothing.
void configure_logging();
// Flushes standard error and restores Qt's default handler.
void shutdown_logging();

// One line as written by the handler, for a given level name and message.
QString format_record(const QString& level, const QString& message);

void debug(const QString& message);
void info(const QString& message);
void warning(const QString& message);
void error(const QString& message);

// "with the trace": the message, then the exception's type and text on the next line.
void error_with_trace(const QString& message, const std::exception& e);
void error_with_trace(const QString& message, std::exception_ptr e = std::current_exception());
void debug_with_trace(const QString& message, const std::exception& e);
QString describe_exception(std::exception_ptr e);

// printf-style "%s" substitution, in order, as the product's log texts are written.
inline QString to_text(const QString& s)
{
    return s;
}
inline QString to_text(const char* s)
{
    return QString::fromUtf8(s);
}
inline QString to_text(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}
template <typename T>
requires std::is_arithmetic_v<T> QString to_text(T v)
{
    return QString::number(v);
}
QString substitute(const QString& pattern, const QStringList& values);
template <typename... Args>
QString fmt(const char* pattern, const Args&... args)
{
    return substitute(QString::fromUtf8(pattern), QStringList{to_text(args)...});
}

}  // namespace logging
