/*
 * Keeps a short list of text lines between runs in one file under the application data directory.
 * Reading first moves over a file left in the root directory, then takes the target only if its
 * type, size and encoding pass, so a bad file costs a log entry and yields an empty list. Writing
 * builds the whole content in a temporary file and renames it over the target, so a reader meets
 * either the old state or the new.
 */
#include "modules/session_state.h"

#include "config.h"
#include "modules/logging.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QTemporaryFile>

#include <filesystem>
#include <stdexcept>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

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
    // Moves only while the target is absent, so a leftover legacy file can't replace newer state.
    if (!QFileInfo::exists(target) && QFileInfo::exists(legacy) && legacy != target) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // A rename across file systems fails; copy and remove then.
        if (QFile::rename(legacy, target) || (QFile::copy(legacy, target) && QFile::remove(legacy)))
            logging::info(logging::fmt("Migrated legacy session_state.txt to %s", target));
        else
            logging::error(QStringLiteral("Failed to migrate legacy session_state.txt\nOSError: cannot move ") + legacy);
    }
    // exists() follows links, so a dangling link looks absent; the second test sends it on to be
    // logged as a read error.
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
    // One byte past the limit tells too large from just full: 4096 bytes pass, 4097 are refused,
    // and a huge file is never loaded whole.
    const QByteArray bytes = f.read(MAX_STATE_BYTES + 1);
    if (f.error() != QFileDevice::NoError) return read_error(f.errorString());
    if (bytes.size() > MAX_STATE_BYTES)
        return read_error(QStringLiteral("larger than %1 bytes: ").arg(MAX_STATE_BYTES) + target);
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. hasError() counts only after the conversion to QString below has run.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return read_error(QStringLiteral("not valid UTF-8: ") + target);
    static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
    QStringList out;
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
    // {"a", "b\n"} becomes "a\nb\n"; an empty list becomes a lone newline, which reads back as an
    // empty list.
    const QByteArray payload = (cleaned.join(u'\n') + u'\n').toUtf8();

    // Created beside the target because a rename can't cross file systems.
    QTemporaryFile tmp(QDir(QFileInfo(target).absolutePath()).filePath(QStringLiteral(".session_state.XXXXXX")));
    tmp.setAutoRemove(false);
    if (!tmp.open())
        throw std::runtime_error(("Cannot create temporary file for " + target + ": " + tmp.errorString()).toStdString());
    const QString tmp_path = tmp.fileName();
    try {
        // flush() empties Qt's buffer into the descriptor; fsync() below sees only what has
        // arrived there.
        if (tmp.write(payload) != payload.size() || !tmp.flush()) throw std::runtime_error(tmp.errorString().toStdString());
#if defined(Q_OS_UNIX)
        // Must precede the rename, or a crash could leave the final name on incomplete data.
        if (::fsync(tmp.handle()) != 0) throw std::runtime_error("fsync failed");
#endif
        tmp.close();
        std::error_code ec;
        // Replaces an existing target, which QFile::rename refuses to do.
        std::filesystem::rename(std::filesystem::path(tmp_path.toStdU16String()),
                                std::filesystem::path(target.toStdU16String()), ec);
        if (ec) throw std::runtime_error(ec.message());
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed to write session state to %s", target), e);
        tmp.close();
        // Auto-removal is off, so a failed write has to delete its temporary file here; the
        // previous state stays in place.
        QFile::remove(tmp_path);
    }
}

}  // namespace session_state
