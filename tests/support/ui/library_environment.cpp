/*
 * Sets up the process-wide state around a library window and takes it down again: environment,
 * settings paths, article database, keychain and dialog answers. The order matters, because the
 * settings folder lies inside the data directory, and the database is initialised only after that
 * directory exists. The destructor works backwards and closes the database before its folder is
 * removed.
 */
#include "support/ui/library_environment.h"

#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/notes.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtTest/QTest>

namespace testsupport {

LibraryEnvironment::LibraryEnvironment(ApiKey key, Notebooks notebooks)
{
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");  // read when the data dir reloads the config
    data_ = std::make_unique<TempDataDir>();
    settings_ = std::make_unique<QTemporaryDir>(QDir(data_->path()).filePath(QStringLiteral("settings-XXXXXX")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_->path());
    db_handler::init_db();
    if (notebooks == Notebooks::Created) notes::init_notebooks_db();
    auto backend = std::make_unique<credential_store::MemoryBackend>();
    if (key == ApiKey::Stored)
        backend->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), QStringLiteral("sk-test"));
    credential_store::set_backend(std::move(backend));
    dialogs::reset();
    dialogs::set_show_unanswered(false);  // a dialog nobody expected is recorded, never left hanging
}

LibraryEnvironment::~LibraryEnvironment()
{
    // An empty backend takes the place of the one that may hold the test key, so the key does not
    // reach the next test.
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    dialogs::reset();
    db_handler::dispose_db();
    settings_.reset();
    data_.reset();
}

std::unique_ptr<QuenmiraApp> exposed_library_window()
{
    auto w = std::make_unique<QuenmiraApp>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    return w;
}

}  // namespace testsupport
