#pragma once
// Files written whole or not at all: state files and exports go through QSaveFile, so a crash,
// a full disk or a removed folder leaves either the old file or the complete new one.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace file_writer {

// Writes `bytes` to `path` atomically. On failure returns false and, when `error` is given,
// sets it to the reason (the file system's own message).
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The same, with the file made readable and writable by its owner only (files that may hold
// a secret).
bool write_private_file_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace file_writer

namespace csv_writer {

// One field in the standard dialect: enclosed in double quotes only when it holds a comma, a
// double quote, a carriage return or a line feed; quotes inside are doubled.
QString quote_field(const QString& field);
// One record: fields joined by commas, ended by CR LF.
QString record(const QStringList& fields);
// A whole document as UTF-8 without a byte-order mark.
QByteArray document(const QList<QStringList>& rows);

}  // namespace csv_writer
