#include "modules/state_file.h"

#include "modules/logging.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

namespace state_file {

using json = nlohmann::ordered_json;

json read_json_array(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
    json doc = json::parse(bytes.constBegin(), bytes.constEnd());
    if (!doc.is_array()) throw std::runtime_error("the file does not hold a JSON array");
    return doc;
}

std::optional<QString> keep_unreadable_aside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, aside)) {
        logging::error(logging::fmt("Could not keep the unreadable file %s aside; it is left as it is", path));
        return std::nullopt;
    }
    logging::warning(logging::fmt("Kept the unreadable file %s aside as %s", path, aside));
    return aside;
}

}  // namespace state_file
