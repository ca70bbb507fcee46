#pragma once
// Captures what the code under test writes to standard output (at the file-descriptor level,
// so printf and std::cout are caught alike). Log records: see log_capture.h.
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

}  // namespace testsupport
