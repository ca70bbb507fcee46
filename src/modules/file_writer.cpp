/*
 * Writes byte arrays through a temporary file that replaces the target only at commit, and builds
 * CSV text. Both public writers share write() and differ only in the permissions; document() joins
 * what record() makes of each row, and record() passes every field through quote_field(). The CSV
 * half returns bytes and writes no file itself, so a caller combines the two.
 */
#include "modules/file_writer.h"

#include <QtCore/QFileDevice>
#include <QtCore/QSaveFile>

#include <cerrno>
#include <cstring>

namespace file_writer {

namespace {

// The file's own message; where Qt has none to give (a short write at commit reads as "Unknown
// error"), the system's reason for the last failed call.
QString reason(const QSaveFile& file, int saved_errno)
{
    const QString text = file.errorString();
    if (saved_errno != 0 && (text.isEmpty() || text == QLatin1String("Unknown error")))
        return QString::fromLocal8Bit(std::strerror(saved_errno));
    return text;
}

bool write(const QString& path, const QByteArray& bytes, QString* error, bool owner_only)
{
    QSaveFile file(path);
    // Cleared before each step, so that a leftover code from an earlier call is not reported as
    // the cause of this failure.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = reason(file, errno);
        return false;
    }
    // Set before the first byte is written, so the content does not sit under wider permissions
    // first.
    if (owner_only) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = reason(file, errno);
        file.cancelWriting();
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        if (error) *error = reason(file, errno);
        return false;
    }
    return true;
}

}  // namespace

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error)
{
    return write(path, bytes, error, false);
}

bool write_private_file_atomically(const QString& path, const QByteArray& bytes, QString* error)
{
    return write(path, bytes, error, true);
}

}  // namespace file_writer

namespace csv_writer {

QString quote_field(const QString& field)
{
    bool needs_quotes = false;
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            needs_quotes = true;
            break;
        }
    }
    if (!needs_quotes) return field;
    QString out;
    out.reserve(field.size() + 2);
    out += u'"';
    for (const QChar c : field) {
        // Doubling turns a"b into "a""b" with the outer quotes.
        if (c == u'"') out += u'"';
        out += c;
    }
    out += u'"';
    return out;
}

QString record(const QStringList& fields)
{
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += u',';
        out += quote_field(fields[i]);
    }
    out += QStringLiteral("\r\n");
    return out;
}

// No rows give an empty byte array, not a lone CR LF.
QByteArray document(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) text += record(row);
    return text.toUtf8();
}

}  // namespace csv_writer
