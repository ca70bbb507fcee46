#pragma once
// Reads a CSV file the way a real consumer does: with Python's csv module (strict quoting, no
// byte-order mark allowed), so a test checks the file against a reader it did not write.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

// The records as lists of strings; empty when Python fails, with its message in *error, or
// printed as a warning when `error` is null.
QList<QStringList> read_csv_with_python(const QString& path, QString* error = nullptr);

}  // namespace testsupport
