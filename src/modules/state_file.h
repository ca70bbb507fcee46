#pragma once
// What the small JSON state files of the data directory (saved filters, custom links) share:
// reading one as a JSON array within firm limits, writing one no larger than it may be read
// back, and keeping a file that cannot be read aside before it is written anew, so a damaged
// list is never silently replaced.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

namespace state_file {

// Far above any real list; a larger file is damaged (or something else put in its place).
inline constexpr qint64 MAX_FILE_BYTES = 1024 * 1024;
// Arrays and objects nested deeper than this are refused while parsing: the text form of an
// element and the JSON writer recurse once per level.
inline constexpr int MAX_NESTING = 64;

// The JSON array the file holds; throws (with the reason) when the file cannot be read, is not
// a regular file (links are followed; a FIFO or a device is never opened for reading), is
// larger than MAX_FILE_BYTES, is not JSON, nests deeper than MAX_NESTING, or holds anything
// but an array.
nlohmann::ordered_json read_json_array(const QString& path);

// The file form of `doc` (indented by 4 spaces); throws when it would be larger than
// MAX_FILE_BYTES, since such a file could not be read back.
QByteArray dump_json(const nlohmann::ordered_json& doc, bool ensure_ascii);

// Renames a state file that cannot be read to "<name>.unreadable-<UTC time stamp>" beside it
// (a link is moved itself; nothing is opened) and logs that at warning level; returns the new
// path, or none when the file could not be moved (then the caller must not write over it).
std::optional<QString> keep_unreadable_aside(const QString& path);

struct KeptAside {
    QString path;   // where the state file was
    QString aside;  // where it is now
};
// The files kept aside since the last call, oldest first, for the user to be told of.
QList<KeptAside> take_kept_aside();

}  // namespace state_file
