#pragma once
// Files written whole or not at all: state files and exports go through QSaveFile, so a crash,
// a full disk or a removed folder leaves either the old file or the complete new one.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace file_writer {

// Where a failed write stopped. Whichever it was, the old file is as it was.
enum class Step {
    create,   // no temporary file could be made beside the target (a missing or closed folder)
    write,    // the data did not reach the disk whole (a full disk, a size limit)
    replace,  // the complete new file could not take the target's place (a folder stands there)
};

// Writes `bytes` to `path` atomically: the data is on the disk before it replaces the old file,
// and the folder's entry after. On failure returns false and, when given, sets `error` to the
// reason (the file system's own message) and `failed` to the step that failed.
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                           Step* failed = nullptr);

// The same, with the file made readable and writable by its owner only (files that may hold
// a secret).
bool write_private_file_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                                   Step* failed = nullptr);

}  // namespace file_writer

namespace csv_writer {

// One field in the standard dialect: enclosed in double quotes only when it holds a comma, a
// double quote, a carriage return or a line feed; quotes inside are doubled.
QString quote_field(const QString& field);
// The field as a spreadsheet reads it as text: one that it would run as a formula (starting
// with "=", "@", "+" or "-" where the rest is not a number, or with a tab or a carriage return)
// gets a leading apostrophe. The exported texts come from a model reading a stranger's PDF, and
// a spreadsheet runs a formula such as =HYPERLINK(…) when the file is opened. "-0.5" stays.
QString formula_safe(const QString& field);
// One record: fields made formula-safe, quoted, joined by commas, ended by CR LF.
QString record(const QStringList& fields);
// A whole document as UTF-8 without a byte-order mark.
QByteArray document(const QList<QStringList>& rows);

}  // namespace csv_writer
