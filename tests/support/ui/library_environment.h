#pragma once
// What a test of the library window needs around it: a fresh data directory and settings
// folder, an initialised article store, a stored API key (so the window's start-up check stays
// quiet) in a memory keychain, and dialogs recorded instead of shown. Restores it all when it
// goes out of scope.
#include "support/temp_data_dir.h"

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

class QuenmiraApp;

namespace testsupport {

class LibraryEnvironment {
public:
    enum class ApiKey { Stored, None };        // None: the memory keychain starts empty
    enum class Notebooks { Absent, Created };  // Created: the notebooks table is made as well

    explicit LibraryEnvironment(ApiKey key = ApiKey::Stored, Notebooks notebooks = Notebooks::Absent);
    ~LibraryEnvironment();
    LibraryEnvironment(const LibraryEnvironment&) = delete;
    LibraryEnvironment& operator=(const LibraryEnvironment&) = delete;

    QString path() const { return data_->path(); }
    QString file(const QString& name) const { return data_->file(name); }
    QString settings_path() const { return settings_->path(); }

private:
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<QTemporaryDir> settings_;
};

// A new library window, shown and exposed (a warning, not a failure, when exposure times out).
std::unique_ptr<QuenmiraApp> exposed_library_window();

}  // namespace testsupport
