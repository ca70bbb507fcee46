#pragma once
// What the small JSON state files of the data directory (saved filters, custom links) share:
// reading one as a JSON array, and keeping a file that cannot be read aside before it is
// written anew, so a damaged list is never silently replaced.
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace state_file {

// The JSON array the file holds; throws (with the reason) when the file cannot be read, is not
// JSON, or holds anything but an array.
nlohmann::ordered_json read_json_array(const QString& path);

// Renames a state file that cannot be read to "<name>.unreadable-<UTC time stamp>" beside it
// and logs that at warning level; returns the new path, or none when the file could not be
// moved (then the caller must not write over it).
std::optional<QString> keep_unreadable_aside(const QString& path);

}  // namespace state_file
