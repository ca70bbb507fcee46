#include "modules/file_writer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Why no new file could be started, naming what refused it. QSaveFile checks the old file before
// the folder, so in a read-only folder it blames the file ("Existing file … is not writable").
QString open_failure(const QString& path, const QString& qt_reason)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists()) return QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QStringLiteral("The folder %1 is read-only: no file can be written into it.")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    return qt_reason;
}

// The renamed entry is only durable once its folder is on the disk too. Best effort: some file
// systems cannot sync a folder, and the new file is in place either way.
void sync_folder([[maybe_unused]] const QString& file_path)
{
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(QFileInfo(file_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

bool write(const QString& path, const QByteArray& bytes, QString* error, Step* failed, bool owner_only)
{
    const auto fail = [error, failed](Step step, const QString& why) {
        if (error) *error = why;
        if (failed) *failed = step;
        return false;
    };
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        // QSaveFile refuses a folder at the target before it makes its temporary file: that is a
        // target that cannot be replaced, not a folder that takes no new file.
        if (QFileInfo(path).isDir()) return fail(Step::replace, reason(file, errno));
        return fail(Step::create, open_failure(path, reason(file, errno)));
    }
    if (owner_only) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    // QSaveFile keeps writes below 16 KB in its buffer and commit() does not notice when the
    // flush of that buffer fails: it would put a cut-off file in place. So flush and check here.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = reason(file, errno);
        file.cancelWriting();
        return fail(Step::write, why);
    }
#if defined(Q_OS_UNIX)
    // commit() syncs as well but ignores a failure; a file that did not reach the disk must not
    // replace the old one.
    if (::fsync(file.handle()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return fail(Step::write, why);
    }
#endif
    errno = 0;
    if (!file.commit()) return fail(Step::replace, reason(file, errno));
    sync_folder(path);
    return true;
}

}  // namespace

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error, Step* failed)
{
    return write(path, bytes, error, failed, false);
}

bool write_private_file_atomically(const QString& path, const QByteArray& bytes, QString* error, Step* failed)
{
    return write(path, bytes, error, failed, true);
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

QString formula_safe(const QString& field)
{
    if (field.isEmpty()) return field;
    const QChar first = field.front();
    if (first == u'\t' || first == u'\r') return u'\'' + field;
    if (first != u'=' && first != u'@' && first != u'+' && first != u'-') return field;
    static const QRegularExpression number(QStringLiteral("\\A(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?\\z"));
    if (number.match(QStringView(field).mid(1)).hasMatch()) return field;
    return u'\'' + field;
}

QString record(const QStringList& fields)
{
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += u',';
        out += quote_field(formula_safe(fields[i]));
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
