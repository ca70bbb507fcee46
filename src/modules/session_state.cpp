/*
 * Loads and saves a short list of text lines in one file. Reading first moves over a file left at
 * the old location, then checks kind, size and encoding before splitting the text; each check that
 * fails is logged and gives an empty list. Writing joins the lines and hands the bytes to
 * file_writer, whose reported step decides between throwing and logging.
 */
#include "modules/session_state.h"

#include "config.h"
#include "modules/file_writer.h"
#include "modules/logging.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <stdexcept>

namespace session_state {

QString _target_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("session_state.txt"));
}

QString _legacy_path()
{
    return QDir(config::ROOT_DIR()).filePath(QStringLiteral("session_state.txt"));
}

QStringList read_session_state()
{
    const QString target = _target_path();
    const QString legacy = _legacy_path();
    // The old file is moved only while no new one exists, so it cannot replace newer state. A
    // failed move is logged and reading goes on with whatever is at the target.
    if (!QFileInfo::exists(target) && QFileInfo::exists(legacy) && legacy != target) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // A rename across file systems fails; copy and remove then.
        if (QFile::rename(legacy, target) || (QFile::copy(legacy, target) && QFile::remove(legacy)))
            logging::info(logging::fmt("Migrated legacy session_state.txt to %s", target));
        else
            logging::error(QStringLiteral("Failed to migrate legacy session_state.txt\nOSError: cannot move ") + legacy);
    }
    // exists() follows links and is false for a dangling one; the second test sends such a link on
    // to be logged as a read error instead of passing for a first run.
    if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) return {};
    auto read_error = [&target](const QString& why) {
        logging::error(logging::fmt("Failed to read session state from %s", target) + QStringLiteral("\nOSError: ") + why);
        return QStringList();
    };
    // Only a small regular file is read: a FIFO would block start-up, a link to a device could
    // be endless. The state is two short lines.
    if (!QFileInfo(target).isFile()) return read_error(QStringLiteral("not a regular file: ") + target);
    QFile f(target);
    if (!f.open(QIODevice::ReadOnly)) return read_error(f.errorString());
    // One byte past the limit is requested: a file of 4096 bytes passes, while a longer one yields
    // 4097 and is refused without reading the rest.
    const QByteArray bytes = f.read(MAX_STATE_BYTES + 1);
    if (f.error() != QFileDevice::NoError) return read_error(f.errorString());
    if (bytes.size() > MAX_STATE_BYTES)
        return read_error(QStringLiteral("larger than %1 bytes: ").arg(MAX_STATE_BYTES) + target);
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return read_error(QStringLiteral("not valid UTF-8: ") + target);
    static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
    QStringList out;
    // Blank lines are dropped, so "a\r\n\r\n b " gives "a" and "b".
    for (const QString& line : text.split(line_end)) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

void write_session_state(const QStringList& lines)
{
    const QString target = _target_path();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw std::runtime_error(("Cannot create folder for " + target).toStdString());
    QStringList cleaned;
    for (QString line : lines) {
        while (line.endsWith(u'\n') || line.endsWith(u'\r')) line.chop(1);
        cleaned << line;
    }
    // An empty list is written as a single line feed, which reads back as an empty list.
    const QByteArray payload = (cleaned.join(u'\n') + u'\n').toUtf8();

    QString reason;
    file_writer::Step failed = file_writer::Step::create;
    if (file_writer::write_file_atomically(target, payload, &reason, &failed)) return;
    if (failed == file_writer::Step::create)
        throw std::runtime_error(("Cannot create temporary file for " + target + ": " + reason).toStdString());
    logging::error_with_trace(logging::fmt("Failed to write session state to %s", target),
                              std::runtime_error(reason.toStdString()));
}

}  // namespace session_state
