#include "support/ui/library_environment.h"

#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "ui/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>

namespace testsupport {

LibraryEnvironment::LibraryEnvironment()
{
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");  // read when the data dir reloads the config
    data_ = std::make_unique<TempDataDir>();
    settings_ = std::make_unique<QTemporaryDir>(QDir(data_->path()).filePath(QStringLiteral("settings-XXXXXX")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_->path());
    db_handler::init_db();
    auto backend = std::make_unique<credential_store::MemoryBackend>();
    backend->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), QStringLiteral("sk-test"));
    credential_store::set_backend(std::move(backend));
    dialogs::reset();
    dialogs::set_show_unanswered(false);  // a dialog nobody expected is recorded, never left hanging
}

LibraryEnvironment::~LibraryEnvironment()
{
    dialogs::reset();
    db_handler::dispose_db();
    settings_.reset();
    data_.reset();
}

}  // namespace testsupport
