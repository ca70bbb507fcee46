#pragma once
// Small text helpers shared by every module: full Unicode case folding, stripping a given set
// of characters, and lengths/clipping counted in characters (code points), never cutting a
// surrogate pair.
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace text_util {

// Full case folding (ICU), e.g. "Straße" → "strasse".
QString casefold(const QString& s);

// Removes every leading and trailing character that occurs in `chars`.
QString strip_chars(const QString& s, QStringView chars);

// Number of Unicode characters (code points).
qsizetype char_length(QStringView s);

// The first `n` characters of `s` (all of it when shorter).
QString left_chars(const QString& s, qsizetype n);

}  // namespace text_util
