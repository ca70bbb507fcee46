#pragma once
// Reading and writing a state file's bytes directly, as a test sets up or inspects one.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

// The file's bytes; "<missing>" when it cannot be read, so a missing file never equals an
// expected content, not even an empty one.
QByteArray read_bytes(const QString& path);

// Replaces the file's content; a file that cannot be opened fails the running test.
void write_bytes(const QString& path, const QByteArray& bytes);

// The files beside `state_path` whose names say they were kept aside as unreadable.
QStringList kept_aside(const QString& state_path);

}  // namespace testsupport
