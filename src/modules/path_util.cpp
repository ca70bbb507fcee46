/*
 * Rewrites path strings without resolving symlinks, so a missing file works too.
 */
#include "modules/path_util.h"

#include "config.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace path_util {

QString normalise(const QString& path)
{
    QString expanded = path;
    // Only the tilde is cut, keeping the slash; "~bob/x" stays unexpanded.
    if (path == u"~" || path.startsWith(QStringLiteral("~/")) || (config::IS_WIN && path.startsWith(QStringLiteral("~\\"))))
        expanded = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QFileInfo(expanded).absoluteFilePath());
}

}  // namespace path_util
