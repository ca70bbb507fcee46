/*
 * Reads, replaces and looks up files by path, keeping nothing between calls.
 */
#include "support/file_bytes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

namespace testsupport {

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList kept_aside(const QString& state_path)
{
    const QFileInfo state(state_path);
    // For state.json this matches names such as state.json.unreadable-1, and returns bare names
    // without the directory.
    return QDir(state.absolutePath()).entryList({state.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
}

}  // namespace testsupport
