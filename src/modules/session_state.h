#pragma once
// The library window's state between runs: "session_state.txt" in the data directory, one value
// a line, written atomically through file_writer.
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

namespace session_state {

// Non-empty trimmed lines; empty when there is no file or it cannot be read. Never throws.
// Only a regular file of at most MAX_STATE_BYTES of valid UTF-8 is read; anything else is a
// read error.
QStringList read_session_state();
// Writes the lines. Throws std::runtime_error when the folder or the temporary file cannot be
// created; later failures are logged and swallowed.
void write_session_state(const QStringList& lines);

inline constexpr qsizetype MAX_STATE_BYTES = 4096;

// internal
QString _target_path();
QString _legacy_path();

}  // namespace session_state
