#pragma once
// Captures what the code under test writes: standard output (at the file-descriptor level, so
// printf and std::cout are caught alike) and the Qt log messages of every thread.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace testsupport {

// Redirects standard output to a temporary file until text() or destruction.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture (once) and returns everything written meanwhile.
    QString text();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Collects every Qt log message (of any category and level) while it exists, instead of
// printing it. Debug messages of the "quenmira" category are switched on meanwhile.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
};

}  // namespace testsupport
