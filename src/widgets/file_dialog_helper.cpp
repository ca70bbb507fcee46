/*
 * Decides which folder an open-file dialog starts in, then leaves showing the dialog and returning
 * the path to the dialogs wrapper.
 */
#include "widgets/file_dialog_helper.h"

#include "config.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace file_dialog_helper {

QString _default_folder()
{
    try {
        const QString resources = config::resource_dir();
        // An empty setting, a missing path or a path to a plain file falls through to the home
        // folder.
        if (!resources.isEmpty() && QFileInfo(resources).isDir()) return resources;
    } catch (...) {
        // The configuration could not be computed; the home folder still serves.
    }
    return QDir::homePath();
}

QString get_file_dialog(QWidget* parent, const QString& caption, const QString& filter,
                        const std::optional<QString>& start_folder)
{
    // The fallback is evaluated only when no folder was named.
    const QString folder = start_folder && !start_folder->isEmpty() ? *start_folder : _default_folder();
    return dialogs::get_open_file_name(parent, caption, folder, filter);
}

QString get_open_file(QWidget* parent, const QString& caption, const QString& filter,
                      const std::optional<QString>& start_folder)
{
    return get_file_dialog(parent, caption, filter, start_folder);
}

}  // namespace file_dialog_helper
