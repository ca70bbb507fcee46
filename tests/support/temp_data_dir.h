#pragma once
// A fresh data directory per test case: points QUENMIRA_DATA_DIR at a new temporary folder and
// recomputes the configuration; restores the previous value when it goes out of scope.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

namespace testsupport {

class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool had_previous_ = false;
};

// Root for scratch files of the current test executable (inside the build tree).
QString scratch_root();

}  // namespace testsupport
