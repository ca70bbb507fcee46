#pragma once
#include <QtCore/QString>

namespace path_util {

// A user-given path with a leading "~" expanded, made absolute and normalised.
QString normalise(const QString& path);

}  // namespace path_util
