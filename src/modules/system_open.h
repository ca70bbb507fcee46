#pragma once
// Opens a file or folder with the application the desktop associates with it.
#include <QtCore/QString>

#include <functional>

namespace system_open {

// True when a viewer was started (not whether it later succeeds).
bool open_path(const QString& path);

// internal
// Replaces the desktop opener (tests record what would be opened); an empty function restores it.
void _set_opener(std::function<bool(const QString&)> opener);

}  // namespace system_open
