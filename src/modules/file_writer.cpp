#include "modules/file_writer.h"

#include <QtCore/QFileDevice>
#include <QtCore/QSaveFile>

namespace file_writer {

namespace {

bool write(const QString& path, const QByteArray& bytes, QString* error, bool owner_only)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    if (owner_only) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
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

QByteArray document(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) text += record(row);
    return text.toUtf8();
}

}  // namespace csv_writer
