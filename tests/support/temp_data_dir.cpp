/*
 * Switches the data directory through the environment, dropping the open database and reloading
 * the configuration on each change.
 */
#include "support/temp_data_dir.h"

#include "config.h"
#include "modules/db_handler.h"

#include <QtCore/QDir>

namespace testsupport {

QString scratch_root()
{
    QString root = qEnvironmentVariable("QUENMIRA_TEST_ROOT");
    if (root.isEmpty()) root = QDir::temp().filePath(QStringLiteral("quenmira-tests"));
    QDir().mkpath(root);
    return root;
}

TempDataDir::TempDataDir() : dir_(QDir(scratch_root()).filePath(QStringLiteral("data-XXXXXX")))
{
    // An unset variable reads the same as an empty one, so this is remembered separately.
    had_previous_ = qEnvironmentVariableIsSet("QUENMIRA_DATA_DIR");
    previous_ = qgetenv("QUENMIRA_DATA_DIR");
    qputenv("QUENMIRA_DATA_DIR", dir_.path().toUtf8());
    db_handler::dispose_db();
    config::reload();
}

TempDataDir::~TempDataDir()
{
    // Comes before the member dir_ deletes the folder with the database files.
    db_handler::dispose_db();
    if (had_previous_)
        qputenv("QUENMIRA_DATA_DIR", previous_);
    else
        qunsetenv("QUENMIRA_DATA_DIR");
    config::reload();
}

}  // namespace testsupport
