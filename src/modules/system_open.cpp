#include "modules/system_open.h"

#include "config.h"
#include "modules/logging.h"
#include "modules/path_util.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include <stdexcept>

namespace system_open {

namespace {
std::function<bool(const QString&)> g_opener;
}

void _set_opener(std::function<bool(const QString&)> opener)
{
    g_opener = std::move(opener);
}

bool open_path(const QString& path)
{
    const QString target = path_util::normalise(path);
    if (!QFileInfo::exists(target)) {
        logging::warning(logging::fmt("open_path: %s does not exist", QDir::toNativeSeparators(target)));
        return false;
    }
    if (g_opener) return g_opener(target);
    try {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(target))) return true;
    } catch (const std::exception& e) {
        logging::debug_with_trace(QStringLiteral("QDesktopServices.openUrl failed"), e);
    }
    // The desktop services could not do it: start the platform's opener directly, without a
    // shell, so the path is never interpreted.
    QString program;
    QStringList args;
    if (config::IS_MAC) {
        program = QStringLiteral("open");
        args << target;
    } else if (config::IS_WIN) {
        program = QStringLiteral("rundll32");
        args << QStringLiteral("url.dll,FileProtocolHandler") << QDir::toNativeSeparators(target);
    } else {
        program = QStringLiteral("xdg-open");
        args << target;
    }
    if (QProcess::startDetached(program, args)) return true;
    logging::error(logging::fmt("Fallback failed to open path: %s", QDir::toNativeSeparators(target)) +
                   QStringLiteral("\nFileNotFoundError: could not start ") + program);
    return false;
}

}  // namespace system_open
