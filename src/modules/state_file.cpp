#include "modules/state_file.h"

#include "modules/logging.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace state_file {

namespace {

using json = nlohmann::ordered_json;

QMutex g_kept_mutex;
QList<KeptAside> g_kept;

[[noreturn]] void fail(const QString& why)
{
    throw std::runtime_error(why.toStdString());
}

QString too_large(const QString& path)
{
    return QStringLiteral("larger than %1 bytes: ").arg(MAX_FILE_BYTES) + path;
}

// The bytes of a regular file of at most MAX_FILE_BYTES. The type is checked before the file
// is opened (opening a FIFO for reading waits for a writer), and again on what was opened,
// which is opened without blocking in case something else took the name meanwhile.
QByteArray read_regular_file(const QString& path)
{
    if (!QFileInfo(path).isFile()) fail(QStringLiteral("not a regular file: ") + path);
    QFile f;
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("not a regular file: ") + path);
    }
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(f.errorString() + QStringLiteral(": ") + path);
    }
#else
    f.setFileName(path);
    if (!f.open(QIODevice::ReadOnly)) fail(f.errorString() + QStringLiteral(": ") + path);
#endif
    if (f.size() > MAX_FILE_BYTES) fail(too_large(path));
    // One byte more than allowed tells a file that grew meanwhile from one that fits.
    const QByteArray bytes = f.read(MAX_FILE_BYTES + 1);
    if (f.error() != QFileDevice::NoError) fail(f.errorString() + QStringLiteral(": ") + path);
    if (bytes.size() > MAX_FILE_BYTES) fail(too_large(path));
    return bytes;
}

}  // namespace

json read_json_array(const QString& path)
{
    const QByteArray bytes = read_regular_file(path);
    // The parser itself keeps its own stack, but the values it builds are walked recursively
    // later: refuse a deep value while parsing, before it is built.
    const json::parser_callback_t limit_nesting = [](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::array_start || event == json::parse_event_t::object_start;
        if (opens && depth >= MAX_NESTING)
            throw std::runtime_error("nested deeper than " + std::to_string(MAX_NESTING) + " levels");
        return true;
    };
    json doc = json::parse(bytes.constBegin(), bytes.constEnd(), limit_nesting);
    if (!doc.is_array()) throw std::runtime_error("the file does not hold a JSON array");
    return doc;
}

QByteArray dump_json(const json& doc, bool ensure_ascii)
{
    const std::string dumped = doc.dump(4, ' ', ensure_ascii, json::error_handler_t::replace);
    if (static_cast<qint64>(dumped.size()) > MAX_FILE_BYTES)
        throw std::runtime_error("the list would take " + std::to_string(dumped.size()) + " bytes, more than the " +
                                 std::to_string(MAX_FILE_BYTES) + " that are read back");
    return QByteArray::fromStdString(dumped);
}

std::optional<QString> keep_unreadable_aside(const QString& path)
{
    const auto taken = [](const QString& name) {
        const QFileInfo info(name);
        return info.exists() || info.isSymLink();
    };
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; taken(aside); ++n) aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    // A plain rename: QFile::rename would fall back to copying, which opens the file.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(path.toStdU16String()), std::filesystem::path(aside.toStdU16String()),
                            ec);
    if (ec) {
        logging::error(logging::fmt("Could not keep the unreadable file %s aside; it is left as it is", path) +
                       QStringLiteral("\nOSError: ") + QString::fromStdString(ec.message()));
        return std::nullopt;
    }
    logging::warning(logging::fmt("Kept the unreadable file %s aside as %s", path, aside));
    const QMutexLocker lock(&g_kept_mutex);
    g_kept.append({path, aside});
    return aside;
}

QList<KeptAside> take_kept_aside()
{
    const QMutexLocker lock(&g_kept_mutex);
    return std::exchange(g_kept, {});
}

}  // namespace state_file
